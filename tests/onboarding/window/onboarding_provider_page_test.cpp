#include "account/window/student_account_entry_button.h"
#include "ai/ondevice/apple_foundation_model_runtime.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "onboarding/onboarding_due_step.h"
#include "onboarding/window/onboarding_controls.h"
#include "onboarding/window/onboarding_provider_controls.h"
#include "onboarding/window/onboarding_window.h"
#include "permissions/fixed_permission_provider.h"
#include "permissions/permission_flow_localizer.h"
#include "preferences/window/credential_manager_opener.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "preferences/window/preferences_test_support.h"
#include "support/file_bytes.h"
#include "support/in_memory_secret_store.h"
#include "support/qt_until.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"
#include "ui/text_views.h"
#include "util/atomic_file.h"

#include "onboarding/onboarding_test_paths.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include <atomic>

namespace quillora {
namespace {

using Step = OnboardingStep;
using Preset = SetupProviderPreset;

int serviceSerial() {
    static std::atomic<int> serial{0};
    return ++serial;
}

class OnboardingProviderPageTest : public ::testing::Test {
protected:
    OnboardingProviderPageTest() : app_(test::QtXApp::instance()) {
        PermissionFlowLocalizer::setResourceFolders({QUILLORA_TEST_RESOURCES});
        paths_ = test::onboardingTestPaths(dir_.path());
        for (auto pane :
             {PermissionFlowPane::microphone, PermissionFlowPane::accessibility, PermissionFlowPane::inputMonitoring})
            test::registerPermissionStatus(pane, {PermissionAuthorizationState::granted, PermissionReason::x11Ready});
        useStore(memory_);
    }
    ~OnboardingProviderPageTest() override {
        AppleFoundationRuntimeRegistry::shared().setOverride(std::nullopt);
        StudentAccountEntryButton::installOpener({});
    }

    // A key service of each test's own, so no test sees another's items.
    void useStore(std::shared_ptr<SecretStore> backend) {
        backend_ = backend;
        store_ = std::make_shared<CredentialStore>(
            KeychainSecretStore(backend, "org.quillora.test.onboarding." + std::to_string(serviceSerial())),
            dir_ / "credentials.json");
    }
    void writeLocal(const std::string& json) { writeFileAtomically(paths_.localSettings, json); }

    std::unique_ptr<OnboardingWindow> window() {
        OnboardingWindow::Services services;
        services.flow.paths = paths_;
        services.flow.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.flow.loadConfig = [this] { return test::readLocalSettings(paths_); };
        services.flow.loadLocalSettings = [this] { return test::readLocalSettings(paths_); };
        services.flow.onSave = [this] { ++saves_; };
        services.flow.permissions = currentOnboardingPermissions;
        services.iconFolder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
        services.credentials = store_;
        services.alerts = alerts_;
        services.resolveKey = [this](const std::string& name) { return store_->getSecret(name); };
        auto result = std::make_unique<OnboardingWindow>(services, Step::providerSettings);
        result->show();
        EXPECT_TRUE(test::qtUntil([&] { return result->isVisible(); }));
        return result;
    }
    static OnboardingProviderControls& controls(OnboardingWindow& w) { return *w.providerControls(); }
    static void choose(QComboBox* popup, const QString& title) {
        const int index = popup->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }
    static void choosePreset(OnboardingWindow& w, Preset preset) {
        choose(controls(w).providerPopup(), QString::fromUtf8(preset.title().data(), preset.title().size()));
    }
    static QStringList keyItems(OnboardingWindow& w) {
        QStringList items;
        for (int i = 0; i < controls(w).apiKeyPopup()->count(); ++i)
            items << controls(w).apiKeyPopup()->itemText(i);
        return items;
    }
    // The rows a user sees: the controls placed on the page.
    static std::vector<std::string> shownControls(OnboardingWindow& w) {
        auto& c = controls(w);
        std::vector<std::string> shown;
        for (QWidget* control :
             {static_cast<QWidget*>(c.providerPopup()), static_cast<QWidget*>(c.apiKeyPopup()),
              static_cast<QWidget*>(c.advancedSettingsToggle()), static_cast<QWidget*>(c.apiBaseField()),
              static_cast<QWidget*>(c.transcriptionModelField()), static_cast<QWidget*>(c.aiPromptModelField())})
            if (control->isVisible())
                shown.push_back(control->objectName().toStdString());
        return shown;
    }
    static bool onDeviceItemHidden(OnboardingWindow& w) {
        auto* list = qobject_cast<QListView*>(controls(w).providerPopup()->view());
        return list->isRowHidden(Preset(Preset::appleFoundation).index());
    }
    // The provider pop-up's open list, as a user sees it.
    void screenshotProviderList(OnboardingWindow& w, const std::string& name) {
        auto* popup = controls(w).providerPopup();
        popup->showPopup();
        QWidget* list = popup->view()->window();
        ASSERT_TRUE(test::qtUntil([&] { return list->isVisible(); }));
        app_.screenshot(*list, name);
        popup->hidePopup();
    }
    static std::string message(OnboardingWindow& w) {
        auto* label = w.findChild<QLabel*>("onboardingMessage");
        return label->isVisibleTo(&w) ? label->text().toStdString() : std::string();
    }

