#pragma once

#include "app/audio_device_source.h"
#include "app/hotkeys/hotkey_capture.h"
#include "app/hotkeys/hotkey_controller.h"
#include "app/hud/hud_tones.h"
#include "app/recording_coordinator_port.h"
#include "config/app_config.h"
#include "config/prompt_api_key_operation.h"
#include "config/quillora_logger.h"
#include "os/key_poster.h"
#include "output/pasteboard_restore.h"
#include "output/text_input_service.h"
#include "prompts/prompt_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillora {

// The hotkeys over the running application: the coordinator, the prompt store, the start tone and the
// shell's windows. Main thread only; what it schedules goes through `post`.
class RuntimeHotkeyHost final : public HotkeyHost {
public:
    struct Services {
        std::shared_ptr<RecordingCoordinatorPort> coordinator;
        std::shared_ptr<PromptStore> prompts;
        std::shared_ptr<QuilloraLogger> logger;
        std::function<AppConfig()> loadConfig; // throws on a bad file
        std::function<bool(const std::string& name)> credentialResolves;
        std::shared_ptr<PromptTonePlayer> tones; // none: no tone, the mute follows at once
        // Runs a task later on the main thread.
        std::function<void(std::function<void()>)> post;
        // Optional shell hooks.
        std::function<void()> hideHud;
        // Before a start that does not replace a processing run: the HUD takes the screen the user works on.
        std::function<void()> noteRecordingScreen;
        std::function<void()> rebuildMenu;
        // Opens the selected prompt's key setup on the missing credential.
        std::function<void(const std::string& name, PromptAPIKeyOperation operation)> presentKeySetup;
        // Opens the selected prompt's editor and shows a connection error there.
        std::function<void(const std::string& text, bool focusAiCorrection)> showConnectionError;
        std::function<void(const std::string& displayName, const std::string& hotkeyLabel)> notifyPromptSelection;
        // The HUD: the prompt name while it is hidden or recording, rating keys, and user input.
        std::function<void(const std::string& displayName)> updatePromptLabel;
        std::function<bool(HistoryRating rating)> applyFeedbackKey;
        std::function<bool(const InputEvent& event)> hudUserInput;
        // The settings window's key recording; none: never capturing.
        std::shared_ptr<HotkeyCaptureMonitors> capture;
        // The pending clipboard restore of the text delivery; none without one.
        PendingPasteboardRestoreCoordinator* restores = nullptr;
        // What the result-paste chord pastes, and the text delivery for the configured input mode.
        std::function<std::optional<std::string>()> lastPasteableText;
        std::function<std::unique_ptr<SystemToolService>(const InputOptions&)> inputFactory;
        // Posts the hotkey+Return replay; none: nothing is replayed.
        KeyPoster* poster = nullptr;
        // Asks the sound server (may take a moment; run off the main thread); none: never blocks a start.
        std::function<MicrophoneAccess()> checkMicrophone;
        // Tells the user what keeps a recording from the microphone: no sound server, or no input source.
        std::function<void(MicrophoneAccess)> showMicrophoneGuidance;
        // Filled in by the hotkeys' owner: hands the sound server's first answer to a start that waited for it
        // (true: a microphone is there).
        std::function<void(bool available)> resumeAwaitingStart;
    };

    explicit RuntimeHotkeyHost(Services services);
    ~RuntimeHotkeyHost() override;

    // Asks the sound server in the background unless its answer is known or on its way (as soon as presses can
    // come, so the first one finds the answer). `then` runs on the main thread with the answer: at once when it
    // is known, else after any start that waited for it. Without `checkMicrophone` the answer is "available".
    void askMicrophone(std::function<void(MicrophoneAccess)> then = {});

    std::optional<HotkeySettings> loadHotkeySettings() override;
    RecordingState coordinatorState() override;
    bool tryStartRecordingAndPlayTone() override;
    bool tryStopRecording() override;
    bool cancelRecording() override;
    bool cancelActiveOperation() override;
    bool skipActiveCorrection() override;
    bool isKeyDown(KeyCode keyCode) override;
    MicrophoneGuard blockRecordingForMicrophonePermissionIfNeeded() override;
    bool applyDefaultUserPromptForRecording() override;
    bool blockRecordingForMissingSelectedPromptCredentialIfNeeded() override;
    std::vector<PromptOption> promptOptions() override;
    void applyPromptSelection(const PendingPromptSelection& selection, const RecordingHotkey& hotkey) override;
    bool checkPromptChosenDuringRecording(const PromptOption& option, const std::string& hotkeyLabel) override;
    void updatePromptLabel(const std::string& displayName) override;
    void pasteLastResult() override;
    void postCombinedShortcut(const RecordingHotkey& hotkey) override;
    void logInfo(const std::string& line) override;
    std::chrono::steady_clock::time_point now() override;
    bool interceptHeldPaste(const InputEvent& event) override;
    void cancelQueuedPaste() override;
    bool applyFeedbackKey(HistoryRating rating) override;
    bool hudUserInput(const InputEvent& event) override;
    bool isCapturingHotkey() override;

    void interruptRecording(const std::string& message) { services_.coordinator->interruptRecording(message); }

    // Makes the option (none: the main prompt) the selected prompt again, as when a key setup is abandoned.
    void restorePromptSelection(const std::optional<PromptOption>& option, const std::string& source);
    // The prompt to return to when the user abandons the key setup; the prompt editor takes it.
    const std::optional<PromptOption>& pendingRollbackPromptOption() const { return pendingRollback_; }
    std::optional<PromptOption> takePendingRollbackPromptOption() { return std::exchange(pendingRollback_, {}); }
    // A finished run's error that names a missing or rejected key opens that key's setup; true when handled.
    bool handleAPIKeyCredentialIssueIfNeeded(const std::string& message);
    // Opens the key setup; without an operation it is worked out from the selected prompt.
    void presentMissingPromptKeySetup(const std::string& name, std::optional<PromptAPIKeyOperation> operation,
                                      const std::optional<PromptOption>& rollbackTo);

private:
    void muteIfStillRecording();
    std::optional<PromptOption> selectedPromptOption();
    // True when every credential of the selected prompt resolves; otherwise its key setup opens after the event,
    // with the prompt to return to, and the answer is false.
    bool openPromptCredentialAssistantIfNeeded(const std::optional<PromptOption>& rollback);
    // Selects the option, logs `doneLine` with its name and path and rebuilds the menu; on failure logs
    // `failurePrefix` with the error, shows it as the coordinator's error and answers false.
    bool switchPrompt(const PromptOption& option, const std::string& failurePrefix, const std::string& doneLine);

    // Starts one check unless one runs.
    void checkMicrophoneInBackground();
    void microphoneChecked(MicrophoneAccess access);

    Services services_;
    std::optional<PromptOption> pendingRollback_;
    std::optional<MicrophoneAccess> microphone_; // none until the sound server first answered
    bool checkingMicrophone_ = false;
    bool startAwaitsAnswer_ = false; // a hotkey start waits for the first answer
    std::vector<std::function<void(MicrophoneAccess)>> answerWaiters_;
    std::jthread microphoneCheck_;
};

} // namespace quillora
