// A whole update as a user lives it: Quillora installed per user from the package the packaging script makes,
// the newer package and its manifest served over HTTPS from 127.0.0.1, "安裝更新項目" pressed in the real window.
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "update/desktop/update_desktop.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

TEST(UpdateInstallDesktop, InstallsTheNewerPackageAndStartsIt) {
    test::QuilloraDesktop desktop;
    ProcessesBelowGuard relaunched{desktop.home()};
    test::FakeHttpPeer storage(test::FakeHttpPeer::Transport::https);
    const fs::path root = prepareInstalledUpdate(desktop, storage);
    ASSERT_EQ(fs::read_symlink(root / "current"), "versions/1.0.6");
    std::ifstream entryFile(desktop.home() / ".local/share/applications/quillora.desktop");
    const std::string entry(std::istreambuf_iterator<char>(entryFile), {});
    EXPECT_NE(entry.find("Exec=\"" + (root / "current/bin/quillora").string() + "\" %u"), std::string::npos);
    EXPECT_NE(entry.find("x-scheme-handler/quillora;"), std::string::npos);
    desktop.start();

    const auto window = desktop.x().waitForWindow("Quillora 更新可用", 20s);
    ASSERT_TRUE(window) << desktop.diagnostics();
    // Mapped comes before painted: a frame that is still black compresses to almost nothing.
    const fs::path shot = fs::path(QUILLORA_E2E_SCREENSHOTS) / "update-prompt-installed.png";
    EXPECT_TRUE(test::eventually(
        [&] {
            desktop.saveScreenshot("update-prompt-installed", *window);
            return fs::file_size(shot) > 20'000;
        },
        10s));
    desktop.x().startClient({"xdotool", "windowactivate", "--sync", std::to_string(*window)})->wait(5000);
    desktop.pressKey("key", "Return");

    // Quillora quits, the helper switches current, and the new version takes the lock and shows its tray icon.
    ASSERT_GE(desktop.program().wait(30000), 0) << desktop.diagnostics();
    ASSERT_TRUE(test::eventually([&] { return instanceLockHeld(desktop.configFolder()); }, 30s))
        << desktop.diagnostics();
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.7");
    ASSERT_TRUE(test::eventually([&] { return desktop.countLog("INFO Status item installed.") >= 2; }, 30s))
        << desktop.diagnostics();
    const auto running = processesBelow(root / "versions" / "1.0.7");
    EXPECT_EQ(running.size(), 1u);
    EXPECT_TRUE(processesBelow(root / "versions" / "1.0.6").empty());
    EXPECT_TRUE(fs::exists(root / "versions" / "1.0.6" / "bin" / "quillora"));

    // The helper's lines sit between the old run's and the new one's.
    const auto lines = desktop.logLines();
    auto at = [&](std::string_view prefix, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].starts_with(prefix))
                return i;
        return lines.size();
    };
    const std::size_t started = at("INFO Automatic Linux update install started. version=1.0.7");
    const std::size_t cleanup = at("INFO Application shutdown cleanup completed.", started);
    const std::size_t helper = at("INFO Linux update helper started.", cleanup);
    const std::size_t relaunch = at("INFO Linux update helper relaunched Quillora.", helper);
    const std::size_t restart = at("INFO Application starting.", helper);
    ASSERT_LT(started, lines.size()) << desktop.diagnostics();
    EXPECT_LT(cleanup, helper);
    EXPECT_LT(helper, relaunch);
    EXPECT_LT(relaunch, lines.size());
    EXPECT_LT(helper, restart);
    EXPECT_LT(restart, lines.size());
}

} // namespace
} // namespace quillora
