// Switching between the hosted AI service and the user's own provider.
#include "account/student_account_coordinator.h"

#include "config/app_config_json.h"
#include "config/secret_access.h"
#include "credentials/core/quillora_error.h"

namespace quillora {
namespace {

// The title is stored with the student key in the credential store; the model name is written into
// the transcription settings.
constexpr const char* kStudentProviderTitle = "諾維教育訓練";
constexpr const char* kStudentTranscriptionModel = "norvale-transcribe-live";

} // namespace

// Uses the injected loader when one is set, else reads the settings from options_.paths with the
// default SecretAccess.
AppConfig StudentAccountCoordinator::loadLocalSettings() const {
    return options_.loadLocalSettings ? options_.loadLocalSettings()
                                      : AppConfig::loadLocalSettings(options_.paths, {}, SecretAccess{});
}

// With no canApply callback, applying is always allowed.
bool StudentAccountCoordinator::canApply() const {
    return !options_.canApply || options_.canApply();
}

// Saves the key only when it differs from the stored one (a missing stored key counts as
// different). Without `configure`, it reports just that change. Otherwise it writes the settings
// and returns true. If writing fails after a key change, the previous key is restored, or deleted
// when none existed, before rethrowing.
bool StudentAccountCoordinator::commitStudentProvider(const StudentAccountBootstrap& bootstrap, bool configure) {
    if (!options_.credentialStore)
        throw QuilloraError("無法儲存學員金鑰：沒有可用的金鑰儲存。");
    const CredentialStore& credentials = *options_.credentialStore;
    const auto previous = credentials.getSecret(kStudentCredentialName);
    const bool keyChanged = previous != bootstrap.apiKey;
    if (keyChanged)
        credentials.saveSecret(kStudentCredentialName, kStudentProviderTitle, bootstrap.apiKey);
    if (!configure)
        return keyChanged;
    try {
        applyStudentProvider(bootstrap);
    } catch (...) {
        // With an unchanged key there is nothing to undo.
        if (!keyChanged)
            throw;
        // The undo's own failure is the one to report.
        if (previous)
            credentials.saveSecret(kStudentCredentialName, kStudentProviderTitle, *previous);
        else
            credentials.deleteSecret(kStudentCredentialName);
        throw;
    }
    return true;
}

// Points all three sections at the bootstrap's apiBase and the student credential. The reasoning
// effort is cleared, so no setting left from another provider remains.
void StudentAccountCoordinator::applyStudentProvider(const StudentAccountBootstrap& bootstrap) {
    AppConfig config = loadLocalSettings();
    config.openAi.apiBase = bootstrap.apiBase;
    config.openAi.credentialName = kStudentCredentialName;
    config.transcription.engine = TranscriptionEngine::remote;
    config.transcription.apiBase = bootstrap.apiBase;
    config.transcription.credentialName = kStudentCredentialName;
    config.transcription.model = kStudentTranscriptionModel;
    config.transcription.realtime.enabled = true;
    config.aiPrompt.apiBase = bootstrap.apiBase;
    config.aiPrompt.credentialName = kStudentCredentialName;
    config.aiPrompt.model = bootstrap.aiPromptModel;
    config.aiPrompt.modelEffort.clear();
    config.write(options_.paths.localSettings);
}

// Replaces the three sections wholesale with the saved copy.
void StudentAccountCoordinator::restoreProvider(const AppConfig& settings) {
    AppConfig config = loadLocalSettings();
    config.openAi = settings.openAi;
    config.transcription = settings.transcription;
    config.aiPrompt = settings.aiPrompt;
    config.write(options_.paths.localSettings);
}

// Writes back exactly the eleven fields that applyStudentProvider sets and leaves every other
// field as loaded.
void StudentAccountCoordinator::restoreLocalProviderValues(const AppConfig& settings) {
    // The portable values of these sections may just have come from the cloud; only what the hosted provider
    // writes belongs to this computer alone.
    AppConfig config = loadLocalSettings();
    config.openAi.apiBase = settings.openAi.apiBase;
    config.openAi.credentialName = settings.openAi.credentialName;
    config.transcription.engine = settings.transcription.engine;
    config.transcription.apiBase = settings.transcription.apiBase;
    config.transcription.credentialName = settings.transcription.credentialName;
    config.transcription.model = settings.transcription.model;
    config.transcription.realtime.enabled = settings.transcription.realtime.enabled;
    config.aiPrompt.apiBase = settings.aiPrompt.apiBase;
    config.aiPrompt.credentialName = settings.aiPrompt.credentialName;
    config.aiPrompt.model = settings.aiPrompt.model;
    config.aiPrompt.modelEffort = settings.aiPrompt.modelEffort;
    config.write(options_.paths.localSettings);
}

// Ignored silently while an operation or a login is under way. The own-provider settings are saved
// only when the student provider is not already in use, so a second switch cannot overwrite them
// with hosted values.
void StudentAccountCoordinator::useStudentProvider() {
    if (operationRunning_ || pendingLogin_)
        return;
    if (!usesStudentProvider()) {
        try {
            state_.byok = encodeAppConfig(loadLocalSettings());
        } catch (const std::exception& error) {
            return publish(error.what());
        }
    }
    // pendingSetup is saved before the sync starts; if the save fails, the user sees the error and
    // no sync runs.
    state_.pendingSetup = true;
    try {
        saveState();
    } catch (const std::exception& error) {
        return publish(error.what());
    }
    synchronize(StudentSyncTrigger::explicitRequest, {});
}

// Restores the settings saved by useStudentProvider. onSettingsChanged and the success message
// follow only when the restore and the save both succeed.
void StudentAccountCoordinator::useBYOK() {
    if (operationRunning_ || pendingLogin_ || !canApply())
        return publish("關閉設定編輯視窗後可切換提供者。");
    if (!state_.byok)
        return publish("請在偏好設定選擇提供者並輸入自己的金鑰。");
    try {
        restoreProvider(decodeAppConfig(*state_.byok));
        state_.pendingSetup = false;
        saveState();
    } catch (const std::exception& error) {
        return publish(error.what());
    }
    if (options_.onSettingsChanged)
        options_.onSettingsChanged();
    publish("已切換回自己的提供者與金鑰；帳號同步持續運作。");
}

// Turning sync off discards any pending initial-sync choice; turning it on starts a sync at once,
// after a successful save.
void StudentAccountCoordinator::setSyncEnabled(bool enabled) {
    state_.syncEnabled = enabled;
    if (!enabled)
        clearInitialSync();
    try {
        saveState();
    } catch (const std::exception& error) {
        return publish(error.what());
    }
    publish(enabled ? "已開啟自動同步。" : "已關閉自動同步，本機設定保留。");
    if (enabled)
        synchronize(StudentSyncTrigger::explicitRequest, {});
}

} // namespace quillora
