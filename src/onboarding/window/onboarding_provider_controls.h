#pragma once

#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "onboarding/onboarding_provider_settings.h"
#include "preferences/window/api_key_popup.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;
class QWidget;

namespace quillora {

class AlertPresenter;
class CredentialManagerOpener;
class CredentialStore;
class OnboardingToggle;

// The provider page's controls: the provider and key pop-ups, the three fields and the advanced switch. They are
// built and filled from the local settings once per assistant window and keep the user's choices across pages.
// Main thread only.
class OnboardingProviderControls final : public QObject, public ApiKeyPopupOwner {
    Q_OBJECT
public:
    struct Services {
        QuilloraPaths paths;
        std::function<AppConfig()> loadLocalSettings;
        std::shared_ptr<const CredentialStore> credentials; // none: no key is offered
        std::shared_ptr<AlertPresenter> alerts;             // the key manager's questions
        std::function<void()> render;                       // the page shows other rows now
        std::function<void()> lowerWindow;                  // so the key manager comes in front
        std::function<void()> bringBackWindow;              // the key manager closed
    };

    explicit OnboardingProviderControls(Services services, QObject* parent = nullptr);
    ~OnboardingProviderControls() override;

    // Builds the controls and fills them from the local settings, the first time only.
    void buildIfNeeded();
    // The on-device item shows only while its model can be used or it is the selected preset.
    void refreshOnDeviceItem();
    // Takes the controls out of the page being replaced, so they outlive it.
    void park();

    // Which rows the page shows for the selected preset.
    bool showsKeyAndAdvancedRows() const;
    bool showsFieldRows() const;
    // The page as a save reads it; the fields also when their rows are collapsed.
    OnboardingProviderChoice choice() const;
    // Set when the key pop-up could not read the secret store, for the page's message.
    bool secretStoreUnavailable() const { return secretStoreUnavailable_; }

    void applyProviderPresetToControls(SetupProviderPreset preset);

    // ApiKeyPopupOwner
    QComboBox* apiKeyPopup() const override { return apiKeyPopup_; }
    std::optional<SetupProviderPreset> selectedPreset() const override;
    void populateAPIKeyPopup(const std::optional<std::string>& selectedName) override;
    std::string selectedCredentialName() const override;
    const std::optional<std::string>& lastValidCredentialName() const override { return lastValidCredentialName_; }
    void setLastValidCredentialName(std::optional<std::string> name) override {
        lastValidCredentialName_ = std::move(name);
    }

    QComboBox* providerPopup() const { return providerPopup_; }
    QLineEdit* apiBaseField() const { return apiBaseField_; }
    QLineEdit* transcriptionModelField() const { return transcriptionModelField_; }
    QLineEdit* aiPromptModelField() const { return aiPromptModelField_; }
    OnboardingToggle* advancedSettingsToggle() const { return advancedSettingsToggle_; }
    CredentialManagerOpener* credentialManagerOpener() const { return opener_; }

private:
    void populateProviderControls();
    void providerChanged();
    void apiKeyPopupChanged();
    void updateOnDeviceItem(std::optional<SetupProviderPreset> shown);

    Services services_;
    std::unique_ptr<QWidget> parking_; // holds the controls while no page shows them
    QComboBox* providerPopup_ = nullptr;
    QComboBox* apiKeyPopup_ = nullptr;
    QLineEdit* apiBaseField_ = nullptr;
    QLineEdit* transcriptionModelField_ = nullptr;
    QLineEdit* aiPromptModelField_ = nullptr;
    OnboardingToggle* advancedSettingsToggle_ = nullptr;
    CredentialManagerOpener* opener_ = nullptr;
    std::optional<std::string> lastValidCredentialName_;
    bool secretStoreUnavailable_ = false;
};

} // namespace quillora
