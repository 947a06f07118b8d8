/*
 * Drives a SetupWindowController preferences window end to end: the fixture builds a temporary
 * configuration directory, a credential store over a shared secret service, and a
 * SetupWindowServices bundle whose callbacks read the fixture's fields. Each test writes settings
 * or edits fields, then calls the window's save, apply, connection-test, account or close paths.
 * It then checks the status line, the questions recorded by the scripted alerts, the settings file
 * on disk and widget geometry. connectionTest_, frames_, alerts_ and store_ are copied into the
 * services when open() runs, so a test must set them before that call. devices_, permissions_ and
 * clock_ are read through this at each call, so a test can change them while the window is open.
 */
#include "preferences/window/setup_window_controller.h"

#include "config/secret_access.h"
#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "preferences/window/model_settings_controls.h"
#include "preferences/window/preferences_test_support.h"
#include "preferences/window/real_vocabulary_page.h"
#include "prompts/prompt_store.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"
#include "ui/eliding_label.h"
#include "ui/panels.h"
#include "ui/status_symbols.h"
#include "util/atomic_file.h"
#include "vocabulary/window/vocabulary_text_chrome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolTip>

#include <atomic>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;

// A new fixture, with its own temporary directory, is built for each test, so no settings file,
// prompt file or window frame carries over from one test to the next.
class SetupWindowTest : public ::testing::Test {
protected:
    // QtXApp must exist before any widget is made. The credential store keeps its file inside the
    // temporary directory, and the prompt defaults plus one user prompt are written before any
    // window reads the prompt folder.
    void SetUp() override {
        QtXApp::instance();
        std::shared_ptr<SecretStore> backend;
        ASSERT_NO_THROW(backend = test::sharedSecretService()); // fail, never skip
        // Shared by every test in the process, so each store gets its own service name, ending in
        // 1, 2 and so on, and cannot see secrets saved by an earlier test.
        static std::atomic<int> serial{0};
        store_ = std::make_shared<CredentialStore>(
            KeychainSecretStore(backend, "org.quillora.test.setup." + std::to_string(++serial)),
            dir_ / "credentials.json");
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        paths_ = QuilloraPaths::forEnvironment(environment);
        // localDir must exist before PromptStore and writeFileAtomically write into it.
        std::filesystem::create_directories(paths_.localDir);
        PromptStore(paths_).ensureDefaults();
        // A user prompt with empty front matter. The default-prompt popup lists it as "Meeting",
        // which writeStoredSettings selects.
        writeFileAtomically(paths_.localDir / "USER-Meeting.md", "---\n---\n會議紀錄\n");
    }

    // Managed credentials are looked up in store_. The lambda holds its own shared_ptr, so the
    // lookup keeps the store alive for as long as the SecretAccess lives.
    SecretAccess secrets() const {
        SecretAccess access;
        access.lookups.managedCredential = [store = store_](const std::string& name) {
            return store->lookupManagedSecret(name);
        };
        return access;
    }
    // Reads paths_.localSettings anew on each call. It can throw on a file that does not parse,
    // which open() catches.
    AppConfig loadLocal() const { return AppConfig::loadLocalSettings(paths_, {}, secrets()); }

