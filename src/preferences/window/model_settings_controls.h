#pragma once

#include "ai/ondevice/apple_speech_analyzer_readiness.h"
#include "ai/ondevice/apple_speech_analyzer_runtime.h"
#include "config/transcription_engine.h"
#include "preferences/model/setup_provider_preset.h"
#include "preferences/window/api_key_popup.h"
#include "preferences/window/background_runs.h"

#include <QComboBox>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStandardItemModel;

namespace quillora {

class BusyIndicator;
class CredentialStore;
class VerticallyCenteredLabel;

// A combo box that reports its list closing, so a choice is read once the text shows it.
class LanguageComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
    void hidePopup() override;
signals:
    void popupHidden();

private:
    // Qt also hides a list that never opened (on clearing, on changing editability): that is no user's choice.
    bool popupShown_ = false;
};

// What the model rows need from outside: the credential list of the key pop-up, the on-device speech runtime and
// whether the on-device language model can be used.
struct ModelSettingsServices {
    std::shared_ptr<const CredentialStore> credentials;
    AppleSpeechAnalyzerRuntime speechRuntime = AppleSpeechAnalyzerRuntime::system();
    std::function<bool()> onDeviceLanguageModelAvailable; // empty: the registry's runtime decides
};

// The provider, key, engine, transcription model and language, and AI model rows of the model page, with their
// handlers. Handlers run on user-only signals (activated, textEdited), so filling a control never re-enters them.
class ModelSettingsControls : public QWidget, public ApiKeyPopupOwner {
    Q_OBJECT
public:
    enum class AppleModelStatusDisplay { checking, ready, unavailable, hidden };

    explicit ModelSettingsControls(ModelSettingsServices services, QWidget* parent = nullptr);
    ~ModelSettingsControls() override;

    // --- Hooks of the window ---
    // A draft change that makes the last passed connection test stale (engine, language, model pop-up).
    std::function<void()> onConnectionTestInvalidated;
    // The key pop-up's own choice (a credential, "不設定", "新增金鑰...", "管理金鑰...").
    std::function<void()> onApiKeyPopupChanged;

    // --- Provider (presets, base, key, AI model) ---
    std::optional<SetupProviderPreset> selectedPreset() const override;
    void selectPreset(SetupProviderPreset preset); // fills nothing; as the form's populate does
    void providerChanged();
    void updateProviderSidebarSelection();
    void updateProviderSpecificLLMControlsVisibility();
    void providerDetailFieldCommitted();
    void providerDetailFieldEditingEnded(QObject* sender);
    void providerAPIBaseEditingChanged();
    // Refills the key pop-up with the stored credentials allowed for the selected preset; selects the name when
    // listed (ignoring case), else "不設定".
    void populateAPIKeyPopup(const std::optional<std::string>& selectedName) override;
    // The trimmed title of the selected credential; empty for "不設定", "新增金鑰...", "管理金鑰..." or nothing.
    std::string selectedCredentialName() const override;
    const std::optional<std::string>& lastValidCredentialName() const override { return lastValidCredentialName_; }
    void setLastValidCredentialName(std::optional<std::string> name) override {
        lastValidCredentialName_ = std::move(name);
    }
    void setSavedProvider(SetupProviderPreset preset, std::string credentialName);

    // --- Transcription engine, model, language ---
    TranscriptionEngine selectedTranscriptionEngine() const;
    void selectTranscriptionEngine(TranscriptionEngine engine); // by item data, enabled or not
    void transcriptionEngineChanged();
    void updateTranscriptionEngineUI();
    void refreshTranscriptionModelControl();
    void syncTranscriptionModelPopup();
    void transcriptionModelPopupChanged();
    void configureRemoteTranscriptionLanguageCombo();
    void refreshRemoteTranscriptionLanguageCombo();
    void transcriptionLanguageChanged();
    // The remembered language of each engine and the engine whose language the combo shows.
    void setRememberedLanguages(std::string remote, std::string apple, TranscriptionEngine displayed);
    const std::string& remoteTranscriptionLanguage() const { return remoteTranscriptionLanguage_; }
    const std::string& appleTranscriptionLanguage() const { return appleTranscriptionLanguage_; }
    TranscriptionEngine displayedTranscriptionEngine() const { return displayedTranscriptionEngine_; }
    QString languageComboText() const;
    bool transcriptionModelControlShowsPopup() const { return transcriptionModelControlShowsPopup_; }