    test::QtXApp& app_;
    test::TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<test::InMemorySecretStore> memory_ = std::make_shared<test::InMemorySecretStore>();
    std::shared_ptr<SecretStore> backend_;
    std::shared_ptr<CredentialStore> store_;
    std::shared_ptr<test::ScriptedAlerts> alerts_ = std::make_shared<test::ScriptedAlerts>();
    int saves_ = 0;
};

const std::vector<std::string> kAllRows{"onboardingProviderPopup",           "onboardingApiKeyPopup",
                                        "onboardingAdvancedToggle",          "onboardingApiBaseField",
                                        "onboardingTranscriptionModelField", "onboardingAiPromptModelField"};
const std::vector<std::string> kCollapsedRows{"onboardingProviderPopup", "onboardingApiKeyPopup",
                                              "onboardingAdvancedToggle"};

TEST_F(OnboardingProviderPageTest, ControlsFilledFromTheLocalSettings) {
    struct Case {
        const char* name;
        std::string settings; // empty: no local settings file
        std::vector<const char*> stored;
        Preset preset;
        std::string apiBase, transcriptionModel, aiModel, key;
        std::vector<std::string> rows;
        bool onDeviceHidden;
    };
    const std::string groqBase = "https://api.groq.com/openai/v1";
    const std::vector<Case> cases{
        {"no file: Groq with its stored key in another case",
         "",
         {"groq_api_key", "OPENAI_API_KEY"},
         Preset::groq,
         groqBase,
         "whisper-large-v3-turbo",
         "openai/gpt-oss-120b",
         "groq_api_key",
         kCollapsedRows,
         true},
        {"nothing set and no Groq key",
         R"({"OpenAI": {"ApiBase": " ", "CredentialName": ""}})",
         {"OPENAI_API_KEY"},
         Preset::groq,
         groqBase,
         "whisper-large-v3-turbo",
         "openai/gpt-oss-120b",
         "",
         kCollapsedRows,
         true},
        {"saved OpenAI with a named key",
         R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": " Work "},
             "Transcription": {"Model": "gpt-transcribe"}, "AiPrompt": {"Model": "gpt-4.1-mini"}})",
         {"Work", "OPENAI_API_KEY"},
         Preset::openAi,
         "https://api.openai.com/v1",
         "gpt-transcribe",
         "gpt-4.1-mini",
         "Work",
         kCollapsedRows,
         true},
        {"a custom base shows its fields with the switch off",
         R"({"Transcription": {"ApiBase": "https://llm.example.test/v1", "Model": "m-speech"},
             "AiPrompt": {"Model": "m-text", "CredentialName": "Lab"}})",
         {"Lab"},
         Preset::custom,
         "https://llm.example.test/v1",
         "m-speech",
         "m-text",
         "Lab",
         kAllRows,
         true},
        {"the on-device preset shows only the sign-in and provider rows",
         R"({"OpenAI": {"ApiBase": "apple-foundation://on-device"}, "Transcription": {"Model": "kept"},
             "AiPrompt": {"Model": "apple-foundation"}})",
         {},
         Preset::appleFoundation,
         "apple-foundation://on-device",
         "kept",
         "apple-foundation",
         "",
         {"onboardingProviderPopup"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(paths_.localSettings);
        std::filesystem::remove(dir_ / "credentials.json");
        if (!c.settings.empty())
            writeLocal(c.settings);
        useStore(memory_);
        for (const char* name : c.stored)
            store_->saveSecret(name, "Custom", "sk-made-up-0123456789");
        auto w = window();
        auto& controls = this->controls(*w);
        EXPECT_EQ(controls.selectedPreset(), c.preset);
        EXPECT_EQ(controls.apiBaseField()->text().toStdString(), c.apiBase);
        EXPECT_EQ(controls.transcriptionModelField()->text().toStdString(), c.transcriptionModel);
        EXPECT_EQ(controls.aiPromptModelField()->text().toStdString(), c.aiModel);
        EXPECT_EQ(controls.selectedCredentialName(), c.key);
        EXPECT_EQ(controls.apiKeyPopup()->currentText().toStdString(), c.key.empty() ? "不設定" : c.key);
        EXPECT_FALSE(controls.advancedSettingsToggle()->isChecked());
        EXPECT_EQ(shownControls(*w), c.rows);
        EXPECT_EQ(onDeviceItemHidden(*w), c.onDeviceHidden);
        if (c.preset == Preset::appleFoundation)
            app_.screenshot(*w, "onboarding-provider-on-device");
        if (c.preset == Preset::custom)
            app_.screenshot(*w, "onboarding-provider-custom");
        w->close();
    }
}