    // Opens a window on the current paths_ and fixture state and waits until it is visible. The
    // returned pointer owns it, and destroying the pointer ends the window.
    std::unique_ptr<SetupWindowController> open() {
        SetupWindowServices services;
        services.credentials = store_;
        services.alerts = alerts_;
        services.loadLocalSettings = [this] { return loadLocal(); };
        services.resolveSecret = [store = store_](const std::string& name) {
            return store->getSecret(name).value_or(std::string());
        };
        services.audioDevices = [this] { return devices_; };
        // Short enough for a test to wait for the window to close after saving, and shorter than
        // the 120 ms pump that the apply test uses to show the window stays open.
        services.closeDelayAfterSave = std::chrono::milliseconds(50);
        services.connectionTest = connectionTest_;
        services.frameSettings = frames_;
        services.probePermissions = [this] { return permissions_; };
        services.showPermissionGuidance = [this](PermissionKind kind) {
            guidanceShown_.push_back(kind == PermissionKind::accessibility ? "accessibility" : "inputMonitoring");
        };
        // Fed from clock_, so the permission watch's time limit moves only when a test advances
        // clock_.
        services.now = [this] { return clock_; };
        services.openStudentAccount = [this] {
            if (accountOpening_)
                accountOpening_();
        };
        // Rethrows the stored failure and pairs a fixed prefix with the message. The failing
        // connection test shows a status line that starts with this prefix and ends with the
        // message, with the elapsed seconds between them.
        services.describeConnectionTestFailure = [](std::exception_ptr failure) -> std::pair<std::string, std::string> {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                return {"AI 提示測試失敗（耗時 ", error.what()};
            }
        };
        // A missing or unparsable settings file leaves a default AppConfig, so the window still
        // opens. The unreadable-file test relies on this.
        AppConfig initial;
        try {
            initial = loadLocal();
        } catch (const std::exception&) {
        }
        // The vocabulary page is built with the same alerts_, so its discard questions are
        // recorded with the window's own.
        services.vocabularyPage = test::realVocabularyPage(paths_, initial, alerts_);
        auto window = std::make_unique<SetupWindowController>(
            paths_, initial, [this] { ++saves_; }, services);
        window->show();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a helper that
        // returns a value.
        EXPECT_TRUE(untilTrue([&] { return window->isVisible(); }));
        return window;
    }

    // A stored configuration with a value in every field the window shows, and some it does not.
    void writeStoredSettings() {
        // Saved under the name the config's credentialName refers to, so services.resolveSecret
        // finds it and the window's draft carries the key.
        store_->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-made-up-openai");
        AppConfig config;
        config.openAi.apiBase = "https://api.openai.com/v1";
        config.openAi.credentialName = "OPENAI_API_KEY";
        config.openAi.requestTimeoutSeconds = 45;
        config.transcription.model = "gpt-transcribe";
        config.transcription.language = "ja";
        config.aiPrompt.model = "gpt-4.1-mini";
        config.aiPrompt.modelEffort = "low";
        config.aiPrompt.temperature = 0.3;
        config.input.recordingHotkey = RecordingHotkey::f18();
        config.input.resultPasteHotkey = "Ctrl+Option+V";
        config.input.audioInputDeviceID = "alsa_input.usb-mic";
        config.input.defaultUserPrompt = "USER-Meeting.md";
        config.backgroundAudio.muteDefaultOutputDuringRecording = true;
        config.rating.disabled = true;
        config.outputPreviewDisplayMs = 5000;
        // The key itself is not placed in config, so the file holds only the credential name.
        config.write(paths_.localSettings);
    }

    // Root for credentials.json, the configuration paths and, in the frame test, windows.ini.
    test::TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<CredentialStore> store_;
    // asked records each question the window puts up, in order. answers supplies the reply to each
    // question in turn.
    std::shared_ptr<test::ScriptedAlerts> alerts_ = std::make_shared<test::ScriptedAlerts>();
    // Empty unless a test assigns it before open(). The window receives a copy, so a later
    // assignment does not reach an open window.
    std::function<std::pair<std::string, std::string>(const AppConfig&, std::stop_token)> connectionTest_;
    std::function<void()> accountOpening_;
    PermissionStates permissions_;
    // Null by default. The frame test sets it so the window's position and size are kept in an INI
    // file and restored.
    std::shared_ptr<QSettings> frames_;
    // Its id matches the audioInputDeviceID that writeStoredSettings stores, so the input status
    // label shows the device's name.
    std::vector<AudioInputDevice> devices_{{"alsa_input.usb-mic", "USB 麥克風", true}};
    std::vector<std::string> guidanceShown_;
    // Starts at the epoch of steady_clock. Tests add seconds to it to cross the permission watch's
    // limit without waiting.
    std::chrono::steady_clock::time_point clock_{};
    int saves_ = 0;
};

// Round-trips a stored configuration through an untouched form: every field shows the stored
// value, the draft equals it, and a save writes it back.
TEST_F(SetupWindowTest, AnUnchangedFormWritesBackEveryStoredValue) {
    writeStoredSettings();
    const AppConfig stored = loadLocal();
    auto window = open();
    auto* m = window->modelControls();
    EXPECT_EQ(m->selectedPreset(), SetupProviderPreset::openAi);
    EXPECT_EQ(m->selectedCredentialName(), "OPENAI_API_KEY");
    EXPECT_EQ(m->languageComboText(), "ja");
    EXPECT_EQ(window->apiTimeoutField()->text(), "45");
    EXPECT_EQ(window->recordingHotkeyField()->text(), "F18");
    // Shown with this keyboard's key names; written back with the settings' own.
    EXPECT_EQ(window->longRecordingHotkeyField()->text(), "Fn+Right Alt");
    EXPECT_EQ(window->resultPasteHotkeyField()->text(), "Ctrl+Alt+V");
    EXPECT_FALSE(window->autoHideHUDButton()->isChecked());
    EXPECT_EQ(window->defaultUserPromptPopup()->currentText(), "Meeting");
    EXPECT_EQ(window->audioInputStatusLabel()->text(), "USB 麥克風");

    // loadLocal leaves apiKey empty, while the window's draft fills it through
    // services.resolveSecret. The expectation adds the key, and after the save loadLocal again
    // equals stored, so the key does not reach the file.
    const AppConfig drafted = window->draftConfig();
    AppConfig expected = stored;
    expected.openAi.apiKey = "sk-made-up-openai";
    EXPECT_EQ(drafted, expected);
    EXPECT_EQ(drafted.outputPreviewDisplayMs, 5000);

    window->saveSettings();
    // A save with the connection settings as they were opened raises no question, so no answer
    // needs to be scripted.
    EXPECT_TRUE(alerts_->asked.empty()); // connection settings as opened: no question
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(window->statusText(), "設定已儲存。");
    EXPECT_EQ(loadLocal(), stored);
    const auto written = nlohmann::json::parse(readFile(paths_.localSettings));
    // The file keeps the settings' own key names, Fn+RightOption and Ctrl+Option+V, while the
    // fields show Fn+Right Alt and Ctrl+Alt+V.
    EXPECT_EQ(written["Input"]["LongRecordingHotkey"], "Fn+RightOption");
    EXPECT_EQ(written["Input"]["ResultPasteHotkey"], "Ctrl+Option+V");
    // Only the permission bits are compared, masked with perms::all, so the file type bits do not
    // enter the comparison.
    EXPECT_EQ(std::filesystem::status(paths_.localSettings).permissions() & std::filesystem::perms::all,
              kOwnerOnlyFile);
    // Saving closes the window after closeDelayAfterSave (50 ms), so this waits rather than
    // checking at once.
    EXPECT_TRUE(untilTrue([&] { return !window->isVisible(); }));
}

