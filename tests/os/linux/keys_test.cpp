#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/x11_key_codes.h"
#include "os/linux/xcb_clipboard.h"
#include "os/linux/xcb_connection.h"
#include "os/linux/xinput_key_observer.h"
#include "os/linux/xtest_key_poster.h"

#include "support/eventually.h"
#include "support/fake_key_observer.h"
#include "support/fake_key_poster.h"
#include "support/spawned_process.h"
#include "support/x_session.h"
#include "support/x_text_window.h"
#include "util/child_process.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace quillora {
std::ostream& operator<<(std::ostream& out, const InputEvent& e) {
    return out << "{" << static_cast<int>(e.type) << ", " << e.keyCode << ", 0x" << std::hex << e.flags << std::dec
               << (e.autoRepeat ? ", repeat" : "") << (e.grabbed ? ", grabbed}" : "}");
}

} // namespace quillora

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

const std::string kSample = "abc 這是測試 é 😀";
const std::string kTwoLines = "first line 第一行\nsecond ÀÉ line";

// Types a text character by character, a line break as Return, as the text delivery does.
void typeText(KeyPoster& poster, const std::string& text) {
    const auto codePoints = decodeUtf8(text);
    for (const char32_t codePoint : codePoints.value()) {
        if (codePoint == U'\n')
            poster.postChord({keycode::kReturn, 0});
        else
            poster.typeCharacter(encodeUtf8(codePoint));
    }
}

void xdotool(const std::vector<std::string>& arguments) {
    std::stop_source never;
    const auto result = runChildProcess(findProgram("xdotool"), arguments, "", never.get_token());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

// Collects what an observer reports.
struct Recorder {
    std::mutex mutex;
    std::vector<InputEvent> events;
    KeyObserver::Handler handler() {
        return [this](const InputEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
    }
    std::vector<InputEvent> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool has(const InputEvent& event) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

TEST(X11KeyCodes, TranslateBothWaysByPosition) {
    struct Case {
        std::uint16_t mac;
        std::uint8_t x11;
    };
    // a, v, Return, Backspace, Left Command (Super_L), Right Option (Alt_R), Right Command, Caps Lock, F18, Insert.
    for (const auto [mac, x11] : {Case{0, 38}, Case{9, 55}, Case{36, 36}, Case{51, 22}, Case{55, 133}, Case{61, 108},
                                  Case{54, 134}, Case{57, 66}, Case{79, 196}, Case{114, 118}}) {
        SCOPED_TRACE(mac);
        ASSERT_TRUE(linux::x11KeyForMacKeyCode(mac).has_value());
        EXPECT_EQ(linux::x11KeyForMacKeyCode(mac)->keycode, x11);
        EXPECT_EQ(linux::macKeyCodeForX11Keycode(x11), mac);
    }
    EXPECT_EQ(linux::keysymForCodePoint(U'a'), 0x61u);
    EXPECT_EQ(linux::keysymForCodePoint(U'é'), 0xE9u);
    EXPECT_EQ(linux::keysymForCodePoint(U'中'), 0x1004E2Du);
    EXPECT_EQ(linux::keysymForCodePoint(U'😀'), 0x101F600u);
}

class X11Keys : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_ = std::make_unique<XSession>(); }
    static void TearDownTestSuite() { session_.reset(); }

    std::shared_ptr<linux::SyntheticKeyLedger> ledger_ = std::make_shared<linux::SyntheticKeyLedger>();
    static std::unique_ptr<XSession> session_;
};
std::unique_ptr<XSession> X11Keys::session_;

TEST_F(X11Keys, AnyCharacterIsTypedIntoARealTextWindowWhateverTheLayout) {
    XTextWindow window(*session_, "typing-target");
    linux::XTestKeyPoster poster(ledger_);
    ASSERT_EQ(poster.availability(), SessionAvailability::available);
    typeText(poster, kSample + "\n" + kTwoLines);
    EXPECT_EQ(window.waitForText(kSample + "\n" + kTwoLines), kSample + "\n" + kTwoLines);
    session_->saveScreenshot(session_->folder() / "typed.png", window.window());
}

TEST_F(X11Keys, TypingIntoATerminalReachesTheProgramByteForByte) {
    XTermCat terminal(*session_, "typing-terminal");
    linux::XTestKeyPoster poster(ledger_);
    typeText(poster, kSample + "\n" + kTwoLines + "\n");
    poster.postChord({2, KeyChord::kControl}); // Control+D ends cat's input
    EXPECT_EQ(terminal.waitForText(kSample + "\n" + kTwoLines + "\n"), kSample + "\n" + kTwoLines + "\n");
}

TEST_F(X11Keys, RemappedSpareKeysAreRestoredAfterTyping) {
    linux::XcbConnection x;
    const auto mapping = [&] {
        const auto* setup = xcb_get_setup(x.get());
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        linux::XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            x.get(), xcb_get_keyboard_mapping(x.get(), setup->min_keycode, count), nullptr));
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        return std::vector<std::uint32_t>(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    };
    const auto before = mapping();
    {
        linux::XTestKeyPoster poster(ledger_);
        poster.typeCharacter("中");
        const auto during = mapping();
        EXPECT_NE(std::find(during.begin(), during.end(), 0x1004E2Du), during.end());
    }
    EXPECT_EQ(mapping(), before);
}

