#pragma once

#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "onboarding/onboarding_progress.h"
#include "onboarding/onboarding_provider_settings.h"
#include "os/login_item.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillora {

enum class InlineMessageTone { info, success, warning, error };

struct OnboardingFlowServices {
    QuilloraPaths paths;
    std::shared_ptr<QuilloraLogger> logger;
    std::function<AppConfig()> loadConfig;        // with the environment; throws on a bad file
    std::function<AppConfig()> loadLocalSettings; // the files alone; throws on a bad file
    std::function<OnboardingPermissionStatus()> permissions;
    std::shared_ptr<LoginItem> loginItem;
    std::function<void()> onSave; // after the assistant wrote the local settings
    std::function<void()> onComplete;
    std::function<void()> onRequestRelaunch;
    std::function<void()> onPermissionsReady;
};

// The first-run assistant's walk without its window: the step shown, the progress in memory and on disk, the
// inline message, and every move between steps. The window renders `currentStep()` and forwards the buttons.
class OnboardingFlow {
public:
    OnboardingFlow(OnboardingFlowServices services, OnboardingStep initialStep);

    OnboardingStep currentStep() const { return currentStep_; }
    const OnboardingProgress& progress() const { return progress_; }
    const std::optional<std::string>& inlineMessage() const { return inlineMessage_; }
    InlineMessageTone inlineMessageTone() const { return inlineMessageTone_; }
    void setInlineMessage(const std::optional<std::string>& text, InlineMessageTone tone);

    void advanceToNextRequiredStep();
    void goBack();
    void persistProgress();
    // True when the onboarding completed (marker written, progress deleted, `onComplete` called).
    bool finish();
    void relaunchApp();
    void saveLoginItemPreference(bool wanted);
    void skipLoginItem();
    void skipConnectionTest();
    // The trial page's pull-down: the local settings get the chosen recording hotkey unless it is the stored one or
    // it would fire the long recording too. Answers whether the settings were written.
    bool changeRecordingHotkey(const std::string& configValue);
    // The provider page's save: the composed settings are written and the walk moves to the connection test.
    // Answers whether the settings were written; a failure leaves the file as it was and says why.
    bool saveProviderSettings(const OnboardingProviderChoice& choice,
                              const std::function<std::optional<std::string>(const std::string&)>& resolveKey);
    // The connection test's outcome, whenever it arrives (also after the window closed): a success records
    // `succeeded` and moves to the trial; a failure keeps `notRun` and says which half failed.
    void connectionTestSucceeded(const std::string& transcript, const std::string& correction);
    void connectionTestFailed(std::exception_ptr failure);
    bool isTestingConnection() const { return isTestingConnection_; }
    // A permission row's button: its page, whatever page was shown.
    void showPermissionStep(OnboardingStep step);
    // The permission watch saw input monitoring become granted in this run.
    void noteInputMonitoringGranted() { inputMonitoringGrantedDuringSession_ = true; }
    // The window is closing, whichever way.
    void windowClosing();

    // The account sign-in from the provider page.
    void requestStudentAccountSetup() { studentAccountSetupRequested_ = true; }
    void setTestingConnection(bool testing) { isTestingConnection_ = testing; }
    bool allowsStudentAccountSetup() const;
    void studentAccountSettingsDidChange();

private:
    OnboardingFlowServices services_;
    OnboardingStep currentStep_;
    OnboardingProgress progress_;
    bool keepsProgressFile_ = false; // the progress file did not load: it is neither written nor removed
    std::optional<std::string> inlineMessage_;
    InlineMessageTone inlineMessageTone_ = InlineMessageTone::info;
    bool inputMonitoringGrantedDuringSession_ = false;
    bool relaunchStepShown_ = false;
    bool studentAccountSetupRequested_ = false;
    bool isTestingConnection_ = false;
};

} // namespace quillora