// Apply writes like save but leaves the window open. A settings file that no longer parses is
// reported and left byte for byte as it was.
TEST_F(SetupWindowTest, ApplyKeepsTheWindowAndAnUnreadableFileIsLeftAlone) {
    writeStoredSettings();
    auto window = open();
    window->applySettings();
    EXPECT_EQ(window->statusText(), "設定已套用。");
    EXPECT_EQ(saves_, 1);
    // Pumps longer than the 50 ms close delay, so a close scheduled by apply would have happened
    // by now.
    QtXApp::pump(120);
    EXPECT_TRUE(window->isVisible());

    // The corruption happens after the window opened, so apply must read the file again to notice
    // it.
    writeFileAtomically(paths_.localSettings, "{ not json");
    window->applySettings();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "Quillora 偏好設定");
    EXPECT_NE(alerts_->asked[0].informativeText.find(paths_.localSettings.string()), std::string::npos)
        << alerts_->asked[0].informativeText;
    EXPECT_EQ(readFile(paths_.localSettings), "{ not json");
    // Still one save: the refused apply never reaches the save callback.
    EXPECT_EQ(saves_, 1);
}

// A custom base with no key first raises the missing-key question, then the untested-connection
// question. The on-device base, whether typed or chosen as a preset, skips the key question and
// raises only the untested one.
TEST_F(SetupWindowTest, TheMissingKeyAndUntestedQuestions) {
    auto window = open();
    auto* m = window->modelControls();
    m->providerPopup()->setCurrentIndex(SetupProviderPreset(SetupProviderPreset::custom).index());
    // QComboBox::setCurrentIndex does not emit activated, which is sent only for a user's choice,
    // so the test emits it to run the window's provider handler.
    emit m->providerPopup()->activated(m->providerPopup()->currentIndex());
    test::typeInto(m->apiBaseField(), "http://127.0.0.1:8080/v1");
    // kFirstButtonResponse + 1 picks the second button. Here that returns to editing, so nothing
    // is written.
    alerts_->answers = {kFirstButtonResponse + 1}; // "返回編輯"
    window->saveSettings();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "未輸入 API 金鑰");
    EXPECT_FALSE(std::filesystem::exists(paths_.localSettings));

    alerts_->asked.clear();
    // The first answer passes the missing-key question. The second cancels the untested-connection
    // question, so again no file appears.
    alerts_->answers = {kFirstButtonResponse, kFirstButtonResponse + 1}; // go on, then "取消" the untested one
    window->applySettings();
    ASSERT_EQ(alerts_->asked.size(), 2u);
    EXPECT_EQ(alerts_->asked[1].messageText, "尚未測試連線");
    EXPECT_FALSE(std::filesystem::exists(paths_.localSettings));

    // The on-device model needs no key, whether chosen as the preset or named by a custom base.
    alerts_->asked.clear();
    alerts_->answers = {kFirstButtonResponse};
    // A custom base naming the on-device model skips the key question. The one answer confirms the
    // untested question, and the base is written.
    test::typeInto(m->apiBaseField(), "apple-foundation://on-device");
    window->applySettings();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "尚未測試連線");
    EXPECT_EQ(loadLocal().openAi.apiBase, "apple-foundation://on-device");

    alerts_->asked.clear();
    alerts_->answers = {kFirstButtonResponse};
    m->providerPopup()->setCurrentIndex(SetupProviderPreset(SetupProviderPreset::appleFoundation).index());
    emit m->providerPopup()->activated(m->providerPopup()->currentIndex());
    window->applySettings();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "尚未測試連線");
    // Choosing the on-device preset also switches the stored transcription engine, not only the
    // API base.
    EXPECT_EQ(loadLocal().transcription.engine, TranscriptionEngine::appleSpeechAnalyzer);
}

