/*
 * Stands in for HotkeyHost in the controller tests: public fields, set before the controller runs,
 * decide what each query answers, and counters and vectors record each call the controller makes.
 * The recording calls form a small state machine over `state`. A start moves transcribing to idle
 * and anything else to recording; a stop moves recording to transcribing; a cancel moves recording
 * to idle; and an active-operation cancel moves any non-idle state to idle. A mutex guards state,
 * the log, the ratings and the start and stop counters wherever they are touched through the
 * locking methods. The remaining fields are read and written without it.
 */
#pragma once

#include "app/hotkeys/hotkey_controller.h"
#include "os/key_chord.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillora::test {

// A coordinator, prompt list and clock of the test's own behind the hotkey logic; records what was asked.
class FakeHotkeyHost final : public HotkeyHost {
public:
    // Engaged with default settings. Resetting it makes loadHotkeySettings return nullopt, the
    // unreadable-settings case.
    std::optional<HotkeySettings> settings = HotkeySettings{};
    RecordingState state = RecordingState::idle;
    bool startSucceeds = true;
    bool correctionRunning = false;
    MicrophoneGuard microphone = MicrophoneGuard::proceed;
    bool credentialMissing = false;
    bool chosenPromptCredentialMissing = false;
    std::set<KeyCode> keysDown; // what the session reports held; tracked keys outside it count as stale
    std::vector<PromptOption> options;
    // Default-constructed, so now() returns the clock's epoch until a test assigns a later time.
    std::chrono::steady_clock::time_point clock{};
    bool pasteRestorePending = false; // user pastes (Control+V) are held
    bool ratingPossible = false;      // the HUD shows a result to rate
    bool hudConsumesClicks = false;   // a degraded recording HUD takes clicks
    bool capturing = false;           // a settings window records a hotkey

    // Each counter counts calls, including refused ones: stops rises even when no recording was
    // running.
    int starts = 0, stops = 0, cancels = 0, activeCancels = 0, pastes = 0;
    // Each applied selection is stored with the hotkey's displayName(), so tests can check which
    // hotkey it was applied for.
    std::vector<std::pair<PendingPromptSelection, std::string>> applied; // selection, hotkey display name
    std::vector<std::string> labels, combinedShortcuts, checkedLabels;
    std::vector<HistoryRating> ratings;
    std::vector<InputEvent> hudInputs, heldPastes;
    int queuedPasteCancels = 0;

    std::optional<HotkeySettings> loadHotkeySettings() override { return settings; }
    RecordingState coordinatorState() override {
        std::lock_guard lock(mutex_);
        return state;
    }
    bool tryStartRecordingAndPlayTone() override {
        std::lock_guard lock(mutex_);
        ++starts;
        // A refused start is still counted, and the state is left unchanged.
        if (!startSucceeds)
            return false;
        // A start while transcribing succeeds but ends in idle rather than recording, standing for
        // the cancelling of processing.
        if (state == RecordingState::transcribing) {
            state = RecordingState::idle; // processing cancelled
            return true;
        }
        state = RecordingState::recording;
        return true;
    }
    bool tryStopRecording() override {
        std::lock_guard lock(mutex_);
        ++stops;
        if (state != RecordingState::recording)
            return false;
        state = RecordingState::transcribing;
        return true;
    }
    bool cancelRecording() override {
        std::lock_guard lock(mutex_);
        ++cancels;
        if (state != RecordingState::recording)
            return false;
        state = RecordingState::idle;
        return true;
    }
    bool cancelActiveOperation() override {
        std::lock_guard lock(mutex_);
        ++activeCancels;
        // Returns false only from idle; recording, transcribing and error all end in idle.
        if (state == RecordingState::idle)
            return false;
        state = RecordingState::idle;
        return true;
    }
    // std::exchange makes this true at most once per setting of correctionRunning: the first call
    // returns true and clears it, and later calls return false.
    bool skipActiveCorrection() override { return std::exchange(correctionRunning, false); }
    bool isKeyDown(KeyCode keyCode) override { return keysDown.count(keyCode) > 0; }
    MicrophoneGuard blockRecordingForMicrophonePermissionIfNeeded() override { return microphone; }
    bool applyDefaultUserPromptForRecording() override { return true; }
    bool blockRecordingForMissingSelectedPromptCredentialIfNeeded() override { return credentialMissing; }
    std::vector<PromptOption> promptOptions() override { return options; }
    void applyPromptSelection(const PendingPromptSelection& selection, const RecordingHotkey& hotkey) override {
        applied.emplace_back(selection, hotkey.displayName());
    }
    bool checkPromptChosenDuringRecording(const PromptOption&, const std::string& label) override {
        checkedLabels.push_back(label);
        if (!chosenPromptCredentialMissing)
            return true;
        // cancelRecording takes the mutex itself; it is not held here, so the call does not
        // deadlock. The resulting cancel is counted in `cancels`.
        cancelRecording();
        return false;
    }
    void updatePromptLabel(const std::string& name) override { labels.push_back(name); }
    void pasteLastResult() override { ++pastes; }
    void postCombinedShortcut(const RecordingHotkey& hotkey) override {
        combinedShortcuts.push_back(hotkey.rawValue());
    }
    void logInfo(const std::string& line) override {
        std::lock_guard lock(mutex_);
        log_.push_back(line);
    }
    std::chrono::steady_clock::time_point now() override { return clock; }
    bool interceptHeldPaste(const InputEvent& event) override {
        // A paste is key code 9 with the Control flag set, regardless of any other flags. It is
        // held only while a restore is pending; otherwise the event is not intercepted.
        const bool paste = event.keyCode == 9 && (event.flags & KeyChord::kControl) != 0;
        if (!pasteRestorePending || !paste)
            return false;
        heldPastes.push_back(event);
        return true;
    }
    void cancelQueuedPaste() override { ++queuedPasteCancels; }
    // Locked because setRatingPossible and ratingCount touch the same fields from other threads.
    bool applyFeedbackKey(HistoryRating rating) override {
        std::lock_guard lock(mutex_);
        if (!ratingPossible)
            return false;
        ratings.push_back(rating);
        return true;
    }
    void setState(RecordingState next) {
        std::lock_guard lock(mutex_);
        state = next;
    }
    void setRatingPossible(bool possible) {
        std::lock_guard lock(mutex_);
        ratingPossible = possible;
    }
    size_t ratingCount() const {
        std::lock_guard lock(mutex_);
        return ratings.size();
    }
    bool hudUserInput(const InputEvent& event) override {
        // Every event is recorded, but only a left mouse down is reported as consumed, and only
        // when hudConsumesClicks is set.
        hudInputs.push_back(event);
        return hudConsumesClicks && event.type == InputEvent::Type::leftMouseDown;
    }
    bool isCapturingHotkey() override { return capturing; }

    std::vector<std::string> logLines() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int startCount() const {
        std::lock_guard lock(mutex_);
        return starts;
    }
    int stopCount() const {
        std::lock_guard lock(mutex_);
        return stops;
    }

private:
    // mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

} // namespace quillora::test
