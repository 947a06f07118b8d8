#include "app/hotkeys/hotkey_controller.h"
#include "app/hotkeys/hotkey_event_tap.h"

#include "fake_hotkey_host.h"
#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/xinput_key_observer.h"
#include "os/linux/xtest_key_poster.h"
#include "support/eventually.h"
#include "support/fake_key_observer.h"
#include "support/fake_key_poster.h"
#include "support/x_session.h"
#include "support/x_text_window.h"
#include "util/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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

// Holds the main thread, as a busy machine does, while it lives.
class MainThreadHold {
public:
    explicit MainThreadHold(MainQueue& main) {
        main.post([opened = opened_] { opened->wait(false); });
    }
    ~MainThreadHold() {
        *opened_ = true;
        opened_->notify_all();
    }

private:
    std::shared_ptr<std::atomic<bool>> opened_ = std::make_shared<std::atomic<bool>>(false);
};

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

        // Keycodes, not key names: given a modifier's name, xdotool also presses the first key of that modifier
        // (left Alt for Alt_R). 64 is left Alt, 108 right Alt.
        const struct {
            const char* holding;
            std::vector<std::string> down, up;
        } holdings[] = {
            {"right Alt", {"keydown", "108"}, {"keyup", "108"}},
            // Right Alt let go last: while left Alt is down the Alt flag stays set, so its release reads as held.
            {"left Alt, then right Alt", {"keydown", "64", "keydown", "108"}, {"keyup", "64", "keyup", "108"}},
        };
        int runs = 0;
        for (const auto& holding : holdings) {
            SCOPED_TRACE(holding.holding);
            ++runs;
            {
                // The hotkey's own grab must keep the typing from the window from the press on: the keys the
                // main thread grabs once it hears of the press come too late on a busy machine.
                MainThreadHold busy(main);
                xdotool(holding.down);
                xdotool({"key", "x"}); // typing while the hotkey is held never reaches the window
            }
            ASSERT_TRUE(eventually([&] { return host.startCount() == runs; }));
            xdotool(holding.up);
            ASSERT_TRUE(eventually([&] { return host.stopCount() == runs; }));
            main.post([&] { host.setState(RecordingState::idle); }); // the transcription is over
        }

        xdotool({"keydown", "Shift_L", "keydown", "108", "keyup", "108", "keyup", "Shift_L"});
        ASSERT_TRUE(eventually([&] {
            return logged(host, "Recording hotkey press ignored because other keys or modifiers are active.");
        }));
        EXPECT_EQ(host.startCount(), runs);
        EXPECT_EQ(host.stopCount(), runs);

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
    EXPECT_TRUE(observer.deliver({InputEvent::Type::keyDown, 61, KeyChord::kOption, false})); // reaches the window
    EXPECT_EQ(host.starts, 0);

    host.capturing = false;
    tap.refreshGrabs();
    EXPECT_EQ(observer.grabs(), grabbed);
}

// Return and Escape are grabbed for rating only outside a run (our own delivery may post Return while one runs),
// and only a key a grab took is given back to the application: one it received itself would arrive twice.
TEST(HotkeyEventTap, RatingKeysAreGrabbedOutsideARunAndOnlyGrabbedKeysAreReplayed) {
    FakeKeyObserver observer;
    FakeHotkeyHost host;
    FakeKeyPoster poster;
    HotkeyController controller(host);
    bool ratingWanted = true;
    HotkeyEventTap::Options options;
    options.ratingKeysWanted = [&] { return ratingWanted; };
    options.replay = &poster;
    HotkeyEventTap tap(
        observer, controller, host, [](std::function<void()> task) { task(); }, [](LogLevel, const std::string&) {},
        options);
    ASSERT_TRUE(tap.installIfPermitted());
    const auto holds = [&](uint16_t code) {
        const auto grabs = observer.grabs();
        return std::find(grabs.begin(), grabs.end(), KeyChord{code, 0}) != grabs.end();
    };
    for (const auto state : {RecordingState::recording, RecordingState::transcribing}) {
        host.state = state;
        tap.refreshGrabs();
        EXPECT_FALSE(holds(keycode::kReturn));
        EXPECT_FALSE(holds(keycode::kEscape));
    }
    host.state = RecordingState::idle;
    tap.refreshGrabs();
    EXPECT_TRUE(holds(keycode::kReturn));
    EXPECT_TRUE(holds(keycode::kEscape));

    const auto press = [&](uint16_t code) {
        observer.deliver({InputEvent::Type::keyDown, code, 0, false});
        observer.deliver({InputEvent::Type::keyUp, code, 0, false});
    };
    press(keycode::kReturn); // taken by the grab, not a rating: given back once released
    ASSERT_EQ(poster.posted().size(), 1u);
    ratingWanted = false;
    tap.refreshGrabs();
    ASSERT_FALSE(holds(keycode::kReturn));
    press(keycode::kReturn); // the application had it already
    press(keycode::kEscape);
    EXPECT_EQ(poster.posted().size(), 1u);
}

} // namespace
} // namespace quillora::test
