/*
 * Serves as the hotkey controller's host on top of a Services bundle, turning hotkey events into
 * recording-coordinator calls, prompt switches, key-setup dialogs and paste actions. Work that
 * should follow the current event is deferred through services_.post. The microphone probe runs on
 * a std::jthread that touches host members only through a posted callback. The host keeps the
 * cached microphone answer, a flag for a running check, a flag for a start waiting on that check,
 * the queued answer callbacks and a pending prompt rollback. Prompt changes go through
 * switchPrompt, and a missing credential leads to presentMissingPromptKeySetup, carrying the
 * prompt to return to.
 */
#include "app/hotkeys/runtime_hotkey_host.h"

#include "app/hotkeys/hotkey_flags.h"
#include "app/hotkeys/hotkey_start_guards.h"
#include "app/hotkeys/prompt_hotkeys.h"
#include "app/tray/status_presentation.h"
#include "prompts/prompt_credential_operations.h"
#include "util/text.h"

#include <algorithm>

namespace quillora {

RuntimeHotkeyHost::RuntimeHotkeyHost(Services services) : services_(std::move(services)) {}

RuntimeHotkeyHost::~RuntimeHotkeyHost() {
    // Waits for any check still running, since its thread holds this inside the callback it posts.
    if (microphoneCheck_.joinable()) microphoneCheck_.join();
}

std::optional<HotkeySettings> RuntimeHotkeyHost::loadHotkeySettings() {
    try {
        const AppConfig config = services_.loadConfig();
        // resultPaste stays empty when the setting is empty. Any exception from loading or parsing
        // gives no settings at all.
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
    // Read before the start attempt, because tryStartRecording changes the state.
    const bool wasTranscribing = coordinator.state() == RecordingState::transcribing;
    if (!wasTranscribing && services_.noteRecordingScreen) services_.noteRecordingScreen();
    if (!coordinator.tryStartRecording()) {
        // A refused start made while transcribing hides the HUD.
        if (wasTranscribing && services_.hideHud) services_.hideHud();
        return false;
    }
    // The tone first, then the mute, so the user hears that the recording runs.
    services_.post([this] {
        // Deferred, so the settings read and the tone happen after this call has returned. With a
        // tone, muting is posted back when it ends; without one, muting happens at once.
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

// The desktop grants the microphone to every program that reaches the sound server, so "granted" means: the
// server answers and offers an input. There is no prompt to answer: a start that comes before the first answer
// waits for it and goes on when it says a microphone is there.
MicrophoneGuard RuntimeHotkeyHost::blockRecordingForMicrophonePermissionIfNeeded() {
    // Without a checker, the microphone never blocks a start.
    if (!services_.checkMicrophone)
        return MicrophoneGuard::proceed;
    // No answer yet, so the start is marked as waiting. microphoneChecked later resumes it through
    // resumeAwaitingStart.
    if (!microphone_) {
        startAwaitsAnswer_ = true;
        checkMicrophoneInBackground();
        return MicrophoneGuard::awaitAnswer;
    }
    // A cached answer is used as it stands. Only the refusing path below asks again.
    if (*microphone_ == MicrophoneAccess::available)
        return MicrophoneGuard::proceed;
    // The log line is picked by the answer, and its raw value is appended.
    services_.logger->error((*microphone_ == MicrophoneAccess::noSoundServer
                                 ? "Recording hotkey blocked because no sound server (PulseAudio or PipeWire) "
                                   "answers. status="
                                 : "Recording hotkey blocked because Microphone permission is not granted. status=") +
                            std::string(rawValue(*microphone_)));
    if (services_.showMicrophoneGuidance)
        services_.showMicrophoneGuidance(*microphone_);
    // The user may start the server or plug a microphone in now; the next press goes by a fresh answer.
    checkMicrophoneInBackground();
    return MicrophoneGuard::refuse;
}

void RuntimeHotkeyHost::askMicrophone(std::function<void(MicrophoneAccess)> then) {
    // Answered at once when there is no checker (treated as available) or when an answer is
    // cached. Queued otherwise.
    if (!services_.checkMicrophone || microphone_) {
        if (then)
            then(microphone_.value_or(MicrophoneAccess::available));
        return;
    }
    // A null callback is not queued, but it still triggers a check.
    if (then)
        answerWaiters_.push_back(std::move(then));
    checkMicrophoneInBackground();
}

void RuntimeHotkeyHost::checkMicrophoneInBackground() {
    // Only one check runs at a time. The flag is cleared only in microphoneChecked, so every
    // request made meanwhile shares the running check's answer.
    if (checkingMicrophone_)
        return;
    checkingMicrophone_ = true;
    if (microphoneCheck_.joinable())
        microphoneCheck_.join(); // the last check has posted its answer already
    microphoneCheck_ = std::jthread([this, check = services_.checkMicrophone, post = services_.post] {
        // Starts as noSoundServer, so a check that throws counts as no sound server.
        MicrophoneAccess access = MicrophoneAccess::noSoundServer;
        try {
            access = check();
        } catch (const std::exception&) {
        }
        // The answer is copied into the posted call, which is the only place where host state
        // changes.
        post([this, access] { microphoneChecked(access); });
    });
}

void RuntimeHotkeyHost::microphoneChecked(MicrophoneAccess access) {
    // The flag is cleared first, so callbacks run below may start a new check.
    checkingMicrophone_ = false;
    microphone_ = access;
    // Waiters are moved out before they run, so the list cannot change while it is walked.
    const auto waiters = std::exchange(answerWaiters_, {});
    // The waiting start is handled before the waiters, and its flag is reset whatever the answer
    // is.
    if (std::exchange(startAwaitsAnswer_, false)) {
        if (access == MicrophoneAccess::available) {
            if (services_.rebuildMenu)
                services_.rebuildMenu();
            services_.logger->info("Sound server answered the recording start that waited for it. status=available");
        } else {
            services_.logger->error(access == MicrophoneAccess::noSoundServer
                                        ? "No sound server (PulseAudio or PipeWire) answered before recording could "
                                          "start."
                                        : "Microphone permission was denied before recording could start.");
            if (services_.showMicrophoneGuidance)
                services_.showMicrophoneGuidance(access);
        }
        if (services_.resumeAwaitingStart)
            services_.resumeAwaitingStart(access == MicrophoneAccess::available);
    }
    // Each queued callback gets the same answer.
    for (const auto& then : waiters)
        then(access);
}


bool RuntimeHotkeyHost::applyDefaultUserPromptForRecording() {
    std::string configuredDefault;
    try {
        configuredDefault = services_.loadConfig().input.defaultUserPrompt;
    } catch (const std::exception&) {
        // Unreadable settings let the start go on without a default switch.
        return true; // the controller only asks with readable settings
    }
    PromptGuardEffects effects;
    effects.logInfo = [this](const std::string& line) { services_.logger->info(line); };
    effects.logError = [this](const std::string& line) { services_.logger->error(line); };
    // Errors from the guard put the coordinator into its error state with the message.
    effects.showError = [this](const std::string& message) {
        services_.coordinator->transition(RecordingState::error, message);
    };
    effects.rebuildMenu = [this] {
        if (services_.rebuildMenu) services_.rebuildMenu();
    };
    effects.credentialsResolveOrOpenSetup = [this](const std::optional<PromptOption>& rollback) {
        return openPromptCredentialAssistantIfNeeded(rollback);
    };
    // The namespace qualifier reaches the free function, which this member's own name would
    // otherwise hide.
    return quillora::applyDefaultUserPromptForRecording(configuredDefault, *services_.prompts, effects);
}

bool RuntimeHotkeyHost::openPromptCredentialAssistantIfNeeded(const std::optional<PromptOption>& rollback) {
    std::optional<MissingPromptCredential> missing;
    try {
        // On a read error this path only logs and refuses, with no error state and no key setup.
        missing = missingSelectedPromptCredential(*services_.prompts, services_.credentialResolves);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("Failed to evaluate User prompt API key credential names. ") +
                                error.what());
        return false;
    }
    if (!missing) return true;
    // The setup is deferred, and it copies the name, operation and rollback because the locals end
    // here.
    services_.post([this, name = missing->name, operation = missing->operation, rollback] {
        presentMissingPromptKeySetup(name, operation, rollback);
    });
    return false;
}

// The sense is the reverse of openPromptCredentialAssistantIfNeeded: true here means the start is
// blocked.
bool RuntimeHotkeyHost::blockRecordingForMissingSelectedPromptCredentialIfNeeded() {
    std::optional<MissingPromptCredential> missing;
    try {
        missing = missingSelectedPromptCredential(*services_.prompts, services_.credentialResolves);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("Failed to evaluate selected User prompt API key credential names. ") +
                                error.what());
        // A read error is both logged and shown through the error state, and it blocks the start.
        services_.coordinator->transition(RecordingState::error, std::string(error.what()));
        return true;
    }
    if (!missing) return false;
    // No rollback is passed, because the selection has not changed.
    services_.post([this, name = missing->name, operation = missing->operation] {
        presentMissingPromptKeySetup(name, operation, std::nullopt);
    });
    return true;
}

void RuntimeHotkeyHost::presentMissingPromptKeySetup(const std::string& name,
                                                     std::optional<PromptAPIKeyOperation> operation,
                                                     const std::optional<PromptOption>& rollbackTo) {
    // Only a non-empty rollback overwrites, so an earlier way back survives later calls that bring
    // none.
    if (rollbackTo) pendingRollback_ = rollbackTo;
    // A missing operation is recomputed from the selected prompt's overrides, and falls back to
    // transcription when that read fails.
    if (!operation) {
        try {
            services_.prompts->ensureDefaults();
            operation = promptAPIKeyOperation(name, services_.prompts->loadSelectedUserPrompt().overrides);
        } catch (const std::exception&) {
            operation = PromptAPIKeyOperation::transcription;
        }
    }
    if (services_.presentKeySetup) services_.presentKeySetup(name, *operation);
}

bool RuntimeHotkeyHost::switchPrompt(const PromptOption& option, const std::string& failurePrefix,
                                     const std::string& doneLine) {
    try {
        // On failure the host logs with the given prefix and enters the error state. On success it
        // logs the done line and rebuilds the menu.
        services_.prompts->selectPrompt(option);
    } catch (const std::exception& error) {
        services_.logger->error(failurePrefix + error.what());
        services_.coordinator->transition(RecordingState::error, std::string(error.what()));
        return false;
    }
    services_.logger->info(doneLine + ", displayName=" + option.displayName + ", path=" + option.path.string());
    if (services_.rebuildMenu) services_.rebuildMenu();
    return true;
}

std::optional<PromptOption> RuntimeHotkeyHost::selectedPromptOption() {
    const auto options = promptOptions();
    const auto found = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.selected; });
    if (found == options.end()) return std::nullopt;
    return *found;
}

void RuntimeHotkeyHost::restorePromptSelection(const std::optional<PromptOption>& option, const std::string& source) {
    std::optional<PromptOption> target = option;
    // With no explicit target the main prompt is used. When there is no main prompt, nothing
    // happens.
    if (!target) {
        const auto options = promptOptions();
        const auto main = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.isDefault; });
        if (main == options.end()) return;
        target = *main;
    }
    // When the target is already selected there is no switch, no log and no label update.
    if (services_.prompts->selectedPromptPath() == target->path) return;
    if (!switchPrompt(*target, "還原使用者提示詞失敗。error=", "User prompt restored. source=" + source)) return;
    // The label changes only after a successful switch.
    updatePromptLabel(target->displayName);
}

