// The built program on a desktop of its own: single-instance forwarding and an orderly end on SIGTERM.
#include "quillora_desktop.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

TEST(LaunchE2E, SecondLaunchForwardsItsUrlToTheRunningInstanceAndExitsZero) {
    QuilloraDesktop desktop;
    desktop.start();

    EXPECT_EQ(desktop.runSecondLaunch({"quillora://history"}), 0) << desktop.diagnostics();

    EXPECT_TRUE(desktop.waitForLog("INFO Another Quillora instance is already running; exiting this launch."))
        << desktop.diagnostics();
    ASSERT_TRUE(desktop.waitForLog("INFO URL action received. url=quillora://history")) << desktop.diagnostics();
    EXPECT_EQ(desktop.countLog("WARN The running Quillora instance could not be reached"), 0u);
    // The first instance handled it and is still there; nothing else took its place.
    EXPECT_TRUE(desktop.program().running());
    EXPECT_EQ(desktop.countLog("INFO Application starting."), 1u) << desktop.diagnostics();
    // Its status icon sits in the tray host.
    EXPECT_TRUE(desktop.waitForLog("INFO Status item installed.")) << desktop.diagnostics();
    desktop.x().saveScreenshot(desktop.x().folder() / "desktop.png");
}

TEST(LaunchE2E, SigtermEndsTheProgramWithItsCleanupLines) {
    QuilloraDesktop desktop;
    desktop.start();

    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();

    EXPECT_EQ(desktop.countLog("INFO Application shutdown cleanup starting."), 1u) << desktop.diagnostics();
    EXPECT_EQ(desktop.countLog("INFO Application shutdown cleanup completed."), 1u) << desktop.diagnostics();
    // The lock went with it: a new launch becomes the running instance rather than forwarding.
    desktop.start();
    EXPECT_EQ(desktop.countLog("INFO Another Quillora instance is already running"), 0u) << desktop.diagnostics();
    EXPECT_EQ(desktop.terminate(), 0) << desktop.diagnostics();
}

} // namespace
} // namespace quillora::test
