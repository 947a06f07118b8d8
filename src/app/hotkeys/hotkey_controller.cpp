/*
 * Classifies each input event as swallowed or passed and turns hotkey gestures into recording,
 * prompt, paste and feedback calls on the host. handleEvent tries a fixed sequence first: held
 * paste, combined-shortcut tracking, Return skipping a correction, HUD rating and input, Escape
 * cancelling processing, result paste, the long-recording chord, and Return stopping a held
 * recording. Only after that does it route to handlePromptKey or handleRecordingHotkey. State
 * lives in flags that span events: hotkey held, release blocks, toggle mode, and pending prompt
 * and paste choices. A start deferred by the microphone guard is finished or dropped by
 * microphoneAnswered.
 */
#include "app/hotkeys/hotkey_controller.h"

#include "app/hotkeys/hotkey_flags.h"
#include "os/key_chord.h"

#include <algorithm>

namespace quillora {
namespace {

constexpr uint64_t kChordModifierMask = 0x9E0000; // Shift, Control, Option, Command, Fn
constexpr uint64_t kOtherModifierMask = 0x1E0000; // Shift, Control, Option, Command
constexpr KeyCode kReturn = 36;
constexpr KeyCode kKeypadEnter = 76;
constexpr KeyCode kEscape = 53;
constexpr KeyCode kLeftArrow = 123;
constexpr KeyCode kRightArrow = 124;

using Type = InputEvent::Type;

// Codes 54 through 62 except 57 are chord keys matched through flagsChanged events and their own
// modifier flag instead of key down and key up.
bool isChordModifierKey(KeyCode keyCode) {
    return keyCode >= 54 && keyCode <= 62 && keyCode != 57;
}

// The event type numbers the log has always carried (key down 10, key up 11, flags changed 12).
int typeNumber(Type type) {
    switch (type) {
    case Type::keyDown:
        return 10;
    case Type::keyUp:
        return 11;
    case Type::flagsChanged:
        return 12;
    case Type::leftMouseDown:
        return 1;
    case Type::rightMouseDown:
        return 3;
    case Type::otherMouseDown:
        return 25;
    case Type::interrupted:
        return 0;
    }
    // Reached only for a value outside the listed enumerators.
    return 0;
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

// Only key-down auto-repeats are excluded; a flagsChanged press always counts as fresh.
bool isFreshPress(const InputEvent& event, bool press) {
    return press && !(event.type == Type::keyDown && event.autoRepeat);
}

} // namespace

// Any key down counts as a press regardless of key, so callers compare the key code first. On
// flagsChanged the hotkey's own flag decides, and a hotkey with no flag is never pressed or
// released this way.
bool isRecordingHotkeyPressEvent(const InputEvent& event, const RecordingHotkey& hotkey) {
    if (event.type == Type::keyDown)
        return true;
    if (event.type != Type::flagsChanged)
        return false;
    const auto flag = recordingHotkeyFlag(hotkey);
    return flag && (event.flags & *flag) != 0;
}

bool isRecordingHotkeyReleaseEvent(const InputEvent& event, const RecordingHotkey& hotkey) {
    if (event.type == Type::keyUp)
        return true;
    if (event.type != Type::flagsChanged)
        return false;
    const auto flag = recordingHotkeyFlag(hotkey);
    return flag && (event.flags & *flag) == 0;
}

// Modifiers must match exactly. A chord of Shift and Command on code 9 matches only a non-repeated
// key down whose masked flags equal kShift | kCommand, so an added Option or Fn fails. When the
// chord key is itself a modifier, its own flag must be set and is added to expected, because the
// event carries it.
bool isLongRecordingHotkeyPressEvent(const InputEvent& event, const LongRecordingHotkey& hotkey) {
    if (event.keyCode != hotkey.keyCode)
        return false;
    uint64_t expected = chordFlags(hotkey);
    if (isChordModifierKey(hotkey.keyCode)) {
        const uint64_t own = *modifierKeyFlag(hotkey.keyCode);
        if (event.type != Type::flagsChanged || (event.flags & own) == 0)
            return false;
        expected |= own;
    } else if (event.type != Type::keyDown || event.autoRepeat) {
        return false;
    }
    return (event.flags & kChordModifierMask) == expected;
}

// Release ignores the other modifiers: only the key's own flag clearing, or its key up, counts.
bool isLongRecordingHotkeyReleaseEvent(const InputEvent& event, const LongRecordingHotkey& hotkey) {
    if (event.keyCode != hotkey.keyCode)
        return false;
    if (isChordModifierKey(hotkey.keyCode)) {
        return event.type == Type::flagsChanged && (event.flags & *modifierKeyFlag(hotkey.keyCode)) == 0;
    }
    return event.type == Type::keyUp;
}

// The hotkey's own flag is removed, so holding only the hotkey's modifier is not another modifier.
// Fn lies outside the mask and never counts.
bool hasOtherModifiersPressed(uint64_t flags, const RecordingHotkey& hotkey) {
    uint64_t others = flags & kOtherModifierMask;
    if (const auto own = recordingHotkeyFlag(hotkey))
        others &= ~*own;
    return others != 0;
}

void HotkeyController::clearPromptChoice() {
    promptHotkeyKey_.reset();
    promptHotkeyPending_.reset();
}

void HotkeyController::clearResultPaste() {
    pendingResultPasteHotkey_.reset();
    resultPasteReleaseState_ = {};
}

// Makes the rest of the current press inert. With recordingHotkeyDown_ false its release stops
// nothing, and handleRecordingHotkey swallows its events until that release. A deferred held start
// is dropped, but a deferred long start is kept.
void HotkeyController::blockCurrentPressUntilRelease() {
    clearPromptChoice();
    recordingHotkeyDown_ = false;
    ignoreRecordingHotkeyUntilRelease_ = true;
    if (awaitingStart_ == AwaitingStart::heldHotkey)
        awaitingStart_ = AwaitingStart::none;
}

void HotkeyController::microphoneAnswered(bool available) {
    // exchange consumes the wait, so a later or repeated answer finds nothing waiting and does
    // nothing.
    const AwaitingStart waiting = std::exchange(awaitingStart_, AwaitingStart::none);
    if (waiting == AwaitingStart::none)
        return;
    const RecordingState state = host_.coordinatorState();
    const bool haveSettings = host_.loadHotkeySettings().has_value();
    if (waiting == AwaitingStart::longRecording) {
        // A long start needs a positive answer and a coordinator that is still idle; otherwise it
        // is dropped without a message.
        if (available && state == RecordingState::idle)
            finishLongRecordingStart(haveSettings);
        return;
    }
    // Taken by Return or by a prompt key's setup before the answer: nothing was ever started.
    if (!recordingHotkeyDown_ || ignoreRecordingHotkeyUntilRelease_)
        return;
    // Refused (the host has told the user why), or a run began some other way meanwhile: the held key's release
    // says and stops nothing.
    if (!available || state == RecordingState::recording || state == RecordingState::transcribing)
        return blockCurrentPressUntilRelease();
    host_.logInfo("Recording hotkey start resumed after the sound server answered.");
    finishHeldRecordingStart(haveSettings);
}

std::string HotkeyController::otherKeysText() const {
    std::string text = "[";
    for (auto code : otherKeysPressed_) {
        if (text.size() > 1)
            text += ", ";
        text += std::to_string(code);
    }
    return text + "]";
}

// otherKeysPressed_ can hold codes whose key up never arrived, so each code is checked against the
// host's current key state and dropped if that key is not down. Codes above 0xFFFF are dropped
// without asking. The result says whether any remain.
bool HotkeyController::hasActiveOtherKeysPressed() {
    std::set<KeyCode> stale;
    for (auto code : otherKeysPressed_) {
        if (code > 0xFFFF || !host_.isKeyDown(code))
            stale.insert(code);
    }
    if (!stale.empty()) {
        std::string text = "[";
        for (auto code : stale) {
            if (text.size() > 1)
                text += ", ";
            text += std::to_string(code);
            otherKeysPressed_.erase(code);
        }
        host_.logInfo("Cleared stale pressed keys before hotkey evaluation. keyCodes=" + text + "]");
    }
    return !otherKeysPressed_.empty();
}

// Key ups may have been lost, so all press tracking, release blocks and pending pastes are
// dropped. recordingHotkeyDown_ survives an active recording so that the eventual release still
// stops it.
void HotkeyController::resetAfterInterruption() {
    host_.cancelQueuedPaste();
    clearResultPaste();
    pendingCombinedShortcut_.reset();
    otherKeysPressed_.clear();
    correctionSkipEnterHeld_ = false;
    ignoreRecordingHotkeyUntilRelease_ = false;
    ignoreLongHotkeyUntilRelease_ = false;
    if (host_.coordinatorState() != RecordingState::recording)
        recordingHotkeyDown_ = false;
}

// Skipped while recording, so the running press keeps its state and its release still stops it.
// The log reports the new hotkeys, showing unknown when settings fail to load and an empty
// result-paste value when none is set.
void HotkeyController::refreshAfterSettingsChange() {
    if (host_.coordinatorState() == RecordingState::recording) {
        host_.logInfo("Runtime hotkey state refresh deferred because recording is active.");
        return;
    }
    recordingHotkeyDown_ = false;
    ignoreRecordingHotkeyUntilRelease_ = false;
    awaitingStart_ = AwaitingStart::none;
    clearPromptChoice();
    otherKeysPressed_.clear();
    ignoreLongHotkeyUntilRelease_ = false;
    clearResultPaste();
    const auto settings = host_.loadHotkeySettings();
    const std::string unknown = "unknown";
    host_.logInfo("Runtime hotkey state refreshed after settings update. recordingHotkey=" +
                  (settings ? settings->recording.rawValue() : unknown) + ", longRecordingHotkey=" +
                  (settings ? settings->longRecording.rawValue : unknown) + ", resultPasteHotkey=" +
                  (settings ? (settings->resultPaste ? settings->resultPaste->rawValue : std::string()) : unknown));
}

// Any held key other than the two hotkeys keeps the chord from starting anything.
void HotkeyController::startLongRecording(bool haveSettings) {
    if (hasActiveOtherKeysPressed()) {
        host_.logInfo("Long recording hotkey ignored because other keys are pressed. keyCodes=" + otherKeysText());
        return;
    }
    // A refusing guard leaves the recording hotkey blocked until its release, as it does for a hotkey start.
    switch (host_.blockRecordingForMicrophonePermissionIfNeeded()) {
    case MicrophoneGuard::refuse:
        return blockCurrentPressUntilRelease();
    case MicrophoneGuard::awaitAnswer:
        // The chord is a toggle: its recording starts with the answer unless the chord comes again first.
        clearPromptChoice();
        recordingHotkeyDown_ = false;
        awaitingStart_ = AwaitingStart::longRecording;
        host_.logInfo("Long recording start waits for the sound server's first answer.");
        return;
    case MicrophoneGuard::proceed:
        break;
    }
    finishLongRecordingStart(haveSettings);
}

// Without settings, the default-prompt step is skipped. Unlike a held start, failing to apply the
// default leaves no release block. Toggle mode is set only when recording started; a later chord
// press, or a recording-hotkey press and release, then stops it.
void HotkeyController::finishLongRecordingStart(bool haveSettings) {
    if (haveSettings && !host_.applyDefaultUserPromptForRecording())
        return;
    if (host_.blockRecordingForMissingSelectedPromptCredentialIfNeeded())
        return blockCurrentPressUntilRelease();
    clearPromptChoice();
    recordingHotkeyDown_ = false;
    const bool started = host_.tryStartRecordingAndPlayTone();
    if (started)
        isToggleRecordingMode_ = true;
    host_.logInfo("Long recording start handled. started=" + boolText(started));
}

// Both refusals block the press, so the key's later release finds recordingHotkeyDown_ false and
// stops nothing.
void HotkeyController::finishHeldRecordingStart(bool haveSettings) {
    if (haveSettings && !host_.applyDefaultUserPromptForRecording())
        return blockCurrentPressUntilRelease();
    if (host_.blockRecordingForMissingSelectedPromptCredentialIfNeeded())
        return blockCurrentPressUntilRelease();
    startHeldRecording();
}

// On failure the press is blocked until release. On success recordingHotkeyDown_ stays as the
// caller set it, which is true in both callers.
void HotkeyController::startHeldRecording() {
    const bool started = host_.tryStartRecordingAndPlayTone();
    if (!started) {
        recordingHotkeyDown_ = false;
        ignoreRecordingHotkeyUntilRelease_ = true;
        host_.logInfo("Recording hotkey start failed; blocking current press until release.");
    }
    host_.logInfo("Recording hotkey start handled. started=" + boolText(started) +
                  ", hotkeyDown=" + boolText(recordingHotkeyDown_));
}

// A prompt chosen during the press is applied before tryStopRecording, and the repeat guard and
// other-key tracking are cleared for the next press.
void HotkeyController::applyPendingPromptSelectionAndStop(const RecordingHotkey& hotkey, const std::string& reason) {
    promptHotkeyKey_.reset();
    otherKeysPressed_.clear();
    if (auto pending = std::exchange(promptHotkeyPending_, std::nullopt))
        host_.applyPromptSelection(*pending, hotkey);
    const bool stopped = host_.tryStopRecording();
    host_.logInfo("Recording stopped (" + reason + "). stopped=" + boolText(stopped));
}

// After Return stopped a held recording, the shortcut is posted only once both Return's key up and
// the hotkey's release are seen, in either order. For example, Return up first sets
// combinedReturnReleased_, and the hotkey's release then posts the shortcut and clears it.
void HotkeyController::trackCombinedShortcutRelease(const InputEvent& event) {
    if (!pendingCombinedShortcut_)
        return;
    if (event.keyCode == kReturn && event.type == Type::keyUp)
        combinedReturnReleased_ = true;
    if (event.keyCode == pendingCombinedShortcut_->keyCode() &&
        isRecordingHotkeyReleaseEvent(event, *pendingCombinedShortcut_))
        combinedHotkeyReleased_ = true;
    if (combinedReturnReleased_ && combinedHotkeyReleased_) {
        const RecordingHotkey hotkey = *pendingCombinedShortcut_;
        pendingCombinedShortcut_.reset();
        host_.postCombinedShortcut(hotkey);
    }
}

HotkeyController::Fate HotkeyController::handleEvent(const InputEvent& event) {
    const KeyCode code = event.keyCode;
    const bool isKey = event.type == Type::keyDown || event.type == Type::keyUp || event.type == Type::flagsChanged;

    if (host_.interceptHeldPaste(event))
        return Fate::swallow;
    // Runs before every early return so that releases swallowed by later handlers still count
    // toward the replay.
    trackCombinedShortcutRelease(event);

    // Return skips a running correction; its key up follows it.
    if (code == kReturn || code == kKeypadEnter) {
        // While a skip's Return is held, further key downs, including auto-repeats, are swallowed;
        // only its key up clears the flag.
        if (event.type == Type::keyDown) {
            if (correctionSkipEnterHeld_)
                return Fate::swallow;
            if (host_.skipActiveCorrection()) {
                correctionSkipEnterHeld_ = true;
                return Fate::swallow;
            }
        } else if (event.type == Type::keyUp && correctionSkipEnterHeld_) {
            correctionSkipEnterHeld_ = false;
            return Fate::swallow;
        }
    }

    // Return and Escape rate the result on a finished HUD (keypad Enter does not).
    if (event.type == Type::keyDown && (code == kReturn || code == kEscape) &&
        host_.applyFeedbackKey(code == kReturn ? HistoryRating::good : HistoryRating::bad)) {
        // The HUD also receives the key that rated it.
        host_.hudUserInput(event);
        return Fate::swallow;
    }
    // Escape, unless it rated the HUD's result, gives up a dictation that is still being transcribed or
    // corrected; the coordinator keeps the run in history. The key is not swallowed: a grab on it would outlive
    // the processing it is meant for.
    if (code == kEscape && event.type == Type::keyDown && host_.coordinatorState() == RecordingState::transcribing) {
        host_.cancelActiveOperation();
        return Fate::pass;
    }
    // Key ups are never offered to the HUD, and anything the HUD consumes is swallowed. Non-key
    // events that get this far always pass.
    if (event.type != Type::keyUp && host_.hudUserInput(event))
        return Fate::swallow;
    if (!isKey)
        return Fate::pass;
    // The settings window records the keys itself; none of them is a hotkey meanwhile.
    if (host_.isCapturingHotkey())
        return Fate::pass;

    // Missing settings fall back to defaults, and a false haveSettings later skips applying the
    // default prompt.
    auto loaded = host_.loadHotkeySettings();
    const bool haveSettings = loaded.has_value();
    const HotkeySettings settings = loaded.value_or(HotkeySettings{});
    std::optional<LongRecordingHotkey> resultPaste;
    // A result-paste hotkey without modifiers is used only if its bare key is allowed; otherwise
    // it is ignored as if unset.
    if (settings.resultPaste &&
        (chordFlags(*settings.resultPaste) != 0 || isAllowedBareResultPasteHotkey(settings.resultPaste->keyCode))) {
        resultPaste = settings.resultPaste;
    }
    const KeyCode recordingKey = settings.recording.keyCode();
    const LongRecordingHotkey& chord = settings.longRecording;

    // A long recording ended elsewhere.
    if (isToggleRecordingMode_ && host_.coordinatorState() != RecordingState::recording) {
        // Toggle mode is reconciled with the coordinator on every key event, clearing whatever the
        // finished long recording left behind.
        isToggleRecordingMode_ = false;
        recordingHotkeyDown_ = false;
        ignoreLongHotkeyUntilRelease_ = false;
        clearPromptChoice();
        clearResultPaste();
        otherKeysPressed_.clear();
    }
    // Tracks keys other than the two hotkeys so that hotkey starts are refused during other
    // shortcuts. Key downs while the recording hotkey is held are prompt keys and are not tracked;
    // key ups always erase.
    if (code != recordingKey && code != chord.keyCode) {
        if (event.type == Type::keyUp) {
            otherKeysPressed_.erase(code);
        } else if (event.type == Type::keyDown && !recordingHotkeyDown_) {
            otherKeysPressed_.insert(code);
        }
    }

    // Result paste: fires once both the key and every modifier are up, in either order.
    if (pendingResultPasteHotkey_) {
        // Any other key down drops a pending result paste. Otherwise the paste fires once the key
        // is released and an event shows no chord modifiers, in either order. For a chord of
        // Command with code 9, the key up of 9 sets primaryKeyReleased, then a flagsChanged with
        // no modifiers sets modifiersReleased and pastes. Events on the key stay swallowed
        // meanwhile.
        const LongRecordingHotkey pending = *pendingResultPasteHotkey_;
        if (event.type == Type::keyDown && code != pending.keyCode) {
            clearResultPaste();
        } else {
            if (code == pending.keyCode && isLongRecordingHotkeyReleaseEvent(event, pending)) {
                resultPasteReleaseState_.primaryKeyReleased = true;
            }
            if (!resultPasteReleaseState_.modifiersReleased && (event.flags & kChordModifierMask) == 0) {
                resultPasteReleaseState_.modifiersReleased = true;
            }
            if (resultPasteReleaseState_.primaryKeyReleased && resultPasteReleaseState_.modifiersReleased) {
                clearResultPaste();
                host_.pasteLastResult();
            }
            if (code == pending.keyCode)
                return Fate::swallow;
        }
    }
    // Not armed while the recording hotkey is held or a paste is already pending. A chord without
    // modifiers starts with modifiersReleased true.
    if (resultPaste && code == resultPaste->keyCode && isLongRecordingHotkeyPressEvent(event, *resultPaste) &&
        !pendingResultPasteHotkey_ && !recordingHotkeyDown_) {
        pendingResultPasteHotkey_ = *resultPaste;
        resultPasteReleaseState_ = {false, (event.flags & kChordModifierMask) == 0};
        return Fate::swallow;
    }

    // Long-recording chord.
    bool chordPress = isLongRecordingHotkeyPressEvent(event, chord);
    // After each chord press, the chord key's events are swallowed until its release. chordPress
    // is computed first because a fresh chord press, or a fresh recording-hotkey press on the same
    // key, also lifts the block when a release was never seen.
    if (ignoreLongHotkeyUntilRelease_ && code == chord.keyCode) {
        if (isLongRecordingHotkeyReleaseEvent(event, chord)) {
            ignoreLongHotkeyUntilRelease_ = false;
            return Fate::swallow;
        }
        const bool recordingPress =
            code == recordingKey && isFreshPress(event, isRecordingHotkeyPressEvent(event, settings.recording));
        if (!chordPress && !recordingPress)
            return Fate::swallow;
        ignoreLongHotkeyUntilRelease_ = false;
        host_.logInfo(
            "Long recording hotkey press recovered from stale release block. keyCode=" + std::to_string(code) +
            ", type=" + std::to_string(typeNumber(event.type)) + ", hotkey=" + chord.rawValue);
    }
    // The chord toggles: it stops a long recording, gives up a deferred long start, or starts one
    // when idle. In any other state it does nothing but is still swallowed and blocked.
    if (chordPress) {
        if (isToggleRecordingMode_) {
            isToggleRecordingMode_ = false;
            recordingHotkeyDown_ = false;
            applyPendingPromptSelectionAndStop(settings.recording, "long recording hotkey");
        } else if (awaitingStart_ == AwaitingStart::longRecording) {
            // The second press of the toggle before anything was started: nothing is.
            awaitingStart_ = AwaitingStart::none;
            host_.logInfo("Long recording start given up before the sound server answered.");
        } else if (host_.coordinatorState() == RecordingState::idle) {
            startLongRecording(haveSettings);
        }
        ignoreLongHotkeyUntilRelease_ = true;
        return Fate::swallow;
    }

    // Return while the recording hotkey is held stops and replays hotkey+Return to the application.
    if (recordingHotkeyDown_ && code == kReturn && code != recordingKey) {
        // Skipped when Return is itself the recording hotkey. Only the key down acts; a Return key
        // up while the hotkey is held is swallowed.
        if (event.type == Type::keyUp)
            return Fate::swallow;
        if (event.type == Type::keyDown) {
            recordingHotkeyDown_ = false;
            promptHotkeyKey_.reset();
            otherKeysPressed_.clear();
            if (auto pending = std::exchange(promptHotkeyPending_, std::nullopt)) {
                host_.applyPromptSelection(*pending, settings.recording);
            }
            const bool stopped = host_.tryStopRecording();
            host_.logInfo("Recording stopped by Enter key. stopped=" + boolText(stopped));
            // The hotkey and Return are replayed by trackCombinedShortcutRelease once both keys
            // are up.
            pendingCombinedShortcut_ = settings.recording;
            combinedReturnReleased_ = false;
            combinedHotkeyReleased_ = false;
            return Fate::swallow;
        }
    }

    // Other keys pass unless the recording hotkey is held, in which case they are prompt keys.
    if (code != recordingKey) {
        if (!recordingHotkeyDown_)
            return Fate::pass;
        return handlePromptKey(event, settings);
    }
    return handleRecordingHotkey(event, settings, haveSettings);
}

// A key is resolved as a custom prompt hotkey with a matching option, else a digit, else an arrow.
// Other keys are swallowed while the hotkey is held, except the long chord's key, which passes
// because it reached here without being a chord press.
HotkeyController::Fate HotkeyController::handlePromptKey(const InputEvent& event, const HotkeySettings& settings) {
    const KeyCode code = event.keyCode;
    const auto options = host_.promptOptions();
    std::optional<PendingPromptSelection> choice;
    std::optional<PromptOption> option;
    int cycleStep = 0;
    if (const auto key = promptCustomHotkey(code)) {
        if ((option = promptOptionForCustomHotkey(options, *key)))
            choice = PendingPromptSelection::customHotkeyOf(*key);
    }
    if (!choice) {
        if (const auto digit = promptHotkeyDigit(code)) {
            choice = PendingPromptSelection::hotkeyDigitOf(*digit);
            option = promptOptionForHotkey(options, *digit);
        } else if (code == kLeftArrow || code == kRightArrow) {
            cycleStep = code == kLeftArrow ? -1 : 1;
        } else {
            return code == settings.longRecording.keyCode ? Fate::pass : Fate::swallow;
        }
    }
    // A key up frees the repeat guard only for the key that set it.
    if (event.type == Type::keyUp) {
        if (promptHotkeyKey_ == code)
            promptHotkeyKey_.reset();
        return Fate::swallow;
    }
    // flagsChanged events and repeats of the last chosen key are swallowed without acting until
    // that key goes up.
    if (event.type != Type::keyDown || promptHotkeyKey_ == code)
        return Fate::swallow;
    promptHotkeyKey_ = code;

    std::string label;
    if (cycleStep != 0) {
        // Each arrow press is folded into the pending selection by accumulatePromptCycleSelection,
        // whose cycleOffset picks the option. With no option at that offset, the label shows the
        // currently selected prompt again and nothing else happens.
        promptHotkeyPending_ = accumulatePromptCycleSelection(promptHotkeyPending_, cycleStep);
        option.reset();
        if (promptHotkeyPending_)
            option = promptOptionForCycleOffset(options, promptHotkeyPending_->cycleOffset);
        if (!option) {
            const auto selected =
                std::find_if(options.begin(), options.end(), [](const auto& o) { return o.selected; });
            if (selected != options.end())
                host_.updatePromptLabel(selected->displayName);
            return Fate::swallow;
        }
        // The label names the key combination, e.g. the hotkey's display name followed by +Left.
        label = settings.recording.displayName() + (cycleStep < 0 ? "+Left" : "+Right");
    } else {
        // A digit without an option is still remembered as pending, but no label is shown and no
        // check runs.
        promptHotkeyPending_ = choice;
        if (!option)
            return Fate::swallow;
        label = promptHotkeyLabel(settings.recording, *choice);
    }
    host_.updatePromptLabel(option->displayName);
    if (!host_.checkPromptChosenDuringRecording(*option, label)) {
        // The recording was cancelled for a missing credential; the hotkey's release must not stop anything.
        recordingHotkeyDown_ = false;
        ignoreRecordingHotkeyUntilRelease_ = true;
        clearPromptChoice();
    }
    return Fate::swallow;
}

// Handles the recording hotkey's own events in order: release block, cancel during processing,
// stale-press recovery, start, release before the sound server answered, and release that stops.
// Every event of this key is swallowed.
HotkeyController::Fate HotkeyController::handleRecordingHotkey(const InputEvent& event, const HotkeySettings& settings,
                                                               bool haveSettings) {
    const RecordingHotkey& hotkey = settings.recording;
    const bool press = isRecordingHotkeyPressEvent(event, hotkey);
    const bool release = isRecordingHotkeyReleaseEvent(event, hotkey);
    const bool autoRepeat = event.type == Type::keyDown && event.autoRepeat;
    const bool freshPress = press && !autoRepeat;
    const std::string describe =
        "keyCode=" + std::to_string(event.keyCode) + ", type=" + std::to_string(typeNumber(event.type));

    // A blocked press ends with its release. A fresh press also lifts the block, so a missed
    // release cannot leave the key dead; repeats and other events stay swallowed.
    if (ignoreRecordingHotkeyUntilRelease_) {
        if (release) {
            ignoreRecordingHotkeyUntilRelease_ = false;
            host_.logInfo("Recording hotkey release cleared interrupted press block. " + describe +
                          ", hotkey=" + hotkey.rawValue());
            return Fate::swallow;
        }
        if (!freshPress)
            return Fate::swallow;
        ignoreRecordingHotkeyUntilRelease_ = false;
        host_.logInfo("Recording hotkey press recovered from stale interrupted press block. " + describe +
                      ", hotkey=" + hotkey.rawValue());
    }

    const RecordingState state = host_.coordinatorState();
    // A fresh press during transcribing, with no other key or modifier active, goes to
    // tryStartRecordingAndPlayTone, which the log reports as cancelling. The rest of the press is
    // blocked so its release stops nothing. msSinceRelease measures from the last stopping
    // release, or reads unknown before any.
    if (freshPress && state == RecordingState::transcribing && !hasActiveOtherKeysPressed() &&
        !hasOtherModifiersPressed(event.flags, hotkey)) {
        std::string since = "unknown";
        if (lastRecordingHotkeyReleaseAt_) {
            since = std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(host_.now() - *lastRecordingHotkeyReleaseAt_)
                    .count());
        }
        host_.logInfo("Recording hotkey pressed during processing; cancelling. msSinceRelease=" + since +
                      ", hotkey=" + hotkey.rawValue());
        host_.tryStartRecordingAndPlayTone();
        isToggleRecordingMode_ = false;
        blockCurrentPressUntilRelease();
        return Fate::swallow;
    }

