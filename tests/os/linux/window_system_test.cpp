#include "os/linux/ewmh_window_system.h"

#include "support/eventually.h"
#include "support/fake_window_system.h"
#include "support/spawned_process.h"
#include "support/x_session.h"
#include "support/x_text_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

// The contract of the window list, played against the fake and against openbox with two real windows.
class WindowSystemContract : public ::testing::TestWithParam<bool> {};

TEST_P(WindowSystemContract, ActivationChangesTheActiveWindowAndIsReported) {
    std::unique_ptr<XSession> session;
    std::unique_ptr<XTextWindow> first, second;
    std::unique_ptr<WindowSystem> windows;
    FakeWindowSystem* fake = nullptr;
    std::uint32_t firstId = 0, secondId = 0;
    if (GetParam()) {
        session = std::make_unique<XSession>();
        first = std::make_unique<XTextWindow>(*session, "first-window");
        second = std::make_unique<XTextWindow>(*session, "second-window");
        firstId = first->window();
        secondId = second->window();
        windows = std::make_unique<linux::EwmhWindowSystem>();
    } else {
        auto owned = std::make_unique<FakeWindowSystem>();
        fake = owned.get();
        firstId = 11;
        secondId = 12;
        fake->stack = {{secondId, 2, "second-window", "quillora_text_window", "quillora_text_window", "", true,
                        WindowBounds{40, 30, 320, 200}},
                       {firstId, 1, "first-window", "quillora_text_window", "quillora_text_window", "", true,
                        WindowBounds{0, 0, 320, 200}},
                       {13, 3, "panel", "Panel", "panel", "", false, std::nullopt}};
        fake->active = secondId;
        windows = std::move(owned);
    }
    ASSERT_EQ(windows->availability(), SessionAvailability::available);
    const auto active = windows->activeWindow();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->id, secondId);
    EXPECT_EQ(active->title, "second-window");
    EXPECT_EQ(active->applicationId, "quillora_text_window");
    EXPECT_GT(active->processId, 0);

    auto list = windows->windows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, secondId);
    EXPECT_EQ(list[1].id, firstId);
    // Shown windows say where they are: on the desktop, with a size of their own.
    for (const auto& window : list) {
        ASSERT_TRUE(window.bounds.has_value()) << window.title;
        EXPECT_GT(window.bounds->width, 0);
        EXPECT_GT(window.bounds->height, 0);
        EXPECT_GE(window.bounds->x + window.bounds->width, 0);
        EXPECT_GE(window.bounds->y + window.bounds->height, 0);
    }

    std::mutex mutex;
    std::vector<std::uint32_t> reported;
    windows->watchActiveWindow([&](const std::optional<WindowInfo>& window) {
        std::lock_guard lock(mutex);
        reported.push_back(window ? window->id : 0);
    });
    if (session)
        ASSERT_TRUE(session->activate(firstId)); // the window manager activates another window
    else
        fake->setActive(firstId);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !reported.empty() && reported.back() == firstId;
    }));
    EXPECT_EQ(windows->windows().front().id, firstId);

    EXPECT_TRUE(windows->activate(secondId, 2s));
    EXPECT_EQ(windows->activeWindow()->id, secondId);
    windows->unwatch();
}

INSTANTIATE_TEST_SUITE_P(FakeAndX11, WindowSystemContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "X11" : "Fake"; });

TEST(EwmhWindowSystem, DescribesAWindowsProcessAndClass) {
    XSession session;
    auto xterm = session.startClient({"xterm", "-title", "described", "-geometry", "40x10+50+60"});
    const auto window = session.waitForWindow("described");
    ASSERT_TRUE(window.has_value());
    linux::EwmhWindowSystem windows;
    const auto info = windows.describeWindow(*window);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, "described");
    EXPECT_EQ(info->applicationId, "XTerm");
    EXPECT_EQ(info->instanceName, "xterm");
    EXPECT_EQ(info->processId, xterm->pid());
    EXPECT_EQ(info->executablePath, "/usr/bin/xterm");
    EXPECT_TRUE(info->normal);
    // Placed where it asked to be, its decorations counted in.
    ASSERT_TRUE(info->bounds.has_value());
    EXPECT_EQ(info->bounds->x, 50);
    EXPECT_EQ(info->bounds->y, 60);
    EXPECT_GT(info->bounds->width, 100);
    EXPECT_GT(info->bounds->height, 50);
}

// A look-up asks after the window it found last along with the question which window is active: a window that has
// lost the front or is gone since must not be answered in place of the one in front.
TEST(EwmhWindowSystem, TheWindowFoundLastIsNotAnsweredOnceAnotherIsInFront) {
    XSession session;
    auto first = std::make_unique<XTextWindow>(session, "first-window");
    XTextWindow second(session, "second-window");
    linux::EwmhWindowSystem windows;
    ASSERT_EQ(windows.activeWindow()->id, second.window());
    ASSERT_TRUE(session.activate(first->window()));
    const auto firstId = first->window();
    auto active = windows.activeWindow();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->id, firstId);
    EXPECT_EQ(active->title, "first-window");

    first.reset(); // the window found last is destroyed; the window manager gives the front to the other
    EXPECT_TRUE(eventually([&] {
        const auto now = windows.activeWindow();
        return !now || now->id != firstId;
    }));
    ASSERT_TRUE(session.activate(second.window()));
    active = windows.activeWindow();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->title, "second-window");
    // The requests about the window that was gone left the connection whole.
    EXPECT_EQ(windows.availability(), SessionAvailability::available);
    EXPECT_EQ(windows.describeWindow(second.window())->title, "second-window");
}

TEST(EwmhWindowSystem, OutlivesItsServerWithoutHanging) {
    auto session = std::make_unique<XSession>();
    linux::EwmhWindowSystem windows;
    windows.watchActiveWindow([](const std::optional<WindowInfo>&) {});
    session.reset();
    EXPECT_TRUE(eventually(
        [&] { return windows.availability() != SessionAvailability::available || !windows.activeWindow(); }));
    EXPECT_FALSE(windows.activeWindow().has_value());
    EXPECT_TRUE(windows.windows().empty());
}

// A panel that follows the user is put on every desktop: the window manager answers with the all-desktops value.
TEST(EwmhWindowSystem, AWindowShownOnAllDesktopsStaysWithTheUser) {
    XSession session;
    XTextWindow window(session, "sticky-window");
    linux::EwmhWindowSystem windows;
    windows.showOnAllDesktops(window.window());
    const auto output = session.folder() / "xprop.txt";
    std::string text;
    EXPECT_TRUE(eventually([&] {
        SpawnedProcess xprop({"xprop", "-id", std::to_string(window.window()), "_NET_WM_DESKTOP"}, {}, output);
        xprop.wait(10000);
        std::ifstream in(output);
        text.assign(std::istreambuf_iterator<char>(in), {});
        return text.find("= 4294967295") != std::string::npos;
    })) << text;
}

} // namespace
} // namespace quillora::test