// A running test shows in the button and status line and ignores a second press. A passed test
// lets apply go on without asking. A failed one turns the status red, and an invalid hotkey fails
// before any test starts.
TEST_F(SetupWindowTest, ATestReportsInTheStatusLineAndAPassedOneNeedsNoQuestion) {
    store_->saveSecret("GROQ_API_KEY", "Groq", "sk-made-up-groq");
    auto gate = std::make_shared<test::Gate>();
    std::atomic<int> runs{0};
    std::atomic<bool> fail{false};
    // The Gate blocks the callback until it is opened, so the in-progress state can be checked.
    // runs and fail are captured by reference. The window is declared after them, so it is
    // destroyed first.
    connectionTest_ = [&, gate](const AppConfig& draft, std::stop_token) -> std::pair<std::string, std::string> {
        ++runs;
        gate->wait();
        if (fail)
            throw std::runtime_error("HTTP 503；詳細錯誤請查看 Log 檔案。");
        return {"這是一段測試", "已校正：" + draft.aiPrompt.model};
    };
    auto window = open();
    auto* m = window->modelControls();
    m->providerPopup()->setCurrentIndex(SetupProviderPreset(SetupProviderPreset::groq).index());
    emit m->providerPopup()->activated(m->providerPopup()->currentIndex());

    window->testConnectionButton()->click();
    EXPECT_EQ(window->testConnectionButton()->text(), "測試中");
    EXPECT_FALSE(window->testConnectionButton()->isEnabled());
    EXPECT_EQ(window->statusText(), "正在測試連線...");
    // Called while the first test is blocked on the gate. runs staying at 1 after the gate opens
    // shows this call started nothing.
    window->testDraftConnection(); // a second press while testing does nothing
    gate->open();
    ASSERT_TRUE(untilTrue([&] { return window->testConnectionButton()->isEnabled(); }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(window->statusText().startsWith("測試成功（耗時 "));
    // The callback returns "已校正：" plus the draft's model, so the tail shows the Groq preset's
    // model, openai/gpt-oss-120b, which the draft took from the preset.
    EXPECT_TRUE(window->statusText().endsWith(" 秒）。轉錄：這是一段測試；校正：已校正：openai/gpt-oss-120b"));
    EXPECT_EQ(window->statusColor(), systemGreen());
    // Settings that just passed the test need no untested-connection question.
    window->applySettings();
    EXPECT_TRUE(alerts_->asked.empty()); // the tested settings need no question

    // The gate stays open from before, so this run throws at once. describeConnectionTestFailure
    // supplies the status prefix.
    fail = true;
    window->testConnectionButton()->click();
    ASSERT_TRUE(untilTrue([&] { return window->testConnectionButton()->isEnabled(); }));
    EXPECT_TRUE(window->statusText().startsWith("AI 提示測試失敗（耗時 "));
    EXPECT_TRUE(window->statusText().endsWith(" 秒）：HTTP 503；詳細錯誤請查看 Log 檔案。"));
    EXPECT_EQ(window->statusColor(), systemRed());

    window->recordingHotkeyField()->setText("Nope");
    window->testConnectionButton()->click();
    // The button is enabled right after the click, because hotkey validation fails before a
    // connection test is started.
    EXPECT_TRUE(window->statusText().startsWith("測試失敗：錄音快捷鍵設定無效。"));
    EXPECT_TRUE(window->testConnectionButton()->isEnabled());
}

// A failed test's reply of several lines (English and JSON from the service) stays on one status line, so the page
// keeps its height; the whole reply is the line's tooltip.
TEST_F(SetupWindowTest, ALongFailureStaysOnOneStatusLine) {
    const std::string reply = "HTTP 404 from https://api.openai.com/v1/chat/completions:\n"
                              "{\n"
                              "  \"error\": {\n"
                              "    \"message\": \"The model `gpt-made-up` does not exist or you do not have access to "
                              "it.\",\n"
                              "    \"type\": \"invalid_request_error\",\n"
                              "    \"code\": \"model_not_found\"\n"
                              "  }\n"
                              "}";
    // Every run throws the whole multi-line reply, which reaches the status line through
    // describeConnectionTestFailure.
    connectionTest_ = [&](const AppConfig&, std::stop_token) -> std::pair<std::string, std::string> {
        throw std::runtime_error(reply);
    };
    store_->saveSecret("GROQ_API_KEY", "Groq", "sk-made-up-groq");
    auto window = open();
    auto* m = window->modelControls();
    m->providerPopup()->setCurrentIndex(SetupProviderPreset(SetupProviderPreset::groq).index());
    emit m->providerPopup()->activated(m->providerPopup()->currentIndex());
    auto* label = window->findChild<QLabel*>("statusLabel");
    auto* page = window->findChild<QScrollArea*>();
    ASSERT_TRUE(label && page);
    // Lets the layout settle before the page height is taken as the baseline.
    QtXApp::pump(50);
    const int pageHeight = page->height();
    window->testConnectionButton()->click();
    ASSERT_TRUE(untilTrue([&] { return window->testConnectionButton()->isEnabled(); }));
    QtXApp::pump(50);
    // statusText keeps the whole reply, newlines included. The label's height and the page's
    // height show that it is drawn as a single line.
    EXPECT_TRUE(window->statusText().endsWith(QString::fromStdString(reply))) << window->statusText().toStdString();
    // One line of the label's font, with 4 px of slack for frame and margins.
    EXPECT_LE(label->height(), label->fontMetrics().height() + 4);
    EXPECT_EQ(page->height(), pageHeight);
    QtXApp::instance().screenshot(*window, "preferences-status-long-failure");
    // A synthetic help event at a point inside the label makes it show its tooltip, which
    // QToolTip::text then returns.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(label, &help);
    EXPECT_NE(QToolTip::text().indexOf("model_not_found"), -1) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// prepareForStudentAccountSetup calls openStudentAccount each time, but closes the window only
// when the form equals its baseline. That baseline is the opened form, or the last applied one.
TEST_F(SetupWindowTest, TheAccountEntryClosesOnlyAnUnchangedForm) {
    writeStoredSettings();
    int accountOpenings = 0;
    accountOpening_ = [&] { ++accountOpenings; };
    {
        // Scoped so this window is destroyed before the second open() reads the settings.
        auto window = open();
        window->apiTimeoutField()->setText("60");
        window->prepareForStudentAccountSetup();
        EXPECT_EQ(accountOpenings, 1);
        EXPECT_TRUE(window->isVisible()); // edited: the preferences stay
        // Typing the stored value back counts as unchanged, so the comparison is on values, not on
        // whether the field was edited.
        window->apiTimeoutField()->setText("45");
        window->prepareForStudentAccountSetup();
        EXPECT_EQ(accountOpenings, 2);
        EXPECT_FALSE(window->isVisible()); // as opened again: they close
    }
    // After an apply the applied form is the baseline.
    auto window = open();
    window->apiTimeoutField()->setText("60");
    // Answers in advance a question that apply may ask about the changed connection settings, so
    // apply goes through with 60 seconds.
    alerts_->answers = {kFirstButtonResponse};
    window->applySettings();
    window->prepareForStudentAccountSetup();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(accountOpenings, 3);
}

// The button itself, as the user presses it: the preferences close only when nothing would be lost or cut off.
TEST_F(SetupWindowTest, TheAccountButtonLeavesTheWindowOpenWhileATestRunsOrVocabularyIsUnsaved) {
    writeStoredSettings();
    auto gate = std::make_shared<test::Gate>();
    connectionTest_ = [gate](const AppConfig&, std::stop_token) {
        gate->wait();
        return std::pair<std::string, std::string>{"轉錄", "校正"};
    };
    int accountOpenings = 0;
    accountOpening_ = [&] { ++accountOpenings; };
    auto window = open();
    auto* account = window->findChild<QPushButton*>("studentAccountEntryButton");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->text(), "學員登入與帳號同步");
    QtXApp::instance().screenshot(*window, "preferences-account-button");

    // The gate holds the test running, so the account press happens mid-test.
    window->testConnectionButton()->click();
    ASSERT_FALSE(window->testConnectionButton()->isEnabled());
    account->click();
    EXPECT_EQ(accountOpenings, 1);
    EXPECT_TRUE(window->isVisible()); // the running test keeps its window
    gate->open();
    ASSERT_TRUE(untilTrue([&] { return window->testConnectionButton()->isEnabled(); }));

    // Page 4 is the vocabulary page, as the page names in ThePagesAndTheTestButton list.
    window->showPage(4);
    window->findChild<QPushButton*>("CustomVocabulary.Add")->click();
    test::typeInto(window->findChild<VocabularyTextFieldChrome*>("CustomVocabulary.LiteralReplacement")->field(),
                   "Quillora");
    // The status line is the signal the vocabulary draft is unsaved. The account press that
    // follows must leave the window open.
    ASSERT_EQ(window->statusText(), "自訂詞彙有尚未套用的變更。");
    account->click();
    EXPECT_EQ(accountOpenings, 2);
    EXPECT_TRUE(window->isVisible()); // the vocabulary draft is not lost

    window->findChild<QPushButton*>("CustomVocabulary.Delete")->click(); // the scripted answer deletes it
    ASSERT_EQ(window->statusText(), "自訂詞彙已載入。");
    account->click();
    EXPECT_EQ(accountOpenings, 3);
    EXPECT_FALSE(window->isVisible());
}

// The real vocabulary page: closing with its draft unsaved asks, and "繼續編輯" keeps the window and the draft.
TEST_F(SetupWindowTest, ClosingAsksAboutUnsavedVocabularyChanges) {
    auto window = open();
    window->showPage(4);
    window->findChild<QPushButton*>("CustomVocabulary.Add")->click();
    test::typeInto(window->findChild<VocabularyTextFieldChrome*>("CustomVocabulary.LiteralReplacement")->field(),
                   "Quillora");
    alerts_->answers = {kFirstButtonResponse + 1}; // "繼續編輯"
    window->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "放棄尚未套用的自訂詞彙？");
    EXPECT_EQ(alerts_->asked[0].informativeText, "自訂詞彙只存在於目前草稿，尚未寫入 global_replacements.json。");
    EXPECT_EQ(alerts_->asked[0].buttons, (std::vector<std::string>{"放棄變更", "繼續編輯"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->statusText(), "自訂詞彙有尚未套用的變更。");

    alerts_->answers = {kFirstButtonResponse}; // "放棄變更"
    window->close();
    // Each close attempt asks again, so the second close adds a second question.
    EXPECT_EQ(alerts_->asked.size(), 2u);
    EXPECT_FALSE(window->isVisible());
    // Discarding writes nothing, so the replacements file is never created.
    EXPECT_FALSE(std::filesystem::exists(paths_.localDir / "global_replacements.json"));
}

// Another program's keys in the settings file survive a save of the form; the form's own values are written.
TEST_F(SetupWindowTest, SavingKeepsKeysThisProgramDoesNotKnow) {
    writeStoredSettings();
    auto window = open();
    auto document = nlohmann::json::parse(readFile(paths_.localSettings));
    document["FutureSection"] = {{"Mode", "later"}};
    document["Input"]["FutureKey"] = 7;
    // Written after open(), so the save must merge into the file as it is now, not rewrite it from
    // what the window loaded.
    writeFileAtomically(paths_.localSettings, document.dump());
    window->apiTimeoutField()->setText("60");
    window->saveSettings();
    const auto saved = nlohmann::json::parse(readFile(paths_.localSettings));
    EXPECT_EQ(saved["FutureSection"], document["FutureSection"]);
    EXPECT_EQ(saved["Input"]["FutureKey"], 7);
    EXPECT_EQ(saved["OpenAI"]["RequestTimeoutSeconds"], 60);
    EXPECT_EQ(loadLocal().openAi.requestTimeoutSeconds, 60);
}

// Checks the permission rows' text and colour, and the watch that starts when system settings are
// opened. The watch rereads permissions on each tick until 180 s have passed on clock_, and
// closing the window stops it.
TEST_F(SetupWindowTest, PermissionRowsAndTheirWatch) {
    // The three values fill rows 0, 1 and 2 in order.
    permissions_ = {MicrophonePermission::unknown, true, false};
    auto window = open();
    struct Row {
        int row;
        QString text;
        QColor color;
    };
    const auto check = [&](std::initializer_list<Row> rows) {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.row);
            EXPECT_EQ(window->permissionStatusLabel(r.row)->text(), r.text);
            // QColor::name(QColor::HexArgb) gives #AARRGGBB, which must appear in the label's
            // style sheet.
            EXPECT_TRUE(window->permissionStatusLabel(r.row)->styleSheet().contains(r.color.name(QColor::HexArgb)));
        }
    };
    check({{0, "●  未知", systemOrange()}, {1, "●  已授權", systemGreen()}, {2, "●  未授權", systemOrange()}});

    window->openPermissionSettingsFromPreferences(PermissionKind::inputMonitoring);
    EXPECT_EQ(guidanceShown_, (std::vector<std::string>{"inputMonitoring"}));
    EXPECT_TRUE(window->permissionWatchRunning());
    permissions_ = {MicrophonePermission::authorized, true, true};
    clock_ += std::chrono::seconds(179);
    // At 179 s the watch is still inside its limit, so this tick reads permissions_ and updates
    // rows 0 and 2.
    window->permissionWatchTick();
    check({{0, "●  已授權", systemGreen()}, {2, "●  已授權", systemGreen()}});
    permissions_.microphone = MicrophonePermission::denied;
    clock_ += std::chrono::seconds(2); // past 180 s: the watch ends and reads nothing more
    window->permissionWatchTick();
    EXPECT_FALSE(window->permissionWatchRunning());
    // The denied microphone is not shown: the tick past the limit ended the watch without reading.
    check({{0, "●  已授權", systemGreen()}});

    window->openPermissionSettingsFromPreferences(PermissionKind::accessibility);
    EXPECT_TRUE(window->permissionWatchRunning());
    window->showPage(1);
    QtXApp::instance().screenshot(*window, "preferences-permissions");
    window->close();
    EXPECT_FALSE(window->permissionWatchRunning());
}

// Moving and resizing the window writes its frame to the INI file with owner-only permissions, and
// a new window opens at the saved size.
TEST_F(SetupWindowTest, TheFrameIsKeptOwnerOnlyAndRestored) {
    const auto file = dir_ / "windows.ini";
    frames_ = std::make_shared<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
    {
        auto window = open();
        window->move(40, 30);
        window->resize(1000, 660);
        // Checked while the first window is still open, so the file is written during the move and
        // resize, not only when the window is destroyed.
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, kOwnerOnlyFile);
    }
    auto again = open();
    EXPECT_EQ(again->size(), QSize(1000, 660));
}