    // A fresh press while the key is believed held and the coordinator is busy means a release was
    // missed. Any active recording is cancelled, and a new one is started for this press after the
    // usual prompt and credential checks.
    if (freshPress && recordingHotkeyDown_ && state != RecordingState::idle) {
        host_.logInfo("Recording hotkey stale press recovery starting. " + describe +
                      ", flags=" + std::to_string(event.flags) + ", hotkey=" + hotkey.rawValue() +
                      ", coordinatorState=" + std::string(recordingStateName(state)));
        if (state == RecordingState::recording) {
            const bool cancelled = host_.cancelRecording();
            host_.logInfo("Recording hotkey stale press recovery cancelled active recording. cancelled=" +
                          boolText(cancelled));
        }
        recordingHotkeyDown_ = false;
        isToggleRecordingMode_ = false;
        clearPromptChoice();
        if (haveSettings && !host_.applyDefaultUserPromptForRecording()) {
            blockCurrentPressUntilRelease();
            return Fate::swallow;
        }
        if (host_.blockRecordingForMissingSelectedPromptCredentialIfNeeded()) {
            blockCurrentPressUntilRelease();
            return Fate::swallow;
        }
        const bool started = host_.tryStartRecordingAndPlayTone();
        // A successful restart counts as held; a failed one blocks the press until release.
        recordingHotkeyDown_ = started;
        ignoreRecordingHotkeyUntilRelease_ = !started;
        host_.logInfo("Recording hotkey stale press recovery completed. started=" + boolText(started) +
                      ", hotkeyDown=" + boolText(recordingHotkeyDown_) +
                      ", blockUntilRelease=" + boolText(ignoreRecordingHotkeyUntilRelease_));
        return Fate::swallow;
    }