TEST_F(X11Keys, ObserverReportsUserKeysInTheStoredModelAndIgnoresOurOwn) {
    XTextWindow window(*session_, "observer-target");
    linux::XInputKeyObserver observer(ledger_);
    linux::XTestKeyPoster poster(ledger_);
    ASSERT_EQ(observer.availability(), SessionAvailability::available);
    Recorder recorder;
    observer.start(recorder.handler());

    poster.postChord({0, KeyChord::kShift}); // ours: never reported
    typeText(poster, "中");
    xdotool({"key", "a"}); // a test driver through the same XTest device: the user's
    ASSERT_TRUE(eventually([&] { return recorder.has({InputEvent::Type::keyUp, 0, 0, false}); }));
    xdotool({"keydown", "Alt_R", "key", "v", "keyup", "Alt_R"});
    xdotool({"keydown", "Super_L", "keydown", "Return", "keyup", "Return", "keyup", "Super_L"});
    ASSERT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::keyUp, 36, KeyChord::kCommand, false});
    })) << ::testing::PrintToString(recorder.taken());
    observer.stop();

    // In this order, with whatever else the driver sends around them (xdotool adds modifier presses of its own).
    const std::vector<InputEvent> expected{
        {InputEvent::Type::keyDown, 0, 0, false},
        {InputEvent::Type::keyUp, 0, 0, false},
        {InputEvent::Type::flagsChanged, keycode::kRightOption, KeyChord::kOption, false},
        {InputEvent::Type::keyDown, 9, KeyChord::kOption, false},
        {InputEvent::Type::keyUp, 9, KeyChord::kOption, false},
        {InputEvent::Type::flagsChanged, keycode::kCommand, KeyChord::kCommand, false},
        {InputEvent::Type::keyDown, 36, KeyChord::kCommand, false},
        {InputEvent::Type::keyUp, 36, KeyChord::kCommand, false},
        {InputEvent::Type::flagsChanged, keycode::kCommand, 0, false},
    };
    const auto taken = recorder.taken();
    auto position = taken.begin();
    for (const auto& event : expected) {
        position = std::find(position, taken.end(), event);
        ASSERT_NE(position, taken.end()) << ::testing::PrintToString(event) << " in "
                                         << ::testing::PrintToString(taken);
    }
    // Our own Shift+A and the remapped character were never reported.
    for (const auto& event : taken) {
        EXPECT_EQ(event.flags & KeyChord::kShift, 0u) << ::testing::PrintToString(taken);
        EXPECT_NE(event.keyCode, kUnknownKeyCode) << ::testing::PrintToString(taken);
    }
    // What reached the window: our Shift+A and 中, then the driver's keys.
    EXPECT_TRUE(eventually([&] { return startsWith(window.text(), "A中a"); })) << window.text();
}