TEST_F(OnboardingProviderPageTest, SwitchingPresetsKeepsOnlyAnAllowedKey) {
    for (const char* name : {"GROQ_API_KEY", "MISTRAL_API_KEY", "Shared"})
        store_->saveSecret(name, "Custom", "sk-made-up-0123456789");
    auto w = window();
    auto& c = controls(*w);
    ASSERT_EQ(c.selectedCredentialName(), "GROQ_API_KEY");
    EXPECT_EQ(keyItems(*w), (QStringList{"GROQ_API_KEY", "Shared", "", "不設定", "新增金鑰...", "管理金鑰..."}));
    app_.screenshot(*w, "onboarding-provider-default");

    // Groq's key is not allowed for Mistral: Mistral's own key is selected and the fields take its defaults.
    choosePreset(*w, Preset::mistral);
    EXPECT_EQ(c.selectedCredentialName(), "MISTRAL_API_KEY");
    EXPECT_EQ(c.apiBaseField()->text().toStdString(), std::string(Preset(Preset::mistral).apiBase()));
    EXPECT_EQ(c.aiPromptModelField()->text(), "mistral-small-latest");
    // A key allowed for both stays chosen.
    choose(c.apiKeyPopup(), "Shared");
    choosePreset(*w, Preset::groq);
    EXPECT_EQ(c.selectedCredentialName(), "Shared");

    // The switch opens and closes the field rows; Custom keeps what the fields hold and shows them.
    c.advancedSettingsToggle()->click();
    EXPECT_EQ(shownControls(*w), kAllRows);
    app_.screenshot(*w, "onboarding-provider-advanced");
    test::typeInto(c.aiPromptModelField(), "llama-local");
    c.advancedSettingsToggle()->click();
    EXPECT_EQ(shownControls(*w), kCollapsedRows);
    choosePreset(*w, Preset::custom);
    EXPECT_EQ(shownControls(*w), kAllRows);
    EXPECT_EQ(c.aiPromptModelField()->text(), "llama-local");
    EXPECT_EQ(c.apiBaseField()->text().toStdString(), std::string(Preset(Preset::groq).apiBase()));
    EXPECT_EQ(c.selectedCredentialName(), "Shared");

    // The on-device item appears once its model can be used.
    EXPECT_TRUE(onDeviceItemHidden(*w));
    screenshotProviderList(*w, "onboarding-provider-list-on-device-hidden");
    AppleFoundationModelRuntime available;
    available.isAvailable = [] { return true; };
    AppleFoundationRuntimeRegistry::shared().setOverride(available);
    w->render();
    EXPECT_FALSE(onDeviceItemHidden(*w));
    screenshotProviderList(*w, "onboarding-provider-list-on-device-shown");
    choosePreset(*w, Preset::appleFoundation);
    EXPECT_EQ(shownControls(*w), std::vector<std::string>{"onboardingProviderPopup"});
    w->close();
}