    // When idle, a stale held state is cleared so the press below starts normally.
    if (freshPress && state == RecordingState::idle && recordingHotkeyDown_ && !isToggleRecordingMode_) {
        host_.logInfo("Cleared stale recordingHotkeyDown in idle state before handling new press. keyCode=" +
                      std::to_string(event.keyCode) + ", hotkey=" + hotkey.rawValue());
        recordingHotkeyDown_ = false;
        clearPromptChoice();
    }

    if (press && !recordingHotkeyDown_) {
        // During a long recording, a press only marks the key held, so its release stops that
        // recording as a short press.
        if (isToggleRecordingMode_) {
            recordingHotkeyDown_ = true;
            return Fate::swallow;
        }
        // A press that is part of another shortcut is swallowed without starting anything.
        if (hasActiveOtherKeysPressed() || hasOtherModifiersPressed(event.flags, hotkey)) {
            host_.logInfo("Recording hotkey press ignored because other keys or modifiers are active. keyCode=" +
                          std::to_string(event.keyCode) + ", otherKeys=" + otherKeysText() +
                          ", flags=" + std::to_string(event.flags) + ", hotkey=" + hotkey.rawValue());
            return Fate::swallow;
        }
        switch (host_.blockRecordingForMicrophonePermissionIfNeeded()) {
        case MicrophoneGuard::refuse:
            blockCurrentPressUntilRelease();
            return Fate::swallow;
        case MicrophoneGuard::awaitAnswer:
            // Held as if recording (prompt keys, Return and the release act on it); the answer starts the
            // recording if the key is still down then.
            recordingHotkeyDown_ = true;
            ignoreRecordingHotkeyUntilRelease_ = false;
            clearPromptChoice();
            awaitingStart_ = AwaitingStart::heldHotkey;
            host_.logInfo("Recording hotkey start waits for the sound server's first answer. " + describe +
                          ", hotkey=" + hotkey.rawValue());
            return Fate::swallow;
        case MicrophoneGuard::proceed:
            break;
        }
        if (haveSettings && !host_.applyDefaultUserPromptForRecording()) {
            blockCurrentPressUntilRelease();
            return Fate::swallow;
        }
        if (host_.blockRecordingForMissingSelectedPromptCredentialIfNeeded()) {
            blockCurrentPressUntilRelease();
            return Fate::swallow;
        }
        host_.logInfo("Recording hotkey start event accepted. " + describe + ", flags=" + std::to_string(event.flags) +
                      ", hotkey=" + hotkey.rawValue() + ", previousHotkeyDown=" + boolText(recordingHotkeyDown_) +
                      ", coordinatorState=" + std::string(recordingStateName(state)));
        recordingHotkeyDown_ = true;
        ignoreRecordingHotkeyUntilRelease_ = false;
        clearPromptChoice();
        startHeldRecording();
        return Fate::swallow;
    }