bool RuntimeHotkeyHost::handleAPIKeyCredentialIssueIfNeeded(const std::string& message) {
    static constexpr std::string_view kMarker = "API key credential is not found:";
    // The explicit not-found marker takes precedence. An empty name after it falls through to the
    // authentication check.
    if (const auto at = message.find(kMarker); at != std::string::npos) {
        const std::string name = trimmed(message.substr(at + kMarker.size()));
        if (!name.empty()) {
            presentMissingPromptKeySetup(name, promptAPIKeyOperation(message), std::nullopt);
            return true;
        }
    }
    if (!isAPIKeyAuthenticationFailureMessage(message)) return false;
    const auto name = apiKeyCredentialNameForAuthenticationFailure(
        *services_.prompts, message, [this](const std::string& line) { services_.logger->error(line); });
    // With no clear credential, the message is left for the caller to handle.
    if (!name) return false;
    const std::string text = "Quillora 呼叫 AI 服務時收到認證失敗回應（" + *name +
                             "）。請在金鑰下拉選單中選取「管理金鑰...」以重新設定此金鑰的值。\n\n原始錯誤：" + message;
    // The operation named in the message is used when there is one; otherwise it is chosen by
    // testing the composed text.
    auto operation = promptAPIKeyOperation(message);
    if (!operation)
        operation = isPromptCorrectionFailureMessage(text) ? PromptAPIKeyOperation::aiPrompt
                                                           : PromptAPIKeyOperation::transcription;
    if (services_.showConnectionError)
        services_.showConnectionError(text, *operation == PromptAPIKeyOperation::aiPrompt);
    return true;
}

