#pragma once

#include "app/hotkey_controller.h"
#include "app/hud_tones.h"
#include "app/recording_coordinator_port.h"
#include "config/app_config.h"
#include "config/prompt_api_key_operation.h"
#include "config/quillora_logger.h"
#include "prompts/prompt_store.h"

#include <functional>
#include <memory>
#include <string>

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
        std::function<void()> rebuildMenu;
        std::function<void(const std::string& name, PromptAPIKeyOperation operation)> presentKeySetup;
        std::function<void(const std::string& displayName, const std::string& hotkeyLabel)> notifyPromptSelection;
    };

    explicit RuntimeHotkeyHost(Services services);

    std::optional<HotkeySettings> loadHotkeySettings() override;
    RecordingState coordinatorState() override;
    bool tryStartRecordingAndPlayTone() override;
    bool tryStopRecording() override;
    bool cancelRecording() override;
    bool cancelActiveOperation() override;
    bool skipActiveCorrection() override;
    bool isKeyDown(KeyCode keyCode) override;
    bool blockRecordingForMicrophonePermissionIfNeeded() override;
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

    void interruptRecording(const std::string& message) { services_.coordinator->interruptRecording(message); }

private:
    void muteIfStillRecording();
    void presentKeySetup(const std::string& name, PromptAPIKeyOperation operation);

    Services services_;
};

} // namespace quillora