// A keyboard added or removed while a key is held: the key's release may never be reported, so the observer says
// it may have missed events, and stops believing the key held.
TEST_F(X11Keys, AKeyboardComingOrGoingInterruptsTheWatch) {
    linux::XInputKeyObserver observer(ledger_);
    Recorder recorder;
    observer.start(recorder.handler());
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::flagsChanged, keycode::kRightOption, KeyChord::kOption, false});
    }));
    const InputEvent interrupted{InputEvent::Type::interrupted, kUnknownKeyCode, 0, false};
    std::stop_source never;
    const auto xinput = findProgram("xinput");
    ASSERT_EQ(runChildProcess(xinput, {"create-master", "quillora-probe"}, "", never.get_token()).exitStatus, 0);
    EXPECT_TRUE(eventually([&] { return recorder.has(interrupted); })) << ::testing::PrintToString(recorder.taken());
    runChildProcess(xinput, {"remove-master", "quillora-probe pointer"}, "", never.get_token());
    xdotool({"key", "a"});
    // Once interrupted, the held Alt is no longer believed held.
    EXPECT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::keyDown, 0, 0, false});
    })) << ::testing::PrintToString(recorder.taken());
    xdotool({"keyup", "Alt_R"});
    observer.stop();
}

// Live text is typed while the user still holds the recording hotkey (right Alt): the held key must not turn the
// typed keys into Alt shortcuts, must still be held afterwards, and its release and press around our keys are ours.
TEST_F(X11Keys, KeysAreTypedAsPlainKeysWhileTheUserHoldsAModifier) {
    XTextWindow window(*session_, "held-modifier-target");
    linux::XInputKeyObserver observer(ledger_);
    linux::XTestKeyPoster poster(ledger_);
    Recorder recorder;
    observer.start(recorder.handler());
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::flagsChanged, keycode::kRightOption, KeyChord::kOption, false});
    }));
    typeText(poster, "ab c中");
    poster.postChord({keycode::kDelete, 0});
    EXPECT_EQ(window.waitForText("ab c"), "ab c");

    linux::XcbConnection x;
    linux::XcbReply<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(x.get(), xcb_query_keymap(x.get()), nullptr));
    ASSERT_TRUE(keymap);
    EXPECT_NE(keymap->keys[108 / 8] & (1u << (108 % 8)), 0u) << "right Alt is no longer held";
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::flagsChanged, keycode::kRightOption, 0, false});
    }));
    observer.stop();
    // The user's press and release only: none of ours.
    const auto taken = recorder.taken();
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                            [](const InputEvent& e) { return e.keyCode == keycode::kRightOption; }),
              2)
        << ::testing::PrintToString(taken);
}

// The same with the held key grabbed, as the recording hotkey is: each of our presses of it comes twice (raw, and
// the grab's copy). On a busy machine the watch falls behind the typing; here its thread is held up on the user's
// press until every key is typed, so each copy is read when all our later keys are already posted. A copy must not
// be taken for one of those, or our last press would count as the user pressing the held hotkey again.
TEST_F(X11Keys, OurKeysAroundAHeldGrabbedKeyStayOursWhenTheWatchFallsBehind) {
    XTextWindow window(*session_, "lagging-watch-target");
    linux::XInputKeyObserver observer(ledger_);
    linux::XTestKeyPoster poster(ledger_);
    Recorder recorder;
    // Holds the watch's thread; let go however the test ends, before the observer is stopped.
    struct Hold {
        std::promise<void> typed;
        std::shared_future<void> done = typed.get_future().share();
        bool released = false;
        void release() {
            if (!std::exchange(released, true))
                typed.set_value();
        }
        ~Hold() { release(); }
    } hold;
    const auto rightAlt = [&](std::uint64_t flags) {
        const auto taken = recorder.taken();
        return std::any_of(taken.begin(), taken.end(), [&](const InputEvent& e) {
            return e.type == InputEvent::Type::flagsChanged && e.keyCode == keycode::kRightOption && e.flags == flags;
        });
    };
    observer.start([&, record = recorder.handler()](const InputEvent& event) {
        record(event);
        if (event.keyCode == keycode::kRightOption && event.flags == KeyChord::kOption)
            hold.done.wait();
    });
    // Right Alt alone, and while left Alt is down (xdotool presses that first).
    observer.grab({keycode::kRightOption, 0});
    observer.grab({keycode::kRightOption, KeyChord::kOption});
    xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(eventually([&] { return rightAlt(KeyChord::kOption); })) << ::testing::PrintToString(recorder.taken());
    // A key at a time, each once the window has it, so no two of our presses share a server millisecond (the watch
    // would then take the second one for a copy of the first and miss the fault).
    std::string typed;
    for (const char character : std::string("ab c")) {
        typed += character;
        typeText(poster, std::string(1, character));
        ASSERT_EQ(window.waitForText(typed), typed);
    }
    hold.release();
    xdotool({"keyup", "Alt_R"});
    ASSERT_TRUE(eventually([&] { return rightAlt(0); })) << ::testing::PrintToString(recorder.taken());
    observer.stop();
    const auto taken = recorder.taken();
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                            [](const InputEvent& e) { return e.keyCode == keycode::kRightOption; }),
              2)
        << ::testing::PrintToString(taken);
}

