#include "app/hotkeys/hotkey_controller.h"
#include "app/hotkeys/hotkey_event_tap.h"

#include "fake_hotkey_host.h"
#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/xinput_key_observer.h"
#include "os/linux/xtest_key_poster.h"
#include "support/eventually.h"
#include "support/fake_key_observer.h"
#include "support/x_session.h"
#include "support/x_text_window.h"
#include "util/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quillora::test {
namespace {

void xdotool(const std::vector<std::string>& arguments) {
    std::stop_source never;
    const auto result = runChildProcess(findProgram("xdotool"), arguments, "", never.get_token());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

// The application's main thread, as far as the hotkeys see it: tasks run one at a time, in order.
class MainQueue {
public:
    MainQueue()
        : thread_([this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              while (cv_.wait(lock, stop, [&] { return !tasks_.empty(); }) && !stop.stop_requested()) {
                  auto task = std::move(tasks_.front());
                  tasks_.pop_front();
                  lock.unlock();
                  task();
                  lock.lock();
              }
          }) {}
    // Runs what is queued, then ends the thread.
    void stop() {
        post([this] { thread_.request_stop(); });
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> tasks_;
    std::jthread thread_;
};

bool logged(const FakeHotkeyHost& host, const std::string& prefix) {
    const auto lines = host.logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
}

TEST(HotkeysOnX11, HoldingRightAltDictatesAndShiftRightAltIsRefused) {
    XSession session;
    XTextWindow window(session, "hotkey-target");
    auto ledger = std::make_shared<linux::SyntheticKeyLedger>();
    linux::XInputKeyObserver observer(ledger);
    FakeHotkeyHost host;
    HotkeyController controller(host);
    std::mutex logMutex;
    std::vector<std::string> tapLog;
    {
        MainQueue main;
        HotkeyEventTap tap(
            observer, controller, host, [&](std::function<void()> task) { main.post(std::move(task)); },
            [&](LogLevel, const std::string& line) {
                std::lock_guard lock(logMutex);
                tapLog.push_back(line);
            });
        ASSERT_TRUE(tap.installIfPermitted());

        xdotool({"keydown", "Alt_R"});
        ASSERT_TRUE(eventually([&] { return host.startCount() == 1; }));
        xdotool({"key", "x"}); // typing while the hotkey is held never reaches the window
        xdotool({"keyup", "Alt_R"});
        ASSERT_TRUE(eventually([&] { return host.stopCount() == 1; }));

        xdotool({"keydown", "Shift_L", "keydown", "Alt_R", "keyup", "Alt_R", "keyup", "Shift_L"});
        ASSERT_TRUE(eventually([&] {
            return logged(host, "Recording hotkey press ignored because other keys or modifiers are active.");
        }));
        EXPECT_EQ(host.startCount(), 1);
        EXPECT_EQ(host.stopCount(), 1);

        xdotool({"key", "a"});
        EXPECT_EQ(window.waitForText("a"), "a");
        tap.uninstall();
        main.stop(); // no task may reach the tap once it is gone
    }
    std::lock_guard lock(logMutex);
    // The default long-recording chord needs Fn, which no PC keyboard reports: said once, at install.
    EXPECT_EQ(tapLog, (std::vector<std::string>{"Keyboard event tap installed successfully.",
                                                "Hotkey needs Fn, which this keyboard does not report to the "
                                                "desktop; it cannot fire. hotkey=Fn+RightOption"}));
}

// Return and Escape are grabbed while the HUD shows a result to rate: a rating never reaches the application,
// and a Return that turns out not to be one reaches it after all once released.
TEST(HotkeysOnX11, RatingKeysAreSwallowedAndOtherReturnsAreReplayed) {
    XSession session;
    XTextWindow window(session, "rating-target");
    auto ledger = std::make_shared<linux::SyntheticKeyLedger>();
    linux::XInputKeyObserver observer(ledger);
    linux::XTestKeyPoster poster(ledger);
    FakeHotkeyHost host;
    host.ratingPossible = true;
    HotkeyController controller(host);
    std::atomic<bool> hudShowsResult = true;
    MainQueue main;
    HotkeyEventTap::Options options;
    options.ratingKeysWanted = [&] { return hudShowsResult.load(); };
    options.replay = &poster;
    HotkeyEventTap tap(
        observer, controller, host, [&](std::function<void()> task) { main.post(std::move(task)); },
        [](LogLevel, const std::string&) {}, options);
    ASSERT_TRUE(tap.installIfPermitted());

    xdotool({"type", "a"});
    ASSERT_EQ(window.waitForText("a"), "a");
    xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return host.ratingCount() == 1; }));
    xdotool({"type", "b"});
    EXPECT_EQ(window.waitForText("ab"), "ab");

    // The HUD has nothing to rate any more, but the grab is still in place when Return comes.
    host.setRatingPossible(false);
    // The replay goes out at the release, so a key typed in the same instant could overtake it: wait for it.
    xdotool({"key", "Return"});
    EXPECT_EQ(window.waitForText("ab\n"), "ab\n");
    xdotool({"type", "c"});
    EXPECT_EQ(window.waitForText("ab\nc"), "ab\nc");
    EXPECT_EQ(host.ratingCount(), 1u);

    // Once the HUD is gone the keys are let go.
    hudShowsResult = false;
    main.post([&] { tap.refreshGrabs(); });
    xdotool({"key", "Escape", "type", "d"});
    EXPECT_EQ(window.waitForText("ab\ncd"), "ab\ncd");
    tap.uninstall();
    main.stop();
}

// While a settings window records a hotkey every grab is let go, so the window sees the keys; then they return.
TEST(HotkeyEventTap, CapturingAHotkeyLetsTheGrabsGo) {
    FakeKeyObserver observer;
    FakeHotkeyHost host;
    HotkeyController controller(host);
    HotkeyEventTap tap(
        observer, controller, host, [](std::function<void()> task) { task(); }, [](LogLevel, const std::string&) {});
    ASSERT_TRUE(tap.installIfPermitted());
    const auto grabbed = observer.grabs();
    EXPECT_FALSE(grabbed.empty());

    host.capturing = true;
    tap.refreshGrabs();
    EXPECT_TRUE(observer.grabs().empty());
    EXPECT_TRUE(observer.emit({InputEvent::Type::keyDown, 61, KeyChord::kOption, false})); // reaches the window
    EXPECT_EQ(host.starts, 0);

    host.capturing = false;
    tap.refreshGrabs();
    EXPECT_EQ(observer.grabs(), grabbed);
}

} // namespace
} // namespace quillora::test