std::vector<PromptOption> RuntimeHotkeyHost::promptOptions() { return services_.prompts->promptOptions(); }

void RuntimeHotkeyHost::applyPromptSelection(const PendingPromptSelection& selection, const RecordingHotkey& hotkey) {
    // The choice is resolved against a fresh option list on every call.
    const auto option = promptOptionFor(promptOptions(), selection);
    if (!option) return;
    const std::string label = promptHotkeyLabel(hotkey, selection);
    // The way back is captured before the switch changes the selection.
    const auto rollback = selectedPromptOption();
    if (!switchPrompt(*option, "切換使用者提示詞失敗。error=", "User prompt switched. source=" + label)) return;
    // A selection whose key is missing is not announced; its key setup opens with the way back.
    if (!openPromptCredentialAssistantIfNeeded(rollback)) return;
    // The notification happens only after both the switch and the credential check have passed.
    if (services_.notifyPromptSelection) services_.notifyPromptSelection(option->displayName, label);
}

// Returns true when no credential is missing, and also after a read error, which puts the
// coordinator into its error state. Returns false when the recording is given up.
bool RuntimeHotkeyHost::checkPromptChosenDuringRecording(const PromptOption& option, const std::string& hotkeyLabel) {
    std::optional<std::string> missing;
    try {
        // The chosen option's credentials are checked, not the selected prompt's.
        missing = missingPromptAPIKeyCredentialName(*services_.prompts, option, services_.credentialResolves);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("Failed to evaluate User prompt API key credential names. ") +
                                error.what());
        services_.coordinator->transition(RecordingState::error, std::string(error.what()));
        return true;
    }
    if (!missing) return true;
    // Lands the user on the chosen prompt with its key setup open; the recording is given up.
    const auto rollback = selectedPromptOption();
    if (!switchPrompt(option, "切換使用者提示詞失敗。error=", "User prompt switched. source=" + hotkeyLabel)) {
        // The recording is cancelled even when the switch fails.
        services_.coordinator->cancelRecording();
        return false;
    }
    services_.coordinator->cancelRecording();
    // The operation is left empty, so presentMissingPromptKeySetup derives it from the newly
    // selected prompt.
    services_.post([this, name = *missing, rollback] { presentMissingPromptKeySetup(name, std::nullopt, rollback); });
    return false;
}

