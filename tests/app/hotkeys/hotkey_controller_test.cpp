/*
 * Drives HotkeyController through FakeHotkeyHost. Each test or table case builds a fresh host and
 * controller, replays a sequence of input events through handleEvent, then compares the returned
 * Fate, the host's call counters and state, and the controller's held, blocked and toggle flags.
 * The cases cover the recording hotkey (flags-changed events on key 61), the long-recording chord,
 * starts deferred until the microphone answers, prompt choice with keys pressed while the hotkey
 * is held, Return and Escape, the stages an event passes before the hotkeys, and the result-paste
 * chord. Since nothing is shared between cases, each case's expectations depend only on its own
 * events and host settings.
 */
#include "app/hotkeys/hotkey_controller.h"

#include "fake_hotkey_host.h"
#include "os/key_chord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quillora::test {
namespace {

using Fate = HotkeyController::Fate;
using Type = InputEvent::Type;
using Kind = PendingPromptSelection::Kind;

constexpr uint64_t kOpt = KeyChord::kOption;
constexpr uint64_t kFn = KeyChord::kFunction;
// For flags-changed events the key's state is carried by the flags: key 61 with kOpt is the press,
// and with 0 the release. The last field marks an auto-repeat and is false here.
const InputEvent altDown{Type::flagsChanged, 61, kOpt, false};
const InputEvent altUp{Type::flagsChanged, 61, 0, false};
const InputEvent shiftAltDown{Type::flagsChanged, 61, kOpt | KeyChord::kShift, false};
const InputEvent superAltDown{Type::flagsChanged, 61, kOpt | KeyChord::kCommand, false};
const InputEvent fnDown{Type::flagsChanged, 63, kFn, false};
// The chord is key 61 pressed with Option while Fn is already down; chordUp releases 61 but keeps
// Fn in the flags.
const InputEvent chordDown{Type::flagsChanged, 61, kOpt | kFn, false};
const InputEvent chordUp{Type::flagsChanged, 61, kFn, false};
const InputEvent fnUp{Type::flagsChanged, 63, 0, false};

// Key down and key up events that are not repeats, with optional modifier flags.
InputEvent down(uint16_t code, uint64_t flags = 0) {
    return {Type::keyDown, code, flags, false};
}
InputEvent up(uint16_t code, uint64_t flags = 0) {
    return {Type::keyUp, code, flags, false};
}

bool logged(const FakeHotkeyHost& host, const std::string& prefix) {
    const auto lines = host.logLines();
    // rfind(prefix, 0) == 0 is a starts-with test: a match counts only at the start of a log line,
    // so the expected text may stop before the line's end.
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
}

// The recording hotkey's states (up, held, blocked, long) against presses, releases and chords, in each
// coordinator state that matters.
TEST(HotkeyStateMachine, Table) {
    // The expectations checked after the case's final event: the returned fate, the host's call
    // counts, the controller's three flags and the coordinator state.
    struct Expect {
        Fate fate;
        int starts, stops, cancels;
        bool held, blocked, toggle;
        RecordingState after;
    };
    struct Case {
        const char* name;
        RecordingState state;           // before the first event
        std::vector<InputEvent> before; // events that lead into the state under test
        // When set, this replaces the host's state after `before` has been replayed, standing for
        // the coordinator moving on between events, for example a recording that turned into
        // transcribing.
        std::optional<RecordingState> stateAtEvent;
        bool startSucceeds;
        InputEvent event;
        Expect expect;
    };
    using S = RecordingState;
    constexpr auto swallow = Fate::swallow;
    // Fn down, the chord, then both releases leave a long (toggle) recording running; longThenHeld
    // then also presses the recording hotkey.
    const std::vector<InputEvent> longRunning{fnDown, chordDown, chordUp, fnUp};
    const std::vector<InputEvent> longThenHeld{fnDown, chordDown, chordUp, fnUp, altDown};
    // clang-format off
    const std::vector<Case> cases{
        //  name                                              state            before        at event        start? event
        //      fate     starts stops cancels held   blocked toggle  after
        {"up idle: press starts",                            S::idle,         {},           {},             true,  altDown,
            {swallow, 1, 0, 0, true,  false, false, S::recording}},
        {"up idle: Shift+press is refused",                  S::idle,         {},           {},             true,  shiftAltDown,
            {swallow, 0, 0, 0, false, false, false, S::idle}},
        {"up idle: Super+press is refused",                  S::idle,         {},           {},             true,  superAltDown,
            {swallow, 0, 0, 0, false, false, false, S::idle}},
        {"up idle: press with a letter held is refused",     S::idle,         {down(0)},    {},             true,  altDown,
            {swallow, 0, 0, 0, false, false, false, S::idle}},
        {"up error: press starts",                           S::error,        {},           {},             true,  altDown,
            {swallow, 1, 0, 0, true,  false, false, S::recording}},
        {"up idle: refused start blocks until release",      S::idle,         {},           {},             false, altDown,
            {swallow, 1, 0, 0, false, true,  false, S::idle}},
        {"up transcribing: press cancels processing",        S::transcribing, {},           {},             true,  altDown,
            {swallow, 1, 0, 0, false, true,  false, S::idle}},
        {"held recording: release stops",                    S::idle,         {altDown},    {},             true,  altUp,
            {swallow, 1, 1, 0, false, false, false, S::transcribing}},
        {"held recording: lost release, fresh press restarts", S::idle,       {altDown},    {},             true,  altDown,
            {swallow, 2, 0, 1, true,  false, false, S::recording}},
        {"held transcribing: fresh press cancels processing", S::idle,        {altDown},    S::transcribing, true, altDown,
            {swallow, 2, 0, 0, false, true,  false, S::idle}},
        {"held error: lost release, fresh press starts anew", S::idle,        {altDown},    S::error,       true,  altDown,
            {swallow, 2, 0, 0, true,  false, false, S::recording}},
        {"held idle: stale flag cleared, then starts",       S::idle,         {altDown},    S::idle,        true,  altDown,
            {swallow, 2, 0, 0, true,  false, false, S::recording}},
        {"blocked: release clears the block",                S::transcribing, {altDown},    {},             true,  altUp,
            {swallow, 1, 0, 0, false, false, false, S::idle}},
        {"blocked: fresh press clears the block and starts", S::transcribing, {altDown},    S::idle,        true,  altDown,
            {swallow, 2, 0, 0, true,  false, false, S::recording}},
        {"long: press of the recording hotkey marks it held", S::idle,        longRunning,  {},             true,  altDown,
            {swallow, 1, 0, 0, true,  false, true,  S::recording}},
        {"long + held: release stops the long recording",   S::idle,         longThenHeld, {},             true,  altUp,
            {swallow, 1, 1, 0, false, false, false, S::transcribing}},
        {"idle: chord starts a long recording",              S::idle,         {fnDown},     {},             true,  chordDown,
            {swallow, 1, 0, 0, false, false, true,  S::recording}},
        {"long: chord stops it",                             S::idle,         {fnDown, chordDown, chordUp}, {}, true, chordDown,
            {swallow, 1, 1, 0, false, false, false, S::transcribing}},
        {"transcribing: chord does nothing",                 S::transcribing, {fnDown},     {},             true,  chordDown,
            {swallow, 0, 0, 0, false, false, false, S::transcribing}},
        {"idle: other keys pass",                            S::idle,         {},           {},             true,  down(0),
            {Fate::pass, 0, 0, 0, false, false, false, S::idle}},
        {"held: other keys are swallowed",                   S::idle,         {altDown},    {},             true,  down(44, kOpt),
            {swallow, 1, 0, 0, true,  false, false, S::recording}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotkeyHost host;
        host.state = c.state;
        host.startSucceeds = c.startSucceeds;
        // Keys pressed in `before` are reported held by the session. Otherwise the controller
        // would prune them as stale, and "press with a letter held is refused" would start
        // instead.
        for (const auto& event : c.before) {
            if (event.type == Type::keyDown)
                host.keysDown.insert(event.keyCode);
        }
        HotkeyController controller(host);
        for (const auto& event : c.before)
            controller.handleEvent(event);
        // For example, in "lost release, fresh press restarts" the first altDown starts (starts 1,
        // recording). The second altDown, with no release between, cancels (cancels 1) and starts
        // again (starts 2), leaving the hotkey held.
        if (c.stateAtEvent)
            host.state = *c.stateAtEvent;
        const Expect& e = c.expect;
        // The fate is checked first, and the counters and flags reflect the state after this
        // single event.
        EXPECT_EQ(controller.handleEvent(c.event), e.fate);
        EXPECT_EQ(host.starts, e.starts);
        EXPECT_EQ(host.stops, e.stops);
        EXPECT_EQ(host.cancels, e.cancels);
        EXPECT_EQ(controller.recordingHotkeyDown(), e.held);
        EXPECT_EQ(controller.blockedUntilRelease(), e.blocked);
        EXPECT_EQ(controller.isToggleRecordingMode(), e.toggle);
        EXPECT_EQ(host.state, e.after);
    }
}

// A key hotkey held down repeats; a repeat is the same press, not a lost release followed by a fresh one.
TEST(HotkeyStateMachine, AutoRepeatOfAKeyHotkeyIsNotAFreshPress) {
    FakeHotkeyHost host;
    // F18, a key hotkey rather than a modifier, so its press and release arrive as keyDown and
    // keyUp with repeats between.
    host.settings->recording = RecordingHotkey::f18();
    const auto f18 = static_cast<uint16_t>(RecordingHotkey::f18().keyCode());
    HotkeyController controller(host);
    EXPECT_EQ(controller.handleEvent(down(f18)), Fate::swallow);
    // Three repeats, marked by the last field, must not count as fresh presses. A fresh press
    // while held would cancel and restart, as in the table's lost-release case, so starts stays 1
    // and cancels 0.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(controller.handleEvent({Type::keyDown, f18, 0, true}), Fate::swallow);
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.cancels, 0);
    EXPECT_EQ(host.state, RecordingState::recording);
    controller.handleEvent(up(f18));
    EXPECT_EQ(host.stops, 1);
}

// After a chord press the chord key's own repeats and its release belong to the chord: held back from the
// application, starting and stopping nothing, until the key is up; then the key is the application's again.
TEST(HotkeyStateMachine, AChordKeysRepeatsAndReleaseAreHeldBackUntilItIsUp) {
    constexpr uint64_t cmd = KeyChord::kCommand;
    FakeHotkeyHost host;
    // The long-recording chord is Command with key code 40, which starts a toggle recording on its
    // first press.
    host.settings->longRecording = *parseLongRecordingHotkey("Command+K");
    HotkeyController controller(host);
    EXPECT_EQ(controller.handleEvent(down(40, cmd)), Fate::swallow);
    EXPECT_EQ(host.starts, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(controller.handleEvent({Type::keyDown, 40, cmd, true}), Fate::swallow) << "repeat " << i;
    // The release still carries Command and is swallowed without stopping; the long recording
    // keeps running.
    EXPECT_EQ(controller.handleEvent(up(40, cmd)), Fate::swallow);
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.stops, 0);
    EXPECT_EQ(host.state, RecordingState::recording);
    // Once the chord key is up, the same key without Command is passed to the application in both
    // directions.
    EXPECT_EQ(controller.handleEvent(down(40)), Fate::pass);
    EXPECT_EQ(controller.handleEvent(up(40)), Fate::pass);
}

TEST(HotkeyStateMachine, RefusalsAndRecoveriesAreLoggedAsTheyHappen) {
    FakeHotkeyHost host;
    HotkeyController controller(host);
    controller.handleEvent(shiftAltDown);
    // The refusal line records the key code, the other held keys, the raw flag value and the
    // hotkey's raw name at the moment of the refused press.
    EXPECT_TRUE(logged(host, "Recording hotkey press ignored because other keys or modifiers are active. keyCode=61, "
                             "otherKeys=[], flags=655360, hotkey=RightOption"));

    // A letter whose key up was missed is pruned once the session says it is up.
    controller.handleEvent(down(0));
    // Key 0 is tracked as pressed but is absent from host.keysDown, so the controller drops it as
    // stale, logs its code and then starts (starts 1). This is unlike the table case, where the
    // session reported the key held.
    controller.handleEvent(altDown);
    EXPECT_TRUE(logged(host, "Cleared stale pressed keys before hotkey evaluation. keyCodes=[0]"));
    EXPECT_EQ(host.starts, 1);
}

TEST(HotkeyStateMachine, InterruptionKeepsARunningRecordingsHotkeySoItsReleaseStops) {
    FakeHotkeyHost host;
    HotkeyController controller(host);
    controller.handleEvent(altDown);
    // An interruption during a recording cancels any queued paste once but keeps the hotkey held,
    // so the later altUp still stops (stops 1).
    controller.resetAfterInterruption();
    EXPECT_EQ(host.queuedPasteCancels, 1);
    // A settings refresh is deferred while recording and leaves a log line saying so.
    controller.refreshAfterSettingsChange();
    EXPECT_TRUE(logged(host, "Runtime hotkey state refresh deferred because recording is active."));
    controller.handleEvent(altUp);
    EXPECT_EQ(host.stops, 1);

    // Second half: from idle the press starts. The state is then forced to transcribing, and an
    // interruption now clears the held flag because no recording is running.
    host.state = RecordingState::idle;
    controller.handleEvent(altDown);
    host.state = RecordingState::transcribing;
    controller.resetAfterInterruption();
    EXPECT_FALSE(controller.recordingHotkeyDown());
}

TEST(HotkeyStateMachine, UnreadableSettingsFallBackToRightAltAndTheDefaultChord) {
    FakeHotkeyHost host;
    // No settings at all: the controller must still use a recording hotkey and chord, shown by the
    // altDown/altUp pair starting and stopping.
    host.settings.reset();
    HotkeyController controller(host);
    controller.handleEvent(altDown);
    controller.handleEvent(altUp);
    EXPECT_EQ(host.starts, 1);
    EXPECT_EQ(host.stops, 1);
}

TEST(HotkeyStateMachine, StartGuardsKeepTheHotkeyUnheld) {
    // The first pass refuses on the microphone and the second on a missing prompt credential. Both
    // refuse before any start call (starts 0), block until release, and have a release that stops
    // nothing.
    for (bool microphone : {true, false}) {
        FakeHotkeyHost host;
        host.microphone = microphone ? MicrophoneGuard::refuse : MicrophoneGuard::proceed;
        host.credentialMissing = !microphone;
        HotkeyController controller(host);
        controller.handleEvent(altDown);
        EXPECT_TRUE(controller.blockedUntilRelease()); // no retry until the key is let go
        controller.handleEvent(altUp);
        EXPECT_FALSE(controller.blockedUntilRelease());
        EXPECT_EQ(host.starts, 0);
        EXPECT_EQ(host.stops, 0);
    }
}

// A start the microphone guard holds for the sound server's first answer. A "yes" starts the held hotkey's
// recording while the key is still down, and the long chord's unless the chord came again first; a hotkey let go
// (or given to Return) before the answer starts nothing and leaves no block behind; a "no" blocks the held press
// until its release, which then stops and says nothing.
TEST(HotkeyStateMachine, StartsThatAwaitTheMicrophonesFirstAnswer) {
    // blockedAtAnswer is the block right after the answer; applied and replayed count prompt
    // selections applied and hotkey+Return shortcuts posted.
    struct Case {
        const char* name;
        std::vector<InputEvent> beforeAnswer;
        bool available;
        bool blockedAtAnswer;
        std::vector<InputEvent> afterAnswer;
        int starts, stops;
        bool toggle;
        RecordingState after;
        size_t applied, replayed;
    };
    using S = RecordingState;
    const std::vector<InputEvent> chord{fnDown, chordDown, chordUp, fnUp};
    // The first list is taken by value, so join returns a new concatenation without changing its
    // arguments.
    const auto join = [](std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"held through a yes: records, the release stops", {altDown}, true, false, {altUp},
            1, 1, false, S::transcribing, 0, 0},
        {"let go before a yes: nothing, the next press records", {altDown, altUp}, true, false, {altDown, altUp},
            1, 1, false, S::transcribing, 0, 0},
        {"held through a no: blocked, the release stops nothing", {altDown}, false, true, {altUp},
            0, 0, false, S::idle, 0, 0},
        {"Return before a yes: hotkey+Return goes on, nothing records", {altDown, down(36)}, true, false,
            {up(36), altUp}, 0, 1, false, S::idle, 0, 1},
        {"a prompt chosen, let go before a yes: chosen, nothing records", {altDown, down(18), up(18), altUp}, true,
            false, {}, 0, 0, false, S::idle, 1, 0},
        {"long chord, yes: the long recording runs", chord, true, false, {}, 1, 0, true, S::recording, 0, 0},
        {"long chord, yes, chord again: stopped", chord, true, false, chord, 1, 1, false, S::transcribing, 0, 0},
        {"long chord twice before a yes: nothing", join(chord, chord), true, false, {}, 0, 0, false, S::idle, 0, 0},
        {"long chord, no: nothing", chord, false, false, {}, 0, 0, false, S::idle, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotkeyHost host;
        // awaitAnswer holds every start until microphoneAnswered, which the check right after the
        // replayed events confirms with starts 0.
        host.microphone = MicrophoneGuard::awaitAnswer;
        HotkeyController controller(host);
        for (const auto& event : c.beforeAnswer)
            controller.handleEvent(event);
        EXPECT_EQ(host.starts, 0);
        // The guard is set to match the answer, so that it answers the same way if the controller
        // asks again.
        host.microphone = c.available ? MicrophoneGuard::proceed : MicrophoneGuard::refuse;
        controller.microphoneAnswered(c.available);
        EXPECT_EQ(controller.blockedUntilRelease(), c.blockedAtAnswer);
        for (const auto& event : c.afterAnswer)
            controller.handleEvent(event);
        EXPECT_EQ(host.starts, c.starts);
        // In "Return before a yes", the release after Return calls stop once (stops 1) although
        // nothing records, so the state stays idle while one hotkey+Return is replayed.
        EXPECT_EQ(host.stops, c.stops);
        EXPECT_EQ(controller.isToggleRecordingMode(), c.toggle);
        EXPECT_EQ(host.state, c.after);
        EXPECT_EQ(host.applied.size(), c.applied);
        EXPECT_EQ(host.combinedShortcuts.size(), c.replayed);
        // In every case, no block is left once the events after the answer are handled.
        EXPECT_FALSE(controller.blockedUntilRelease());
        // A later answer (a re-ask after a "no") starts nothing of its own.
        const int starts = host.starts;
        // A second "yes" after everything has settled must not start a recording of its own.
        controller.microphoneAnswered(true);
        EXPECT_EQ(host.starts, starts);
    }
}

TEST(HotkeyStateMachine, ChordWithCommandMatchesOnlyExactModifiers) {
    const auto chord = *parseLongRecordingHotkey("Command+K");
    struct Case {
        InputEvent event;
        bool press;
    };
    // Only exact modifiers match: Command plus Caps Lock still presses the chord, while Command
    // plus Shift, a repeat or no modifier does not.
    for (auto [event, press] :
         {Case{down(40, KeyChord::kCommand), true}, Case{down(40, KeyChord::kCommand | KeyChord::kShift), false},
          Case{down(40, KeyChord::kCommand | KeyChord::kCapsLock), true},
          Case{{Type::keyDown, 40, KeyChord::kCommand, true}, false}, Case{down(40), false}}) {
        SCOPED_TRACE(::testing::PrintToString(event.flags));
        EXPECT_EQ(isLongRecordingHotkeyPressEvent(event, chord), press);
    }
}

PromptOption option(std::string name, bool isDefault = false, bool selected = false,
                    std::optional<std::string> key = {}) {
    // The path is "/p/" plus the name, and `key` is the prompt's custom hotkey, if any.
    return {name, "/p/" + name, isDefault, selected, std::move(key)};
}

// Keys while the recording hotkey is held: what is pending at the release and what is applied.
TEST(KeysDuringRecording, Table) {
    // The main prompt is the default; B has the custom key "1" and C the custom key "k", so the
    // key for digit 1 chooses B by its custom key before any digit lookup.
    const std::vector<PromptOption> options{option("主提示詞", true), option("A"), option("B", false, false, "1"),
                                            option("C", false, false, "k")};
    struct Case {
        const char* name;
        std::vector<InputEvent> keys; // between the hotkey's press and release
        std::optional<PendingPromptSelection> applied;
        std::vector<std::string> checkedLabels;
    };
    const std::vector<Case> cases{
        {"digit 2", {down(19, kOpt), up(19, kOpt)}, PendingPromptSelection::hotkeyDigitOf(2), {"Right Alt+2"}},
        {"digit 2 then 3: the last wins",
         {down(19, kOpt), up(19, kOpt), down(20, kOpt), up(20, kOpt)},
         PendingPromptSelection::hotkeyDigitOf(3),
         {"Right Alt+2", "Right Alt+3"}},
        {"keypad digit 0", {down(82, kOpt)}, PendingPromptSelection::hotkeyDigitOf(0), {"Right Alt+0"}},
        {"custom key 1 beats digit 1", {down(18, kOpt)}, PendingPromptSelection::customHotkeyOf("1"), {"Right Alt+1"}},
        {"custom letter", {down(40, kOpt)}, PendingPromptSelection::customHotkeyOf("k"), {"Right Alt+k"}},
        {"left, left, right: net -1",
         {down(123, kOpt), up(123, kOpt), down(123, kOpt), up(123, kOpt), down(124, kOpt), up(124, kOpt)},
         PendingPromptSelection::cycleOffsetOf(-1),
         {"Right Alt+Left", "Right Alt+Left", "Right Alt+Right"}},
        {"right then left: nothing",
         {down(124, kOpt), up(124, kOpt), down(123, kOpt)},
         std::nullopt,
         {"Right Alt+Right"}},
        {"auto-repeat of a held key counts once",
         {down(123, kOpt), {Type::keyDown, 123, kOpt, true}, down(123, kOpt)},
         PendingPromptSelection::cycleOffsetOf(-1),
         {"Right Alt+Left"}},
        {"digit 3 then right replaces the digit",
         {down(20, kOpt), up(20, kOpt), down(124, kOpt)},
         PendingPromptSelection::cycleOffsetOf(1),
         {"Right Alt+3", "Right Alt+Right"}},
        {"digit without a prompt is kept but checks nothing",
         {down(23, kOpt)},
         PendingPromptSelection::hotkeyDigitOf(5),
         {}},
        {"a letter without a prompt is swallowed and chooses nothing", {down(1, kOpt)}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotkeyHost host;
        host.options = options;
        HotkeyController controller(host);
        // The hotkey starts a recording; each key between press and release is swallowed, and the
        // release stops once and applies at most one selection.
        controller.handleEvent(altDown);
        for (const auto& key : c.keys)
            EXPECT_EQ(controller.handleEvent(key), Fate::swallow);
        controller.handleEvent(altUp);
        EXPECT_EQ(host.stops, 1);
        if (c.applied) {
            ASSERT_EQ(host.applied.size(), 1u);
            EXPECT_EQ(host.applied[0].first, *c.applied);
            // The selection is applied under the recording hotkey's display name, "Right Alt".
            EXPECT_EQ(host.applied[0].second, "Right Alt");
        } else {
            EXPECT_TRUE(host.applied.empty());
        }
        EXPECT_EQ(host.checkedLabels, c.checkedLabels);
    }
}

// Return while the hotkey is held stops the recording; hotkey+Return is replayed once both keys are up, in
// either order (until then the session gives the keyboard to us, not to the application).
TEST(KeysDuringRecording, ReturnStopsAndReplaysTheHotkeyWithReturnAfterBothAreUp) {
    for (const bool returnFirst : {true, false}) {
        SCOPED_TRACE(returnFirst ? "Return up first" : "hotkey up first");
        FakeHotkeyHost host;
        host.options = {option("主提示詞", true), option("A")};
        HotkeyController controller(host);
        controller.handleEvent(altDown);
        // This key chooses digit 1, as the applied selection below shows; Return then stops and
        // applies it at once, before either key is up.
        controller.handleEvent(down(18, kOpt));
        EXPECT_EQ(controller.handleEvent(down(36, kOpt)), Fate::swallow);
        EXPECT_EQ(host.stops, 1);
        ASSERT_EQ(host.applied.size(), 1u);
        EXPECT_EQ(host.applied[0].first, PendingPromptSelection::hotkeyDigitOf(1));
        EXPECT_TRUE(host.combinedShortcuts.empty());
        // After the first release nothing is replayed yet; the shortcut is posted only when the
        // second key is up.
        controller.handleEvent(returnFirst ? up(36, kOpt) : altUp);
        EXPECT_TRUE(host.combinedShortcuts.empty());
        controller.handleEvent(returnFirst ? altUp : up(36));
        EXPECT_EQ(host.combinedShortcuts, std::vector<std::string>{"RightOption"});
        EXPECT_EQ(host.stops, 1); // the release after Return stops nothing more
        // A later ordinary press and release of the hotkey does not replay the shortcut again.
        controller.handleEvent(altDown);
        controller.handleEvent(altUp);
        EXPECT_EQ(host.combinedShortcuts.size(), 1u);
    }
}

TEST(KeysDuringRecording, ReturnSkipsARunningCorrectionOnce) {
    FakeHotkeyHost host;
    // The first Return skips the correction, which clears correctionRunning. Its repeat and
    // release are still swallowed, and the next fresh Return passes because no correction is left.
    host.correctionRunning = true;
    HotkeyController controller(host);
    EXPECT_EQ(controller.handleEvent(down(36)), Fate::swallow);
    EXPECT_EQ(controller.handleEvent({Type::keyDown, 36, 0, true}), Fate::swallow);
    EXPECT_EQ(controller.handleEvent(up(36)), Fate::swallow);
    EXPECT_EQ(controller.handleEvent(down(36)), Fate::pass);
}

// Escape cancels only processing, and only when the HUD did not take it as a rating; it never touches a
// recording, an error or an idle session, and a cancelling Escape still reaches the application.
TEST(KeysDuringRecording, EscapeCancelsOnlyWhileTranscribing) {
    // Only a non-repeat Escape key down while transcribing, with no rating possible, cancels the
    // active operation, and it still passes. With a rating possible the HUD takes it as a rating
    // instead, with no cancel.
    const struct {
        RecordingState state;
        InputEvent event;
        bool ratingPossible;
        Fate fate;
        int activeCancels;
        RecordingState after;
    } cases[] = {
        {RecordingState::transcribing, down(53), false, Fate::pass, 1, RecordingState::idle},
        {RecordingState::transcribing, down(53), true, Fate::swallow, 0, RecordingState::transcribing},
        {RecordingState::transcribing, up(53), false, Fate::pass, 0, RecordingState::transcribing},
        {RecordingState::recording, down(53), false, Fate::pass, 0, RecordingState::recording},
        {RecordingState::idle, down(53), false, Fate::pass, 0, RecordingState::idle},
        {RecordingState::error, down(53), false, Fate::pass, 0, RecordingState::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.state)) + " type " +
                     std::to_string(static_cast<int>(c.event.type)) + " rating " + std::to_string(c.ratingPossible));
        FakeHotkeyHost host;
        host.state = c.state;
        host.setRatingPossible(c.ratingPossible);
        HotkeyController controller(host);
        EXPECT_EQ(controller.handleEvent(c.event), c.fate);
        EXPECT_EQ(host.activeCancels, c.activeCancels);
        EXPECT_EQ(host.coordinatorState(), c.after);
        // Escape never uses the recording cancel, in any state.
        EXPECT_EQ(host.cancels, 0);
    }
}