TEST_F(OnboardingProviderPageTest, SavingReadsThePageAndNeverWritesTheKey) {
    writeLocal(R"({"Input": {"RecordingHotkey": "F18"}})");
    const auto before = test::fileBytesOrEmpty(paths_.localSettings);
    auto w = window();
    auto& c = controls(*w);
    ASSERT_EQ(c.selectedCredentialName(), "");

    // "不設定" with no key in the environment: the missing settings are named and nothing is written.
    w->findChild<QPushButton*>("onboardingPrimary")->click();
    EXPECT_EQ(message(*w).rfind("儲存設定失敗：必要設定仍未完成：", 0), 0u) << message(*w);
    EXPECT_EQ(w->flow().currentStep(), Step::providerSettings);
    EXPECT_EQ(test::fileBytesOrEmpty(paths_.localSettings), before);
    EXPECT_EQ(saves_, 0);
    app_.screenshot(*w, "onboarding-provider-save-failed");

    // A stored key: the collapsed fields hold Groq's defaults and are saved with the key's name alone.
    store_->saveSecret("GROQ_API_KEY", "Groq", "gsk-made-up-secret-0123456789");
    c.populateAPIKeyPopup(std::string("GROQ_API_KEY"));
    w->findChild<QPushButton*>("onboardingPrimary")->click();
    ASSERT_EQ(w->flow().currentStep(), Step::connectionTest) << message(*w);
    EXPECT_EQ(saves_, 1);
    const auto written = test::fileBytesOrEmpty(paths_.localSettings);
    EXPECT_EQ(written.find("gsk-made-up-secret"), std::string::npos);
    const auto saved = test::readLocalSettings(paths_);
    EXPECT_EQ(saved.openAi.apiBase, "https://api.groq.com/openai/v1");
    EXPECT_EQ(saved.openAi.credentialName, "GROQ_API_KEY");
    EXPECT_EQ(saved.aiPrompt.credentialName, "GROQ_API_KEY");
    EXPECT_EQ(saved.transcription.model, "whisper-large-v3-turbo");
    EXPECT_EQ(saved.aiPrompt.model, "openai/gpt-oss-120b");
    EXPECT_EQ(saved.input.recordingHotkey, RecordingHotkey::f18());

    // Back on the page (the controls kept the choice), the on-device preset saves whatever the fields hold.
    w->findChild<QToolButton*>("onboardingBack")->click();
    ASSERT_EQ(w->flow().currentStep(), Step::providerSettings);
    EXPECT_EQ(c.selectedCredentialName(), "GROQ_API_KEY");
    choosePreset(*w, Preset::appleFoundation);
    w->findChild<QPushButton*>("onboardingPrimary")->click();
    ASSERT_EQ(w->flow().currentStep(), Step::connectionTest) << message(*w);
    const auto onDevice = test::readLocalSettings(paths_);
    EXPECT_EQ(onDevice.transcription.engine, TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_EQ(onDevice.openAi.credentialName, "");
    EXPECT_EQ(onDevice.aiPrompt.model, "apple-foundation");
    w->close();
}

TEST_F(OnboardingProviderPageTest, TheKeyPopupOpensTheKeyManager) {
    std::shared_ptr<SecretStore> service;
    ASSERT_NO_THROW(service = test::sharedSecretService()); // fail, never skip
    useStore(service);
    store_->saveSecret("GROQ_API_KEY", "Groq", "gsk-made-up-0123456789");
    auto w = window();
    auto& c = controls(*w);
    ASSERT_EQ(c.selectedCredentialName(), "GROQ_API_KEY");
    auto* opener = c.credentialManagerOpener();
    ASSERT_NE(opener, nullptr);

    // "新增金鑰..." opens the manager to add a key, with the assistant lowered behind it; closing without saving
    // brings back the key chosen before, never the action item.
    choose(c.apiKeyPopup(), "新增金鑰...");
    auto* manager = opener->credentialManagerWindowController();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->editingMode().kind, CredentialEditingMode::Kind::creating);
    EXPECT_TRUE(w->isLoweredForSettings());
    manager->close();
    ASSERT_TRUE(test::qtUntil([&] { return opener->credentialManagerWindowController() == nullptr; }));
    EXPECT_EQ(c.apiKeyPopup()->currentText(), "GROQ_API_KEY");
    EXPECT_FALSE(w->isLoweredForSettings());

    // A key saved in the manager is chosen at once and stays chosen after it closes.
    choose(c.apiKeyPopup(), "新增金鑰...");
    manager = opener->credentialManagerWindowController();
    ASSERT_NE(manager, nullptr);
    test::typeInto(manager->nameField(), "Team Key");
    test::typeInto(manager->secretField(), "sk-made-up-team");
    manager->applyButton()->click();
    EXPECT_EQ(c.apiKeyPopup()->currentText(), "Team Key");
    manager->close();
    ASSERT_TRUE(test::qtUntil([&] { return opener->credentialManagerWindowController() == nullptr; }));
    EXPECT_EQ(c.selectedCredentialName(), "Team Key");

    // "管理金鑰..." opens on the last real key.
    choose(c.apiKeyPopup(), "管理金鑰...");
    manager = opener->credentialManagerWindowController();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->defaultSelection(), "Team Key");
    manager->close();
    ASSERT_TRUE(test::qtUntil([&] { return opener->credentialManagerWindowController() == nullptr; }));
    EXPECT_EQ(c.selectedCredentialName(), "Team Key");
    w->close();
}

