#pragma once

#include "app/alert_presenter.h"
#include "app/app_windows.h"

#include <memory>

namespace quillora {

// The windows whose own code is not in this build: each request shows a plain message saying so.
class PlaceholderWindows final : public AppWindows {
public:
    explicit PlaceholderWindows(std::shared_ptr<AlertPresenter> alerts);

    bool showPreferences() override;
    void showHistory() override;
    bool openSelectedPromptEditor(bool focusAiCorrection, bool showOpeningAlert) override;
    void showRuntimeConnectionError(const std::string& message, bool focusAiCorrection) override;
    void openConnectionTest() override;
    void openStudentAccount() override;
    bool showOnboarding(const std::string& step) override;
    void checkForUpdates() override;
    std::string dueOnboardingStep() override { return {}; }

    // The message shown for a window by its title.
    static std::string unavailableMessage(const std::string& windowTitle);

private:
    void tell(const std::string& windowTitle);
    std::shared_ptr<AlertPresenter> alerts_;
};

} // namespace quillora