TEST_F(X11Keys, AGrabbedChordIsReportedButNeverReachesTheWindow) {
    XTextWindow window(*session_, "grab-target");
    linux::XcbClipboard clipboard;
    ASSERT_TRUE(clipboard.writeText("PASTED"));
    linux::XInputKeyObserver observer(ledger_);
    Recorder recorder;
    observer.start(recorder.handler());
    const KeyChord paste{9, KeyChord::kControl};
    observer.grab(paste);
    xdotool({"key", "ctrl+v"});
    ASSERT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::keyUp, 9, 0, false, true});
    })) << ::testing::PrintToString(recorder.taken());
    EXPECT_TRUE(recorder.has({InputEvent::Type::keyDown, 9, KeyChord::kControl, false, true}))
        << ::testing::PrintToString(recorder.taken());
    // While the grabbed chord is held the grab takes every other key as well, and the observer says so.
    xdotool({"keydown", "ctrl+v", "key", "x", "keyup", "ctrl+v"});
    EXPECT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::keyDown, 7, KeyChord::kControl, false, true});
    })) << ::testing::PrintToString(recorder.taken());
    xdotool({"key", "x"});
    EXPECT_EQ(window.waitForText("x"), "x");
    observer.release(paste);
    xdotool({"key", "ctrl+v"});
    EXPECT_EQ(window.waitForText("xPASTED"), "xPASTED");
    // Keys that reached the window are not marked as taken by a grab.
    EXPECT_TRUE(recorder.has({InputEvent::Type::keyDown, 7, 0, false, false}));
    EXPECT_TRUE(eventually([&] {
        return recorder.has({InputEvent::Type::keyDown, 9, KeyChord::kControl, false, false});
    })) << ::testing::PrintToString(recorder.taken());
}

TEST(FakeKeyObserver, AGrabSwallowsOnlyItsExactChord) {
    FakeKeyObserver observer;
    std::vector<InputEvent> seen;
    observer.start([&](const InputEvent& event) { seen.push_back(event); });
    observer.grab({9, KeyChord::kControl});
    EXPECT_FALSE(observer.deliver({InputEvent::Type::keyDown, 9, KeyChord::kControl | KeyChord::kCapsLock, false}));
    EXPECT_TRUE(observer.deliver({InputEvent::Type::keyDown, 9, KeyChord::kControl | KeyChord::kShift, false}));
    observer.release({9, KeyChord::kControl});
    EXPECT_TRUE(observer.deliver({InputEvent::Type::keyDown, 9, KeyChord::kControl, false}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ((std::vector<bool>{seen[0].grabbed, seen[1].grabbed, seen[2].grabbed}),
              (std::vector<bool>{true, false, false}));
}

} // namespace
} // namespace quillora::test
