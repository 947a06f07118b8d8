#include "app/hotkeys/hotkey_event_tap.h"

#include "fake_hotkey_host.h"
#include "support/fake_key_observer.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

using Type = InputEvent::Type;

struct TapFixture {
    FakeKeyObserver observer;
    FakeHotkeyHost host;
    HotkeyController controller{host};
    std::vector<std::pair<LogLevel, std::string>> lines;
    bool keysCanBePosted = true;
    HotkeyEventTap tap{observer,
                       controller,
                       host,
                       [](std::function<void()> task) { task(); },
                       [this](LogLevel level, const std::string& line) { lines.emplace_back(level, line); },
                       HotkeyEventTapOptions{{}, nullptr, [this] { return keysCanBePosted; }}};

    std::size_t count(const std::string& line) const {
        return std::count_if(lines.begin(), lines.end(), [&](const auto& entry) { return entry.second == line; });
    }
};

// Without a way to post keys (XTest) the watch is not installed, and the loss is logged once until it returns.
TEST(HotkeyEventTap, NeedsKeysToBePostableAndSaysSoOnce) {
    TapFixture f;
    f.keysCanBePosted = false;
    EXPECT_FALSE(f.tap.installIfPermitted());
    EXPECT_FALSE(f.tap.installIfPermitted());
    EXPECT_EQ(f.count("Keyboard event tap blocked: Accessibility permission not granted."), 1u);
    EXPECT_EQ(f.lines.front().first, LogLevel::error);
    f.keysCanBePosted = true;
    EXPECT_TRUE(f.tap.installIfPermitted());
    EXPECT_EQ(f.count("Keyboard event tap installed successfully."), 1u);
}

// When the watch may have missed events, no key is believed held: a letter held across the gap no longer
// blocks the recording hotkey, a queued paste is dropped; a watch that is gone for good is uninstalled.
TEST(HotkeyEventTap, AnInterruptionResetsTheHeldKeys) {
    TapFixture f;
    ASSERT_TRUE(f.tap.installIfPermitted());
    f.observer.deliver({Type::keyDown, 0, 0, false}); // "a" held; its release is lost in the gap
    f.observer.deliver({Type::interrupted, kUnknownKeyCode, 0, false});
    EXPECT_EQ(f.host.queuedPasteCancels, 1);
    ASSERT_EQ(f.lines.back(), (std::pair<LogLevel, std::string>{
                                  LogLevel::warn, "Keyboard event tap disabled by system. type=interrupted. "
                                                  "Re-enabling tap."}));
    f.observer.deliver({Type::flagsChanged, keycode::kRightOption, KeyChord::kOption, false});
    EXPECT_EQ(f.host.starts, 1) << "the lost letter must not block the hotkey";

    f.observer.availabilityValue = SessionAvailability::noDisplay;
    f.observer.deliver({Type::interrupted, kUnknownKeyCode, 0, false});
    EXPECT_EQ(f.lines.back().second, "Keyboard event tap disabled by system, but no active tap was available to "
                                     "re-enable. type=interrupted");
    EXPECT_FALSE(f.tap.isInstalled());
}

// While the right Alt hotkey is held, a prompt digit comes with Alt set: the grab takes it from the application in
// front and it chooses the prompt; once the hotkey is up, digits are the application's again.
TEST(HotkeyEventTap, APromptDigitWhileTheModifierHotkeyIsHeldChoosesAPrompt) {
    TapFixture f;
    f.host.options = {{"主提示詞", "/p/主提示詞", true, false, std::nullopt},
                      {"A", "/p/A", false, false, std::nullopt}};
    ASSERT_TRUE(f.tap.installIfPermitted());
    f.observer.deliver({Type::flagsChanged, keycode::kRightOption, KeyChord::kOption, false});
    ASSERT_EQ(f.host.starts, 1);
    EXPECT_FALSE(f.observer.deliver({Type::keyDown, 19, KeyChord::kOption, false})) << "the digit reached the app";
    EXPECT_FALSE(f.observer.deliver({Type::keyUp, 19, KeyChord::kOption, false}));
    f.observer.deliver({Type::flagsChanged, keycode::kRightOption, 0, false});
    ASSERT_EQ(f.host.applied.size(), 1u);
    EXPECT_EQ(f.host.applied[0].first, PendingPromptSelection::hotkeyDigitOf(2));
    EXPECT_TRUE(f.observer.deliver({Type::keyDown, 19, 0, false}));
    EXPECT_TRUE(f.observer.deliver({Type::keyDown, 19, KeyChord::kOption, false}));
}

} // namespace
} // namespace quillora::test