    // --- On-device locales and model ---
    void configureAppleTranscriptionLanguageCombo();
    void downloadAppleModelIfNeeded();
    void setAppleModelStatus(AppleModelStatusDisplay state, const QString& tooltip);
    AppleModelStatusDisplay appleModelStatus() const { return appleModelStatus_; }
    // No locale load or model check is still working (for callers that wait on it).
    bool onDeviceWorkIdle() const { return localeRuns_.idle() && modelRuns_.idle(); }

    // --- Controls ---
    QComboBox* providerPopup() const { return providerPopup_; }
    QLineEdit* apiBaseField() const;
    QComboBox* apiKeyPopup() const override { return apiKeyPopup_; }
    QComboBox* transcriptionEnginePopup() const { return transcriptionEnginePopup_; }
    QLineEdit* transcriptionModelField() const;
    QComboBox* transcriptionModelPopup() const { return transcriptionModelPopup_; }
    QComboBox* transcriptionLanguageCombo() const { return transcriptionLanguageCombo_; }
    QLineEdit* aiPromptModelField() const;
    QWidget* appleModelStatusView() const { return appleModelStatusView_; }
    QWidget* apiBaseRow() const { return apiBaseRow_; }
    QWidget* apiKeyRow() const { return apiKeyRow_; }
    QWidget* aiPromptModelRow() const { return aiPromptModelRow_; }

private:
    void buildRows();
    void configureTranscriptionEnginePopup();
    void applyTranscriptionControlsLayout(bool usesAppleSpeechAnalyzer);
    void setLanguageComboEditable(bool editable);
    void setLanguageComboItems(const std::vector<std::string>& items);
    void setLanguageComboText(const QString& text);
    void setLanguageComboPlaceholder(const QString& text);
    void rememberLanguageOfCurrentEngine(bool keepEmptyAppleLanguage);
    bool onDeviceLanguageModelAvailable() const;
    void invalidateConnectionTest();
    void continueAppleModelCheck(std::uint64_t run, const AppleSpeechAnalyzerReadiness& readiness);

    ModelSettingsServices services_;

    QComboBox* providerPopup_ = nullptr;
    VerticallyCenteredLabel* apiBaseField_ = nullptr;
    QComboBox* apiKeyPopup_ = nullptr;
    QComboBox* transcriptionEnginePopup_ = nullptr;
    VerticallyCenteredLabel* transcriptionModelField_ = nullptr;
    QWidget* transcriptionModelChrome_ = nullptr;
    QComboBox* transcriptionModelPopup_ = nullptr;
    LanguageComboBox* transcriptionLanguageCombo_ = nullptr;
    QLabel* transcriptionRowLabel_ = nullptr;
    QWidget* transcriptionControlsRow_ = nullptr;
    QHBoxLayout* transcriptionControlsLayout_ = nullptr;
    VerticallyCenteredLabel* aiPromptModelField_ = nullptr;
    QWidget* appleModelStatusView_ = nullptr;
    QLabel* appleModelStatusIcon_ = nullptr;
    BusyIndicator* appleModelStatusSpinner_ = nullptr;
    QWidget* apiBaseRow_ = nullptr;
    QWidget* apiBaseDivider_ = nullptr;
    QWidget* apiKeyRow_ = nullptr;
    QWidget* apiKeyDivider_ = nullptr;
    QWidget* transcriptionModelLanguageDivider_ = nullptr;
    QWidget* aiPromptModelRow_ = nullptr;

    bool transcriptionModelControlShowsPopup_ = false;
    TranscriptionEngine displayedTranscriptionEngine_ = TranscriptionEngine::remote;
    std::string remoteTranscriptionLanguage_;
    std::string appleTranscriptionLanguage_ = "zh_TW";
    SetupProviderPreset savedProviderPreset_ = SetupProviderPreset::custom;
    std::string savedCredentialName_;
    std::optional<std::string> lastValidCredentialName_;
    AppleModelStatusDisplay appleModelStatus_ = AppleModelStatusDisplay::hidden;

    // Identify the latest locale load and model check; a result of an older one changes nothing.
    std::uint64_t appleTranscriptionLocaleRefreshID_ = 0;
    std::uint64_t appleModelDownloadRefreshID_ = 0;
    // Declared last: destroyed first, so no worker outlives the state its results touch.
    BackgroundRuns localeRuns_;
    BackgroundRuns modelRuns_;
};

} // namespace quillora