// With no stored frame (frames_ is null) the window opens at its default size. The connection-test
// button shows on every page except the vocabulary page.
TEST_F(SetupWindowTest, ThePagesAndTheTestButton) {
    writeStoredSettings();
    connectionTest_ = [](const AppConfig&, std::stop_token) { return std::pair<std::string, std::string>{}; };
    auto window = open();
    EXPECT_EQ(window->size(), QSize(980, 640));
    EXPECT_EQ(window->minimumSize(), QSize(940, 560));
    permissions_ = {MicrophonePermission::authorized, true, false};
    // Changes made to permissions_ after open() reach the rows only through a refresh such as this
    // one.
    window->refreshPermissionStatus();
    const char* names[] = {"model", "permissions", "hotkeys", "advanced", "vocabulary"};
    for (int page = 0; page < 5; ++page) {
        window->showPage(page);
        EXPECT_EQ(window->testConnectionButton()->isVisible(), page != 4) << page;
        QtXApp::instance().screenshot(*window, std::string("preferences-") + names[page]);
    }
}

// A device name or a settings path longer than its line is shortened with "…" (never cut through a glyph), and the
// whole text is the line's tooltip.
TEST_F(SetupWindowTest, ALongMicrophoneNameAndSettingsPathAreShortenedWithTheWholeTextInTheirTooltips) {
    // Replaces the fixture's paths with a deeply nested root, so the settings path is too long for
    // its line. open() and loadLocal read paths_, so they use the new root.
    PathsEnvironment environment;
    environment.configBase = dir_.path() / "一個名字很長很長的使用者" / "雲端同步的文件資料夾" / "另一層設定";
    paths_ = QuilloraPaths::forEnvironment(environment);
    std::filesystem::create_directories(paths_.localDir);
    PromptStore(paths_).ensureDefaults();
    const std::string deviceName = "Blue Microphones Yeti Stereo Microphone 類比立體聲（後方 USB 連接埠）";
    devices_ = {{"alsa_input.usb-Blue_Microphones_Yeti-00.analog-stereo", deviceName, false}};
    AppConfig config;
    // Storing the device id makes the input status label show deviceName.
    config.input.audioInputDeviceID = devices_.front().id;
    config.write(paths_.localSettings);
    auto window = open();
    window->showPage(3);
    QtXApp::pump(50);
    struct Case {
        const char* name;
        QString whole;
        // The shown text ends with the whole tail, so the "…" falls before it and the file name or
        // the end of the device name stays readable.
        QString tail; // the end of the line as shown
    };
    for (const auto& c :
         {Case{"audioInputStatusLabel", QString::fromStdString(deviceName), "USB 連接埠）"},
          Case{"settingsFileLink", QString::fromStdString(paths_.localSettings.string()), "appsettings.Local.json"}}) {
        SCOPED_TRACE(c.name);
        auto* label = window->findChild<QLabel*>(c.name);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), c.whole);
        auto* eliding = qobject_cast<ElidingLabel*>(label);
        ASSERT_TRUE(eliding) << "the line is cut wherever its width ends";
        EXPECT_TRUE(eliding->isElided());
        EXPECT_TRUE(eliding->shownText().contains(QChar(0x2026))) << eliding->shownText().toStdString();
        EXPECT_TRUE(eliding->shownText().endsWith(c.tail)) << eliding->shownText().toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(eliding->shownText()), label->contentsRect().width());
        // Inside its row, which ends within the page.
        const QRect inRow(label->mapTo(label->parentWidget(), QPoint(0, 0)), label->size());
        // QRect::right() is left + width − 1, so this keeps the label's last pixel within its
        // parent row.
        EXPECT_LE(inRow.right(), label->parentWidget()->width() - 1);
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(label, &help);
        // The tooltip is compared after HTML escaping of the whole text, so characters such as the
        // path's separators or the name's brackets are matched as the tooltip holds them.
        EXPECT_NE(QToolTip::text().indexOf(c.whole.toHtmlEscaped()), -1) << QToolTip::text().toStdString();
        QToolTip::hideText();
    }
    QtXApp::instance().screenshot(*window, "preferences-advanced-long-names");
}