TEST_F(OnboardingProviderPageTest, AnUnreachableSecretStoreOffersNoKey) {
    store_->saveSecret("GROQ_API_KEY", "Groq", "gsk-made-up-0123456789");
    memory_->makeUnavailable();
    auto w = window();
    EXPECT_EQ(keyItems(*w), (QStringList{"不設定", "新增金鑰...", "管理金鑰..."}));
    EXPECT_EQ(message(*w), "無法讀取系統金鑰圈 (Secret Service)，已儲存的 API 金鑰暫時無法選用。");
    app_.screenshot(*w, "onboarding-provider-secret-store-unavailable");
    w->close();
}

TEST_F(OnboardingProviderPageTest, TheSignInRowLowersTheWindowBeforeTheAccountOpens) {
    std::vector<std::string> seen;
    std::unique_ptr<OnboardingWindow> w;
    StudentAccountEntryButton::installOpener([&] {
        seen.push_back(std::string("open: setup ") + (w->flow().allowsStudentAccountSetup() ? "requested" : "not") +
                       (w->isLoweredForSettings() ? ", lowered" : ", on top"));
    });
    w = window();
    auto* signIn = w->findChild<StudentAccountEntryButton*>();
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->text(), "學員登入");
    signIn->click();
    EXPECT_EQ(seen, std::vector<std::string>{"open: setup requested, lowered"});

    // The account wrote another provider: the page stays; its own provider moves on to the connection test.
    writeLocal(R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "OPENAI_API_KEY"}})");
    w->flow().studentAccountSettingsDidChange();
    w->render();
    EXPECT_EQ(w->flow().currentStep(), Step::providerSettings);
    writeLocal(
        R"({"OpenAI": {"ApiBase": "https://learn.example.test/v1", "CredentialName": "NORVALE_LEARN_API_KEY"}})");
    w->flow().studentAccountSettingsDidChange();
    w->render();
    EXPECT_EQ(w->flow().currentStep(), Step::connectionTest);
    EXPECT_EQ(message(*w), "已自動設定學員 AI 服務與金鑰，可直接測試連線。");
    w->close();
}

} // namespace
} // namespace quillora