void RuntimeHotkeyHost::updatePromptLabel(const std::string& displayName) {
    if (services_.updatePromptLabel) services_.updatePromptLabel(displayName);
}

void RuntimeHotkeyHost::pasteLastResult() {
    services_.post([this] {
        // A missing provider is treated like no text, and text that is only whitespace is not
        // pasted.
        const auto text = services_.lastPasteableText ? services_.lastPasteableText() : std::nullopt;
        if (!text || trimmed(*text).empty()) return;
        try {
            // A missing factory is reported through the same warning path as a failed injection.
            if (!services_.inputFactory) throw std::runtime_error("text delivery is not available");
            const AppConfig config = services_.loadConfig();
            // Settings are read afresh for each paste. A default-constructed stop_token never
            // requests a stop.
            services_.inputFactory(config.input)->injectText(*text, std::stop_token());
        } catch (const std::exception& error) {
            services_.logger->warn(std::string("Result paste hotkey failed to inject last correction result. error=") +
                                   error.what());
        }
    });
}

void RuntimeHotkeyHost::postCombinedShortcut(const RecordingHotkey& hotkey) {
    if (!services_.poster) return;
    // A hotkey without a flag gives 0, so Return is posted with no modifiers.
    const uint64_t flags = recordingHotkeyFlag(hotkey).value_or(0);
    // After the grabs of the held hotkey are gone, so the keys reach the application in front. A key hotkey
    // (F18 and the like) cannot be held around a posted chord here: Return goes alone.
    services_.post([poster = services_.poster, flags] { poster->postChord({keycode::kReturn, flags}); });
}

bool RuntimeHotkeyHost::interceptHeldPaste(const InputEvent& event) {
    if (!services_.restores) return false;
    // While the restore needs events, every event is offered to it. Otherwise only grabbed paste
    // keys are offered.
    if (!services_.restores->needsEvents()) {
        // A paste key the paste grab took while its restore was ending is still the restore's to give on; a
        // result-paste chord on the same key came through the hotkeys' own grab and is ours.
        const bool pasteKey = event.keyCode == keycode::kV || event.keyCode == keycode::kHelp;
        if (!event.grabbed || !pasteKey) return false;
        const auto settings = loadHotkeySettings();
        // A grabbed key equal to the result-paste key is not taken. Unreadable settings leave the
        // key to the restore.
        if (settings && settings->resultPaste && settings->resultPaste->keyCode == event.keyCode) return false;
    }
    return services_.restores->interceptPasteEvent(event, std::nullopt);
}

void RuntimeHotkeyHost::cancelQueuedPaste() {
    if (services_.restores) services_.restores->cancelQueuedPaste();
}

bool RuntimeHotkeyHost::applyFeedbackKey(HistoryRating rating) {
    // Returns false when no handler is set.
    return services_.applyFeedbackKey && services_.applyFeedbackKey(rating);
}

bool RuntimeHotkeyHost::hudUserInput(const InputEvent& event) {
    return services_.hudUserInput && services_.hudUserInput(event);
}

// Without a capture service, the host never reports a capture in progress.
bool RuntimeHotkeyHost::isCapturingHotkey() { return services_.capture && services_.capture->isCapturing(); }

void RuntimeHotkeyHost::logInfo(const std::string& line) { services_.logger->info(line); }

// A monotonic clock, so wall-clock changes do not move it.
std::chrono::steady_clock::time_point RuntimeHotkeyHost::now() { return std::chrono::steady_clock::now(); }

} // namespace quillora
