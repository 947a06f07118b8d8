/*
 * Implements the onboarding walk as a state machine. Each button handler updates the in-memory
 * progress and the current step, and most then write the progress file through persistProgress.
 * Steps come from resolveOnboardingStep, which weighs the progress, the completion marker, the
 * live permissions and the missing settings. A relaunch step is inserted once after input
 * monitoring is granted. Failures to load or write settings are caught and shown as an error
 * inline message, and the file is written only before completion and only if it loaded cleanly at
 * construction.
 */
#include "onboarding/onboarding_flow.h"

#include "account/student_account_coordinator.h"
#include "config/hotkey_fn_notice.h"
#include "credentials/core/redacted_error_text.h"
#include "health/connection_test_error.h"
#include "health/missing_required_settings.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace quillora {

namespace {

// An empty optional is not a permission step, so a resolved "nothing due" counts as past the
// permissions.
bool isPermissionStep(std::optional<OnboardingStep> step) {
    return step == OnboardingStep::microphone || step == OnboardingStep::accessibility ||
           step == OnboardingStep::inputMonitoring;
}

} // namespace

OnboardingFlow::OnboardingFlow(OnboardingFlowServices services, OnboardingStep initialStep)
    : services_(std::move(services)), currentStep_(initialStep) {
    auto load = readOnboardingProgress(services_.paths);
    progress_ = load.progress.value_or(OnboardingProgress{});
    // A file that does not load is the user's to look at: this run keeps its progress in memory only.
    keepsProgressFile_ = load.problem.has_value();
    if (keepsProgressFile_ && services_.logger)
        services_.logger->warn("Onboarding progress is kept in memory only; " +
                               onboardingProgressFile(services_.paths).string() + " is left as it is (" +
                               *load.problem + ").");
}

void OnboardingFlow::setInlineMessage(const std::optional<std::string>& text, InlineMessageTone tone) {
    // Null or whitespace-only text clears the message; the tone is stored either way.
    const auto clean = text ? trimmed(*text) : std::string();
    inlineMessage_ = clean.empty() ? std::nullopt : std::optional<std::string>(clean);
    inlineMessageTone_ = tone;
}

void OnboardingFlow::advanceToNextRequiredStep() {
    // Marking welcome as seen before resolving is what lets resolveOnboardingStep move past the
    // welcome page.
    if (currentStep_ == OnboardingStep::welcome)
        progress_.welcomeSeen = true;
    AppConfig config;
    try {
        config = services_.loadConfig();
    } catch (const std::exception& error) {
        // The step and the file stay as they were; only welcomeSeen may already have changed in
        // memory.
        setInlineMessage(std::string("流程狀態更新失敗：") + error.what(), InlineMessageTone::error);
        return;
    }
    const auto resolved = resolveOnboardingStep(progress_, services_.paths.hasCompletedOnboarding(),
                                                services_.permissions(), missingRequiredSettings(config));
    // When nothing is due (completed, all granted, nothing missing), the walk lands on the trial
    // page.
    auto next = resolved.value_or(OnboardingStep::tryRecording);
    // Once per run, right after the last missing permission: input monitoring applies to a new process.
    if (inputMonitoringGrantedDuringSession_ && !relaunchStepShown_ && currentStep_ != OnboardingStep::relaunch &&
        !isPermissionStep(resolved)) {
        relaunchStepShown_ = true;
        next = OnboardingStep::relaunch;
    }
    currentStep_ = next;
    persistProgress();
}

void OnboardingFlow::goBack() {
    // previousStep gives no target only on welcome, where going back does nothing.
    auto target = previousStep(currentStep_);
    if (!target)
        return;
    setInlineMessage(std::nullopt, InlineMessageTone::info);
    // A permission target is replaced by the first permission still missing, in the order
    // microphone, accessibility, input monitoring; with all granted it falls back to microphone.
    // For example, going back from providerSettings with the microphone granted and accessibility
    // not shows accessibility.
    if (isPermissionStep(target)) {
        const auto now = services_.permissions();
        target = !now.microphoneAuthorized     ? OnboardingStep::microphone
                 : !now.accessibilityTrusted   ? OnboardingStep::accessibility
                 : !now.inputMonitoringGranted ? OnboardingStep::inputMonitoring
                                               : OnboardingStep::microphone;
    }
    // goBack does not persist; the next advance or the window closing does.
    currentStep_ = *target;
}

void OnboardingFlow::persistProgress() {
    // A repair run after completion leaves no progress behind.
    if (services_.paths.hasCompletedOnboarding() || keepsProgressFile_)
        return;
    // lastStep is refreshed from the current step on every save, in its raw string form.
    progress_.lastStep = std::string(rawValue(currentStep_));
    try {
        saveOnboardingProgress(services_.paths, progress_);
    } catch (const std::exception& error) {
        services_.logger->error(std::string("Failed to persist onboarding progress. ") + error.what());
    }
}