// Most PC keyboards never report Fn: a chord that needs it is said to be unable to fire, under its own field, and the
// notice follows what is typed there.
TEST_F(SetupWindowTest, AChordThatNeedsFnIsSaidToBeUnableToFire) {
    writeStoredSettings();
    auto window = open();
    window->showPage(2);
    auto* field = window->findChild<QLineEdit*>("longRecordingHotkeyField");
    auto* notice = window->findChild<QLabel*>("longRecordingFnNotice");
    auto* pasteField = window->findChild<QLineEdit*>("resultPasteHotkeyField");
    auto* pasteNotice = window->findChild<QLabel*>("resultPasteFnNotice");
    ASSERT_TRUE(field && notice && pasteField && pasteNotice);
    // The rows stay where they are whether a notice shows or not.
    const auto rowTops = [&] {
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return std::pair(pasteField->mapTo(window.get(), QPoint()).y(),
                         window->recordingHotkeyField()->mapTo(window.get(), QPoint()).y());
    };
    field->setText("Fn+RightOption");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("長時間錄音快捷鍵「Fn+Right Alt」需要 Fn 鍵"))
        << notice->text().toStdString();
    const auto withNotice = rowTops();
    QtXApp::instance().screenshot(*window, "preferences-hotkeys-fn-notice");
    field->setText("Ctrl+Shift+Space");
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(rowTops(), withNotice);
    QtXApp::instance().screenshot(*window, "preferences-hotkeys-no-fn-notice");
    field->setText("Fn+Ctrl+Option+Shift+Cmd+RightBracket");
    ASSERT_TRUE(notice->isVisible()) << notice->text().toStdString();
    // The longest chord gives the longest notice, and the rows still keep their positions.
    EXPECT_EQ(rowTops(), withNotice); // the longest notice fits its place
    QtXApp::instance().screenshot(*window, "preferences-hotkeys-longest-fn-notice");
    field->setText("Ctrl+Shift+Space");
    pasteField->setText("Fn+Cmd+V");
    EXPECT_TRUE(pasteNotice->isVisible());
    EXPECT_TRUE(pasteNotice->text().startsWith("貼上結果快捷鍵「")) << pasteNotice->text().toStdString();
    pasteField->setText("");
    EXPECT_FALSE(pasteNotice->isVisible());
}