TEST(KeysDuringRecording, PromptWithAMissingCredentialCancelsAndBlocksTheHotkey) {
    FakeHotkeyHost host;
    host.options = {option("主提示詞", true), option("A")};
    host.chosenPromptCredentialMissing = true;
    HotkeyController controller(host);
    controller.handleEvent(altDown);
    controller.handleEvent(down(18, kOpt));
    // The chosen prompt's missing credential cancels the recording through
    // checkPromptChosenDuringRecording (cancels 1). The release then makes no stop call and
    // applies nothing.
    EXPECT_EQ(host.cancels, 1);
    controller.handleEvent(altUp);
    EXPECT_EQ(host.stops, 0);
    EXPECT_TRUE(host.applied.empty());
}

// What comes before the hotkeys: a held user paste, the rating keys, the HUD's own input and a settings window
// that records a hotkey.
TEST(EventStages, Table) {
    // A left click with a screen location and no key code, for the HUD's click handling.
    InputEvent click{Type::leftMouseDown, kUnknownKeyCode, 0, false};
    click.location = std::pair{10, 20};
    struct Case {
        const char* name;
        std::function<void(FakeHotkeyHost&)> setUp;
        InputEvent event;
        Fate fate;
        std::vector<HistoryRating> ratings;
        size_t hudInputs;
        int starts;
    };
    // A held paste is intercepted before the HUD sees it (hudInputs 0), and so is a Return that
    // skips a correction. A key up never reaches the HUD. While capturing, the HUD still sees
    // altDown, but the hotkey passes without starting.
    const std::vector<Case> cases{
        {"held paste", [](auto& h) { h.pasteRestorePending = true; }, down(9, KeyChord::kControl), Fate::swallow,
         {}, 0, 0},
        {"paste without a pending restore", [](auto&) {}, down(9, KeyChord::kControl), Fate::pass, {}, 1, 0},
        {"Return rates good", [](auto& h) { h.ratingPossible = true; }, down(36), Fate::swallow,
         {HistoryRating::good}, 1, 0},
        {"Escape rates bad", [](auto& h) { h.ratingPossible = true; }, down(53), Fate::swallow,
         {HistoryRating::bad}, 1, 0},
        {"keypad Enter is no rating", [](auto& h) { h.ratingPossible = true; }, down(76), Fate::pass, {}, 1, 0},
        {"Return without a result to rate", [](auto&) {}, down(36), Fate::pass, {}, 1, 0},
        {"Return skips a correction before it rates",
         [](auto& h) {
             h.ratingPossible = true;
             h.correctionRunning = true;
         },
         down(36), Fate::swallow, {}, 0, 0},
        {"key up is no HUD input", [](auto&) {}, up(0), Fate::pass, {}, 0, 0},
        {"click the HUD takes", [](auto& h) { h.hudConsumesClicks = true; }, click, Fate::swallow, {}, 1, 0},
        {"click it leaves", [](auto&) {}, click, Fate::pass, {}, 1, 0},
        {"modifier change reaches the HUD, then the hotkey", [](auto&) {}, altDown, Fate::swallow, {}, 1, 1},
        {"capturing: the hotkey is the window's", [](auto& h) { h.capturing = true; }, altDown, Fate::pass, {}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotkeyHost host;
        // setUp changes the host before the controller is built, so every stage sees the
        // configured answers from the first event.
        c.setUp(host);
        HotkeyController controller(host);
        EXPECT_EQ(controller.handleEvent(c.event), c.fate);
        EXPECT_EQ(host.ratings, c.ratings);
        EXPECT_EQ(host.hudInputs.size(), c.hudInputs);
        EXPECT_EQ(host.starts, c.starts);
    }
}

// Command+Shift+V: the paste fires once, after the key and every modifier are up, in either order.
TEST(ResultPasteChord, Table) {
    constexpr uint64_t cmd = KeyChord::kCommand, shift = KeyChord::kShift;
    const InputEvent cmdDown{Type::flagsChanged, 55, cmd, false};
    const InputEvent shiftDown{Type::flagsChanged, 56, cmd | shift, false};
    struct Case {
        const char* name;
        std::vector<InputEvent> after; // after V went down
        int pastes;
    };
    const std::vector<Case> cases{
        {"V first, then the modifiers",
         {up(9, cmd | shift), {Type::flagsChanged, 56, cmd, false}, {Type::flagsChanged, 55, 0, false}},
         1},
        {"modifiers first, then V",
         {{Type::flagsChanged, 56, cmd, false}, {Type::flagsChanged, 55, 0, false}, up(9)},
         1},
        {"another key cancels", {down(0, cmd | shift), up(9, cmd | shift), {Type::flagsChanged, 55, 0, false}}, 0},
        {"auto-repeat of V keeps it pending",
         {{Type::keyDown, 9, cmd | shift, true}, up(9, cmd | shift), {Type::flagsChanged, 55, 0, false}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotkeyHost host;
        // The result-paste chord is parsed with the same parser as the long-recording chord.
        host.settings->resultPaste = parseLongRecordingHotkey("Command+Shift+V");
        ASSERT_TRUE(host.settings->resultPaste);
        HotkeyController controller(host);
        // Command and then Shift go down as flags events before V, so the V key down matches the
        // chord and is swallowed.
        controller.handleEvent(cmdDown);
        controller.handleEvent(shiftDown);
        EXPECT_EQ(controller.handleEvent(down(9, cmd | shift)), Fate::swallow);
        // Only the last release may paste: posted keys must not mix with modifiers the user still holds.
        for (std::size_t i = 0; i + 1 < c.after.size(); ++i)
            controller.handleEvent(c.after[i]);
        // No event before the last may paste; in "another key cancels", the other key's press
        // drops the pending paste, so even the last release pastes nothing.
        EXPECT_EQ(host.pastes, 0);
        controller.handleEvent(c.after.back());
        EXPECT_EQ(host.pastes, c.pastes);
        // A further Command release after the paste must not fire it a second time.
        controller.handleEvent({Type::flagsChanged, 55, 0, false});
        EXPECT_EQ(host.pastes, c.pastes); // never twice
    }
}

} // namespace
} // namespace quillora::test