// Rechecks everything live instead of trusting the progress. The first missing permission, or
// providerSettings when settings are missing, becomes the current step, and finish answers false
// without a message.
bool OnboardingFlow::finish() {
    AppConfig config;
    try {
        config = services_.loadConfig();
    } catch (const std::exception& error) {
        setInlineMessage(std::string("完成初始設定失敗：") + error.what(), InlineMessageTone::error);
        return false;
    }
    const auto now = services_.permissions();
    const auto missing = missingRequiredSettings(config);
    const std::optional<OnboardingStep> blocking = !now.microphoneAuthorized     ? OnboardingStep::microphone
                                                   : !now.accessibilityTrusted   ? OnboardingStep::accessibility
                                                   : !now.inputMonitoringGranted ? OnboardingStep::inputMonitoring
                                                   : !missing.empty()            ? OnboardingStep::providerSettings
                                                                                 : std::optional<OnboardingStep>();
    if (blocking) {
        currentStep_ = *blocking;
        return false;
    }
    try {
        // The marker is written before the progress is removed, so a failed write keeps the
        // progress file and onComplete is not called.
        writeFileAtomically(services_.paths.setupReminderMarker, kSetupReminderMarkerText);
    } catch (const std::exception& error) {
        setInlineMessage(std::string("完成初始設定失敗：") + error.what(), InlineMessageTone::error);
        return false;
    }
    // A progress file that did not load is left untouched here as well.
    if (!keepsProgressFile_)
        clearOnboardingProgress(services_.paths);
    if (services_.onComplete)
        services_.onComplete();
    return true;
}

void OnboardingFlow::relaunchApp() {
    // Progress is saved before the relaunch is requested, so the next process finds this run's
    // record.
    persistProgress();
    services_.logger->info("Onboarding requested app relaunch to apply Input Monitoring permission. step=" +
                           std::string(rawValue(currentStep_)));
    if (services_.onRequestRelaunch)
        services_.onRequestRelaunch();
}

void OnboardingFlow::saveLoginItemPreference(bool wanted) {
    // The login item is changed only when it exists and differs from the wish. A failure shows a
    // message and keeps the walk on this page without marking it handled.
    if (services_.loginItem && services_.loginItem->isEnabled() != wanted) {
        try {
            services_.loginItem->setEnabled(wanted);
        } catch (const std::exception& error) {
            setInlineMessage(std::string("登入時啟動設定失敗：") + error.what(), InlineMessageTone::error);
            return;
        }
    }
    progress_.loginItemHandled = true;
    advanceToNextRequiredStep();
}

void OnboardingFlow::skipLoginItem() {
    progress_.loginItemHandled = true;
    advanceToNextRequiredStep();
}

// Goes straight to the trial page without resolving. Recording skipped also makes a later resume
// land on tryRecording.
void OnboardingFlow::skipConnectionTest() {
    progress_.connectionTestStatus = OnboardingConnectionTestStatus::skipped;
    currentStep_ = OnboardingStep::tryRecording;
    persistProgress();
    setInlineMessage("已略過連線測試。之後可在系統匣的偏好設定重新執行。", InlineMessageTone::warning);
}

bool OnboardingFlow::changeRecordingHotkey(const std::string& configValue) {
    // An unparseable value answers false and sets no message.
    const auto chosen = parseRecordingHotkey(configValue);
    if (!chosen)
        return false;
    AppConfig local;
    try {
        // loadLocalSettings reads the files alone, so what is written back is the files' content
        // with the one hotkey changed.
        local = services_.loadLocalSettings();
    } catch (const std::exception& error) {
        setInlineMessage(std::string("變更快捷鍵失敗：") + error.what(), InlineMessageTone::error);
        return false;
    }
    // Choosing the stored hotkey is a no-op that answers false, with no message.
    if (*chosen == local.input.recordingHotkey)
        return false;
    const auto& longRecording = local.input.longRecordingHotkey;
    // The conflict counts only when the long-recording chord has no modifier and the same key
    // code, for example both being a bare F13. A long-recording chord with Shift on the same key
    // is allowed.
    const bool bare = !longRecording.command && !longRecording.control && !longRecording.option &&
                      !longRecording.shift && !longRecording.function;
    if (bare && longRecording.keyCode == chosen->keyCode()) {
        setInlineMessage(chosen->displayName() + " 與長錄音快捷鍵 " + chordDisplayName(longRecording) +
                             " 衝突，請改選其他按鍵。",
                         InlineMessageTone::warning);
        return false;
    }
    local.input.recordingHotkey = *chosen;
    try {
        local.write(services_.paths.localSettings);
    } catch (const std::exception& error) {
        setInlineMessage(std::string("變更快捷鍵失敗：") + error.what(), InlineMessageTone::error);
        return false;
    }
    // onSave runs only after a successful write.
    if (services_.onSave)
        services_.onSave();
    setInlineMessage("錄音快捷鍵已改為 " + chosen->displayName() + "。", InlineMessageTone::success);
    return true;
}

