/*
 * Serves the hotkey controller from the running application's services. Recording requests go to
 * the coordinator port, and prompt choices go to the prompt store, with credential checks that can
 * abandon a recording and open key setup. Failures are logged and shown by moving the coordinator
 * to the error state with the message. Deferred work such as the tone, the mute and key setup is
 * queued through `post`, so it runs after the current hotkey handling has returned. Several
 * HotkeyHost entries give fixed answers on this desktop.
 */
#include "app/runtime_hotkey_host.h"

#include "app/hotkey_start_guards.h"
#include "app/prompt_hotkeys.h"

namespace quillora {

RuntimeHotkeyHost::RuntimeHotkeyHost(Services services) : services_(std::move(services)) {}

std::optional<HotkeySettings> RuntimeHotkeyHost::loadHotkeySettings() {
    // Any exception, whether from reading the config or from parsing the paste hotkey, yields
    // nullopt, so the controller never gets partial settings. An empty paste hotkey string leaves
    // resultPaste unset.
    try {
        const AppConfig config = services_.loadConfig();
        HotkeySettings settings{config.input.recordingHotkey, config.input.longRecordingHotkey, std::nullopt};
        if (!config.input.resultPasteHotkey.empty())
            settings.resultPaste = parseLongRecordingHotkey(config.input.resultPasteHotkey);
        return settings;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RecordingState RuntimeHotkeyHost::coordinatorState() { return services_.coordinator->state(); }

bool RuntimeHotkeyHost::tryStartRecordingAndPlayTone() {
    auto& coordinator = *services_.coordinator;
    // The state is read before the start attempt. A press refused during transcription hides the
    // HUD, while a refusal in any other state leaves the HUD as it is.
    const bool wasTranscribing = coordinator.state() == RecordingState::transcribing;
    if (!coordinator.tryStartRecording()) {
        if (wasTranscribing && services_.hideHud) services_.hideHud();
        return false;
    }
    // The tone first, then the mute, so the user hears that the recording runs.
    services_.post([this] {
        if (services_.tones && shouldPlayStartTone(services_.loadConfig, *services_.prompts))
            // The tone ends on its own thread; only the copied `post` is touched there.
            services_.tones->playStart(
                [post = services_.post, this] { post([this] { muteIfStillRecording(); }); });
        else
            muteIfStillRecording();
    });
    return true;
}

void RuntimeHotkeyHost::muteIfStillRecording() {
    // A recording stopped or cancelled during the tone is not muted afterwards.
    if (services_.coordinator->state() == RecordingState::recording)
        services_.coordinator->beginDefaultOutputMuteIfRecording();
}

bool RuntimeHotkeyHost::tryStopRecording() { return services_.coordinator->tryStopRecording(); }

bool RuntimeHotkeyHost::cancelRecording() { return services_.coordinator->cancelRecording(); }

bool RuntimeHotkeyHost::cancelActiveOperation() { return services_.coordinator->cancelActiveOperation(); }

bool RuntimeHotkeyHost::skipActiveCorrection() { return services_.coordinator->skipActiveCorrection(); }

// The key observer reports every release it sees; nothing else of the session can be asked more reliably.
bool RuntimeHotkeyHost::isKeyDown(KeyCode) { return true; }

// The desktop grants the microphone to every program; a missing device fails the capture start instead.
bool RuntimeHotkeyHost::blockRecordingForMicrophonePermissionIfNeeded() { return false; }

bool RuntimeHotkeyHost::applyDefaultUserPromptForRecording() {
    std::string configuredDefault;
    try {
        // Only the configured default is read here; everything else comes from the shared prompt
        // guard.
        configuredDefault = services_.loadConfig().input.defaultUserPrompt;
    } catch (const std::exception&) {
        return true; // the controller only asks with readable settings
    }
    PromptGuardEffects effects;
    effects.logInfo = [this](const std::string& line) { services_.logger->info(line); };
    effects.logError = [this](const std::string& line) { services_.logger->error(line); };
    effects.showError = [this](const std::string& message) {
        // Errors from the guard reach the user as the coordinator's error state carrying the
        // message.
        services_.coordinator->transition(RecordingState::error, message);
    };
    effects.rebuildMenu = [this] {
        if (services_.rebuildMenu) services_.rebuildMenu();
    };
    // The option argument is ignored; the check reads whichever prompt is selected in the store
    // when it is called. The negation turns "block" into "credentials resolve".
    effects.credentialsResolveOrOpenSetup = [this](const std::optional<PromptOption>&) {
        return !blockRecordingForMissingSelectedPromptCredentialIfNeeded();
    };
    return quillora::applyDefaultUserPromptForRecording(configuredDefault, *services_.prompts, effects);
}

bool RuntimeHotkeyHost::blockRecordingForMissingSelectedPromptCredentialIfNeeded() {
    std::optional<MissingPromptCredential> missing;
    try {
        // Returns true to block the recording. An evaluation failure blocks it and also puts the
        // coordinator in the error state.
        missing = missingSelectedPromptCredential(*services_.prompts, services_.credentialResolves);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("Failed to evaluate selected User prompt API key credential names. ") +
                                error.what());
        services_.coordinator->transition(RecordingState::error, std::string(error.what()));
        return true;
    }
    if (!missing) return false;
    // The name and operation are copied into the task because `missing` is gone by the time it
    // runs.
    services_.post([this, name = missing->name, operation = missing->operation] { presentKeySetup(name, operation); });
    return true;
}

void RuntimeHotkeyHost::presentKeySetup(const std::string& name, PromptAPIKeyOperation operation) {
    if (services_.presentKeySetup) services_.presentKeySetup(name, operation);
}

std::vector<PromptOption> RuntimeHotkeyHost::promptOptions() { return services_.prompts->promptOptions(); }

void RuntimeHotkeyHost::applyPromptSelection(const PendingPromptSelection& selection, const RecordingHotkey& hotkey) {
    // An unknown selection does nothing, not even a notification.
    const auto option = promptOptionFor(promptOptions(), selection);
    if (!option) return;
    const std::string label = promptHotkeyLabel(hotkey, selection);
    // Re-choosing the selected prompt skips the switch, the log and the menu rebuild, but it still
    // notifies below.
    if (option->path != services_.prompts->selectedPromptPath()) {
        try {
            services_.prompts->selectPrompt(*option);
        } catch (const std::exception& error) {
            services_.logger->error(std::string("切換使用者提示詞失敗。error=") + error.what());
            services_.coordinator->transition(RecordingState::error, std::string(error.what()));
            // After a failed switch no notification is sent.
            return;
        }
        services_.logger->info("User prompt switched. source=" + label + ", displayName=" + option->displayName +
                               ", path=" + option->path.string());
        if (services_.rebuildMenu) services_.rebuildMenu();
    }
    if (services_.notifyPromptSelection) services_.notifyPromptSelection(option->displayName, label);
}

bool RuntimeHotkeyHost::checkPromptChosenDuringRecording(const PromptOption& option, const std::string& hotkeyLabel) {
    std::optional<std::string> missing;
    try {
        // Returns true to let the recording go on. On a missing credential the chosen prompt is
        // selected anyway, the recording is cancelled and key setup is queued, so the answer is
        // false.
        missing = missingPromptAPIKeyCredentialName(*services_.prompts, option, services_.credentialResolves);
    } catch (const std::exception& error) {
        // An unreadable prompt is reported when it is applied; the recording goes on.
        services_.logger->error(std::string("Failed to evaluate selected User prompt API key credential names. ") +
                                error.what());
        return true;
    }
    if (!missing) return true;
    // Lands the user on the chosen prompt with its key setup open; the recording is given up.
    try {
        services_.prompts->selectPrompt(option);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("切換使用者提示詞失敗。error=") + error.what());
        services_.coordinator->transition(RecordingState::error, std::string(error.what()));
        // The recording is given up even though the switch failed.
        services_.coordinator->cancelRecording();
        return false;
    }
    services_.logger->info("User prompt switched. source=" + hotkeyLabel + ", displayName=" + option.displayName +
                           ", path=" + option.path.string());
    if (services_.rebuildMenu) services_.rebuildMenu();
    services_.coordinator->cancelRecording();
    // Finds which operation the missing name serves in the newly selected prompt by treating only
    // `name` as unresolved. The fallback is transcription if the lookup throws or finds a
    // different unresolved name first. For example, with "A" missing but an earlier unresolved "B"
    // in the prompt, `current` names "B", so transcription is used.
    services_.post([this, name = *missing] {
        std::optional<MissingPromptCredential> current;
        try {
            // The by-reference captures are used only during this synchronous call.
            current = missingSelectedPromptCredential(*services_.prompts, [&](const std::string& candidate) {
                return candidate != name && services_.credentialResolves(candidate);
            });
        } catch (const std::exception&) {
        }
        presentKeySetup(name, current && current->name == name ? current->operation
                                                               : PromptAPIKeyOperation::transcription);
    });
    return false;
}

// The HUD shows the prompt name once it exists; the menu already marks the selection.
void RuntimeHotkeyHost::updatePromptLabel(const std::string&) {}

void RuntimeHotkeyHost::pasteLastResult() {
    services_.logger->warn("Result paste hotkey pressed, but pasting the last result is not available yet.");
}

void RuntimeHotkeyHost::postCombinedShortcut(const RecordingHotkey&) {}

void RuntimeHotkeyHost::logInfo(const std::string& line) { services_.logger->info(line); }

// A monotonic clock, so a change to the system time cannot move it backwards.
std::chrono::steady_clock::time_point RuntimeHotkeyHost::now() { return std::chrono::steady_clock::now(); }

} // namespace quillora
