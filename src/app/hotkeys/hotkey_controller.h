#pragma once

#include "app/hotkeys/prompt_hotkeys.h"
#include "app/recording_state.h"
#include "config/history_records.h"
#include "config/hotkeys.h"
#include "os/key_observer.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillora {

// The hotkeys of one key event, read afresh from the settings.
struct HotkeySettings {
    RecordingHotkey recording;
    LongRecordingHotkey longRecording = LongRecordingHotkey::defaultHotkey();
    std::optional<LongRecordingHotkey> resultPaste;
};

// What the microphone guard says of a start: go on, refused (the user has been told why), or wait for the sound
// server's first answer, which the host hands to `HotkeyController::microphoneAnswered`.
enum class MicrophoneGuard { proceed, refuse, awaitAnswer };

// What the hotkey logic asks of the rest of the application. Called on the thread that feeds the controller.
class HotkeyHost {
public:
    virtual ~HotkeyHost() = default;
    // Absent when the settings cannot be read; the controller then uses right Alt and the default chord.
    virtual std::optional<HotkeySettings> loadHotkeySettings() = 0;
    virtual RecordingState coordinatorState() = 0;
    // Starts a recording (cancelling processing when transcribing) and plays the start tone.
    virtual bool tryStartRecordingAndPlayTone() = 0;
    virtual bool tryStopRecording() = 0;
    virtual bool cancelRecording() = 0;
    // Cancels the recording or processing in progress, or clears the error state; false when idle.
    virtual bool cancelActiveOperation() = 0;
    virtual bool skipActiveCorrection() = 0;
    // A user paste while our clipboard restore is pending is held until it is done; true when held.
    virtual bool interceptHeldPaste(const InputEvent& event) = 0;
    virtual void cancelQueuedPaste() = 0;
    // Return and Escape rate the result the HUD shows; true when the rating was taken.
    virtual bool applyFeedbackKey(HistoryRating rating) = 0;
    // Clicks, key presses and modifier changes the HUD reacts to (a finished HUD goes away); true when the HUD
    // consumed the event.
    virtual bool hudUserInput(const InputEvent& event) = 0;
    // A settings window is recording a new hotkey: every key belongs to it.
    virtual bool isCapturingHotkey() = 0;
    // Whether the session still believes the key is down (prunes keys whose release was missed).
    virtual bool isKeyDown(KeyCode keyCode) = 0;
    // Start guards, the microphone's first; the others answer true when the start must not happen.
    virtual MicrophoneGuard blockRecordingForMicrophonePermissionIfNeeded() = 0;
    // False when the default prompt could not be applied.
    virtual bool applyDefaultUserPromptForRecording() = 0;
    virtual bool blockRecordingForMissingSelectedPromptCredentialIfNeeded() = 0;
    virtual std::vector<PromptOption> promptOptions() = 0;
    virtual void applyPromptSelection(const PendingPromptSelection& selection, const RecordingHotkey& hotkey) = 0;
    // Checks the credentials of a prompt chosen by key during a recording; true when the recording went on.
    virtual bool checkPromptChosenDuringRecording(const PromptOption& option, const std::string& hotkeyLabel) = 0;
    virtual void updatePromptLabel(const std::string& displayName) = 0;
    // Later, after the event has been handled.
    virtual void pasteLastResult() = 0;
    // Replays the hotkey with Return to the application in front; called once the keys are up, since the
    // session hands the keyboard to us while a grabbed key is held.
    virtual void postCombinedShortcut(const RecordingHotkey& hotkey) = 0;
    virtual void logInfo(const std::string& line) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// The recording hotkey, the long-recording chord, prompt keys, Return and the result-paste chord over the
// session's key events. Qt-free and single-threaded: feed it from one thread.
class HotkeyController {
public:
    enum class Fate { pass, swallow };

    explicit HotkeyController(HotkeyHost& host) : host_(host) {}

    Fate handleEvent(const InputEvent& event);
    // The observer lost events: believe no key held, except a running recording's hotkey.
    void resetAfterInterruption();
    // After a settings save; deferred while recording.
    void refreshAfterSettingsChange();

    bool recordingHotkeyDown() const { return recordingHotkeyDown_; }
    bool blockedUntilRelease() const { return ignoreRecordingHotkeyUntilRelease_; }
    bool isToggleRecordingMode() const { return isToggleRecordingMode_; }
    const std::optional<PendingPromptSelection>& pendingPrompt() const { return promptHotkeyPending_; }
    // The held press no longer counts (the capture gave up, a guard refused it): its release stops nothing.
    void blockCurrentPressUntilRelease();
    // The sound server's first answer: a start that waited for it goes on when it says a microphone is there and
    // its press still stands (a held hotkey not yet released, a long-recording chord not pressed again).
    void microphoneAnswered(bool available);

private:
    struct ReleaseState {
        bool primaryKeyReleased = false;
        bool modifiersReleased = false;
    };
    // A start that waits for the sound server's first answer: the held recording hotkey's or the long chord's.
    enum class AwaitingStart { none, heldHotkey, longRecording };

    Fate handleRecordingHotkey(const InputEvent& event, const HotkeySettings& settings, bool haveSettings);
    Fate handlePromptKey(const InputEvent& event, const HotkeySettings& settings);
    bool hasActiveOtherKeysPressed();
    void trackCombinedShortcutRelease(const InputEvent& event);
    void startLongRecording(bool haveSettings);
    // The rest of a start once the microphone guard let it go.
    void finishLongRecordingStart(bool haveSettings);
    void finishHeldRecordingStart(bool haveSettings);
    // Starts the recording of the held hotkey; a refused start blocks the press until its release.
    void startHeldRecording();
    void applyPendingPromptSelectionAndStop(const RecordingHotkey& hotkey, const std::string& reason);
    void clearPromptChoice();
    void clearResultPaste();
    std::string otherKeysText() const;

    HotkeyHost& host_;
    bool recordingHotkeyDown_ = false;
    bool ignoreRecordingHotkeyUntilRelease_ = false;
    bool isToggleRecordingMode_ = false;
    AwaitingStart awaitingStart_ = AwaitingStart::none;
    bool ignoreLongHotkeyUntilRelease_ = false;
    bool correctionSkipEnterHeld_ = false;
    std::set<KeyCode> otherKeysPressed_;
    std::optional<std::chrono::steady_clock::time_point> lastRecordingHotkeyReleaseAt_;
    std::optional<KeyCode> promptHotkeyKey_;
    std::optional<PendingPromptSelection> promptHotkeyPending_;
    std::optional<LongRecordingHotkey> pendingResultPasteHotkey_;
    ReleaseState resultPasteReleaseState_;
    // Return stopped a recording: hotkey+Return is replayed once Return and the hotkey are both up.
    std::optional<RecordingHotkey> pendingCombinedShortcut_;
    bool combinedReturnReleased_ = false;
    bool combinedHotkeyReleased_ = false;
};

// Event predicates over the stored key model (the caller has matched the key code where noted).
bool isRecordingHotkeyPressEvent(const InputEvent& event, const RecordingHotkey& hotkey);
bool isRecordingHotkeyReleaseEvent(const InputEvent& event, const RecordingHotkey& hotkey);
bool isLongRecordingHotkeyPressEvent(const InputEvent& event, const LongRecordingHotkey& hotkey);
bool isLongRecordingHotkeyReleaseEvent(const InputEvent& event, const LongRecordingHotkey& hotkey);
bool hasOtherModifiersPressed(uint64_t flags, const RecordingHotkey& hotkey);

} // namespace quillora
