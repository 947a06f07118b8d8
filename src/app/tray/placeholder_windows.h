#pragma once

#include "app/alert_presenter.h"
#include "app/app_windows.h"
#include "config/app_config.h"
#include "health/window/connection_test_window_opener.h"

#include <functional>
#include <optional>

#include <memory>

namespace quillora {

// The windows whose own code is not in this build: each request shows a plain message saying so. The health
// check panel is real once the runtime hands it over.
class PlaceholderWindows final : public AppWindows {
public:
    // `input` gives the configured hotkeys, named in the stand-ins of the windows that show them; none: not named.
    explicit PlaceholderWindows(std::shared_ptr<AlertPresenter> alerts,
                                std::function<std::optional<InputOptions>()> input = {});

    bool showPreferences() override;
    void showHistory() override;
    bool openSelectedPromptEditor(bool focusAiCorrection, bool showOpeningAlert) override;
    void showRuntimeConnectionError(const std::string& message, bool focusAiCorrection) override;
    void openMissingKeySetup(const std::string& credentialName, bool aiCorrection) override;
    void openConnectionTest() override;
    bool showOnboarding(const std::string& step) override;
    std::string dueOnboardingStep() override { return dueOnboarding_ ? dueOnboarding_() : std::string(); }
    OnboardingAccountView onboardingForAccount() const override {
        return onboardingAccount_ ? onboardingAccount_() : OnboardingAccountView{};
    }
    void studentAccountSettingsDidChange() override {
        if (onboardingAccountChanged_) onboardingAccountChanged_();
    }
    // The first-run assistant; without it the menu's request gets the stand-in message.
    void setOnboardingWindow(std::function<bool(const std::string&)> show, std::function<std::string()> due,
                             std::function<OnboardingAccountView()> account, std::function<void()> accountChanged) {
        showOnboarding_ = std::move(show);
        dueOnboarding_ = std::move(due);
        onboardingAccount_ = std::move(account);
        onboardingAccountChanged_ = std::move(accountChanged);
    }
    bool isConnectionTestVisible() const override;
    bool isPreferencesVisible() const override { return preferencesVisible_ && preferencesVisible_(); }
    void audioInputDevicesDidChange() override {
        if (audioDevicesChanged_)
            audioDevicesChanged_();
    }
    void promptEditorDidSave() override {
        if (promptsChanged_)
            promptsChanged_();
    }

    // The health check panel; the runtime owns it (it must go before the clients its runs use).
    void setConnectionTest(std::weak_ptr<ConnectionTestWindowOpener> opener) { connectionTest_ = std::move(opener); }

    // Opens the history window, which this build has; without it the request is ignored.
    void setHistoryWindow(std::function<void()> show) { showHistory_ = std::move(show); }

    // The preferences window, and the credential manager for a missing key until the prompt editor exists.
    void setPreferencesWindow(std::function<bool()> show, std::function<bool()> visible,
                              std::function<void(const std::string&)> keySetup,
                              std::function<void()> audioDevicesChanged = {},
                              std::function<void()> promptsChanged = {}) {
        audioDevicesChanged_ = std::move(audioDevicesChanged);
        promptsChanged_ = std::move(promptsChanged);
        showPreferences_ = std::move(show);
        preferencesVisible_ = std::move(visible);
        keySetup_ = std::move(keySetup);
    }

    // The message shown for a window by its title.
    static std::string unavailableMessage(const std::string& windowTitle);

private:
    void tell(const std::string& windowTitle, const std::string& more = {});
    std::string hotkeysText();
    std::shared_ptr<AlertPresenter> alerts_;
    std::function<std::optional<InputOptions>()> input_;
    std::function<void()> showHistory_;
    std::function<bool()> showPreferences_;
    std::function<bool()> preferencesVisible_;
    std::function<void(const std::string&)> keySetup_;
    std::function<void()> audioDevicesChanged_;
    std::function<void()> promptsChanged_;
    std::function<bool(const std::string&)> showOnboarding_;
    std::function<std::string()> dueOnboarding_;
    std::function<OnboardingAccountView()> onboardingAccount_;
    std::function<void()> onboardingAccountChanged_;
    std::weak_ptr<ConnectionTestWindowOpener> connectionTest_;
};

} // namespace quillora
