#pragma once

#include "app/app_windows.h"
#include "health/window/connection_test_window_opener.h"

#include <functional>
#include <memory>
#include <string>

namespace quillora {

// The windows the shell opens, each routed to the host the runtime built for it. A window whose host was not
// handed over (a runtime without a sound server has no connection test) is not opened. Main thread only.
class RuntimeWindows final : public AppWindows {
public:
    struct Preferences {
        std::function<bool()> show;
        std::function<bool()> visible;
        std::function<void()> audioDevicesChanged;
        std::function<void()> promptsChanged;
    };
    struct Onboarding {
        std::function<bool(const std::string&)> show;
        std::function<std::string()> due;
        std::function<OnboardingAccountView()> account;
        std::function<void()> accountChanged;
    };

    void setPreferencesWindow(Preferences preferences) { preferences_ = std::move(preferences); }
    void setHistoryWindow(std::function<void()> show) { showHistory_ = std::move(show); }
    // The runtime owns the panel (it must go before the clients its runs use).
    void setConnectionTest(std::weak_ptr<ConnectionTestWindowOpener> opener) { connectionTest_ = std::move(opener); }
    void setOnboardingWindow(Onboarding onboarding) { onboarding_ = std::move(onboarding); }

    bool showPreferences() override { return preferences_.show && preferences_.show(); }
    void showHistory() override {
        if (showHistory_)
            showHistory_();
    }
    void openConnectionTest() override {
        if (const auto opener = connectionTest_.lock())
            opener->open();
    }
    bool showOnboarding(const std::string& step) override { return onboarding_.show && onboarding_.show(step); }
    std::string dueOnboardingStep() override { return onboarding_.due ? onboarding_.due() : std::string(); }

    bool isPreferencesVisible() const override { return preferences_.visible && preferences_.visible(); }
    bool isConnectionTestVisible() const override {
        const auto opener = connectionTest_.lock();
        return opener && opener->isVisible();
    }
    OnboardingAccountView onboardingForAccount() const override {
        return onboarding_.account ? onboarding_.account() : OnboardingAccountView{};
    }
    void audioInputDevicesDidChange() override {
        if (preferences_.audioDevicesChanged)
            preferences_.audioDevicesChanged();
    }
    void promptEditorDidSave() override {
        if (preferences_.promptsChanged)
            preferences_.promptsChanged();
    }
    void studentAccountSettingsDidChange() override {
        if (onboarding_.accountChanged)
            onboarding_.accountChanged();
    }

private:
    Preferences preferences_;
    std::function<void()> showHistory_;
    std::weak_ptr<ConnectionTestWindowOpener> connectionTest_;
    Onboarding onboarding_;
};

} // namespace quillora