bool OnboardingFlow::saveProviderSettings(
    const OnboardingProviderChoice& choice,
    const std::function<std::optional<std::string>(const std::string&)>& resolveKey) {
    try {
        // Composing and writing share one try, so a throw from either, including any thrown while
        // composing, leaves progress and step unchanged.
        const auto next = composeOnboardingProviderSettings(services_.loadLocalSettings(), choice, resolveKey);
        next.write(services_.paths.localSettings);
    } catch (const std::exception& error) {
        setInlineMessage(std::string("儲存設定失敗：") + error.what(), InlineMessageTone::error);
        return false;
    }
    if (services_.onSave)
        services_.onSave();
    // New settings invalidate an earlier test result, so the status returns to notRun and the walk
    // moves to the test.
    progress_.connectionTestStatus = OnboardingConnectionTestStatus::notRun;
    currentStep_ = OnboardingStep::connectionTest;
    persistProgress();
    return true;
}

void OnboardingFlow::connectionTestSucceeded(const std::string& transcript, const std::string& correction) {
    // These can arrive after the window closed; the flag, progress and file are still updated.
    isTestingConnection_ = false;
    progress_.connectionTestStatus = OnboardingConnectionTestStatus::succeeded;
    setInlineMessage("連線測試成功。轉錄：" + transcript + "；整理：" + correction, InlineMessageTone::success);
    currentStep_ = OnboardingStep::tryRecording;
    persistProgress();
}

void OnboardingFlow::connectionTestFailed(std::exception_ptr failure) {
    isTestingConnection_ = false;
    // The test ran with the saved settings' keys; a service may echo the one it refused in its reply.
    std::vector<std::string> keys;
    try {
        // The saved configuration's API keys are the strings redacted from the error text below.
        keys = services_.loadConfig().apiKeys();
    } catch (const std::exception&) {
        // Settings that no longer load gave the test no key to echo either.
    }
    try {
        // Rethrowing serves only to dispatch on the error's type. Neither the status nor the step
        // changes, so the walk stays on the test page.
        std::rethrow_exception(failure);
    } catch (const ConnectionTestError& error) {
        services_.logger->error("Onboarding connection test failed. " + redactingSecrets(error.what(), keys));
        // A ConnectionTestError shows the user only a stage message and sends its redacted detail
        // to the log; other errors show the redacted detail itself.
        setInlineMessage(error.stage() == ConnectionTestError::Stage::transcriptionFailed
                             ? "轉錄測試失敗，請確認供應商、模型與 API 金鑰。"
                             : "AI 整理測試失敗，請確認整理模型與 API 金鑰。",
                         InlineMessageTone::error);
    } catch (const std::exception& error) {
        const auto detail = redactingSecrets(error.what(), keys);
        services_.logger->error("Onboarding connection test failed. " + detail);
        setInlineMessage("連線測試失敗：" + detail, InlineMessageTone::error);
    }
}

void OnboardingFlow::showPermissionStep(OnboardingStep step) {
    // Steps that are not permission pages are ignored.
    if (isPermissionStep(step))
        currentStep_ = step;
}

void OnboardingFlow::windowClosing() {
    persistProgress();
    // onPermissionsReady runs on every close, after the progress was saved.
    if (services_.onPermissionsReady)
        services_.onPermissionsReady();
}

bool OnboardingFlow::allowsStudentAccountSetup() const {
    // The student sign-in is honoured only while it is requested, on the provider page, and while
    // no test is running.
    return studentAccountSetupRequested_ && currentStep_ == OnboardingStep::providerSettings && !isTestingConnection_;
}

void OnboardingFlow::studentAccountSettingsDidChange() {
    if (!allowsStudentAccountSetup())
        return;
    AppConfig local;
    try {
        // Settings that fail to load leave the request pending, with no message.
        local = services_.loadLocalSettings();
    } catch (const std::exception&) {
        return;
    }
    // Only a change that leaves the student credential selected completes the setup; other
    // settings changes keep the request pending.
    if (local.openAi.credentialName != StudentAccountCoordinator::kStudentCredentialName)
        return;
    // The request is consumed once, so later settings changes do not move the walk again.
    studentAccountSetupRequested_ = false;
    progress_.connectionTestStatus = OnboardingConnectionTestStatus::notRun;
    currentStep_ = OnboardingStep::connectionTest;
    persistProgress();
    setInlineMessage("已自動設定學員 AI 服務與金鑰，可直接測試連線。", InlineMessageTone::success);
}

} // namespace quillora