// The hotkey card ends with its last row while that row's notice is hidden, and the page, which fits the window,
// has no scroll bar; a page that does not fit keeps one.
TEST_F(SetupWindowTest, TheHotkeyCardEndsWithItsLastRowAndFitsWithoutAScrollBar) {
    writeStoredSettings();
    auto window = open();
    window->showPage(2);
    const auto settle = [] {
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    settle();
    auto* pasteField = window->findChild<QLineEdit*>("resultPasteHotkeyField");
    auto* card = window->page(2)->findChild<SetupPanelView*>();
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_TRUE(pasteField && card && scroll);
    // The row container three levels above the paste field. The next assertion proves it is the
    // card's direct child.
    QWidget* lastRow = pasteField->parentWidget()->parentWidget()->parentWidget();
    ASSERT_EQ(lastRow->parentWidget(), card);
    // geometry().bottom() is y + height − 1, so for a 300 px card with a row ending at 279 the gap
    // below is 300 − 279 − 1 = 20, which must equal the bottom margin.
    EXPECT_EQ(card->height() - lastRow->geometry().bottom() - 1, card->layout()->contentsMargins().bottom())
        << "a place is kept under the last row";
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_LE(scroll->widget()->height(), scroll->viewport()->height());
    QtXApp::instance().screenshot(*window, "preferences-hotkeys-fits");

    // Its notice, shown, makes the card taller; nothing above it moves, the title included.
    const int lastRowTop = lastRow->y();
    pasteField->setText("Fn+Cmd+V");
    settle();
    EXPECT_EQ(lastRow->y(), lastRowTop);
    EXPECT_GT(card->height() - lastRow->geometry().bottom() - 1, card->layout()->contentsMargins().bottom() + 20);
    QtXApp::instance().screenshot(*window, "preferences-hotkeys-paste-fn-notice");

    // At the minimum height the model page no longer fits and must scroll. Going back to the
    // hotkey page and hiding the notice must drop the scroll bar again.
    window->resize(window->width(), window->minimumHeight());
    window->showPage(0);
    settle();
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the model page does not fit, yet cannot scroll";
    window->showPage(2);
    settle();
    pasteField->setText("");
    settle();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
}

// After the prompt editor saves, the open window lists the prompt files again and keeps the choice shown.
TEST_F(SetupWindowTest, TheDefaultPromptListIsRefilledKeepingTheChoice) {
    // Refilling the popup after a new prompt file appears lists that file and keeps the selection
    // that was already shown.
    writeStoredSettings();
    auto window = open();
    auto* popup = window->defaultUserPromptPopup();
    ASSERT_EQ(popup->currentText(), "Meeting");
    const int before = popup->count();
    writeFileAtomically(paths_.localDir / "USER-Notes.md", "---\n---\n筆記\n");
    // Passing the current selection back in is what lets the refill reselect Meeting rather than
    // fall back to another entry.
    window->populateDefaultUserPromptPopup(window->selectedDefaultUserPrompt());
    EXPECT_EQ(popup->count(), before + 1);
    // Entries carry the file name as their data, so the new file is found by its name.
    EXPECT_NE(popup->findData(QString("USER-Notes.md")), -1);
    EXPECT_EQ(popup->currentText(), "Meeting");
}

} // namespace
} // namespace quillora