    // The deferred start is dropped here, so microphoneAnswered later finds nothing waiting and
    // starts nothing.
    if (release && recordingHotkeyDown_ && awaitingStart_ == AwaitingStart::heldHotkey) {
        // Let go before the sound server answered: as with a press too short to record, nothing starts and
        // nothing is said; a prompt chosen meanwhile still counts.
        recordingHotkeyDown_ = false;
        awaitingStart_ = AwaitingStart::none;
        promptHotkeyKey_.reset();
        if (auto pending = std::exchange(promptHotkeyPending_, std::nullopt))
            host_.applyPromptSelection(*pending, hotkey);
        host_.logInfo("Recording hotkey released before the sound server answered; nothing was recorded.");
        return Fate::swallow;
    }

    if (release && recordingHotkeyDown_) {
        recordingHotkeyDown_ = false;
        // This time feeds the msSinceRelease value logged for a later press during transcribing.
        lastRecordingHotkeyReleaseAt_ = host_.now();
        std::string reason = "recording hotkey release";
        if (isToggleRecordingMode_) {
            isToggleRecordingMode_ = false;
            reason = "short recording key during long recording";
        }
        applyPendingPromptSelectionAndStop(hotkey, reason);
    }
    return Fate::swallow;
}

} // namespace quillora
