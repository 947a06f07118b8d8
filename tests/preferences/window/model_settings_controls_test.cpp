/*
 * Drives the model settings controls as a user would, with ModelPage hosting them in a dark window
 * inside the panel stack the preferences use. ModelPage's choose helpers set an index and then
 * emit activated, and typeLanguage types and presses Return, so the controls receive the signals a
 * real user produces. On-device work runs against a fake speech analyzer whose gates can hold a
 * locale listing or a model install part way, which lets tests read progress and check that late
 * results are dropped after switching engines. ApiKeyPopupTest backs a CredentialStore with a
 * Secret Service to check how stored keys and the popup's commands are listed.
 */
#include "preferences/window/model_settings_controls.h"

#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "preferences/window/preferences_layout.h"
#include "preferences/window/preferences_test_support.h"
#include "support/temp_dir.h"
#include "ui/dark_theme.h"
#include "ui/panels.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;
using Status = ModelSettingsControls::AppleModelStatusDisplay;

// The model rows on a panel in a dark window, as the preferences' first page shows them.
class ModelPage {
public:
    // Builds the page top-down: dark palette on the window, margins on its layout, then a header
    // and the controls in the panel stack, whose view goes into the window; showing last makes
    // every placed child visible for the isVisible checks.
    explicit ModelPage(ModelSettingsServices services) {
        window_.setObjectName("modelPageWindow");
        window_.setWindowTitle("Quillora 偏好設定");
        QPalette palette = window_.palette();
        palette.setColor(QPalette::Window, dark_theme::windowBackground());
        window_.setPalette(palette);
        window_.setAutoFillBackground(true);
        auto* outer = new QVBoxLayout(&window_);
        outer->setContentsMargins(28, 20, 28, 20);
        auto panel = preferences_layout::panelStack();
        panel.stack->addWidget(
            preferences_layout::panelHeader("模型設定", "選取預設服務供應商，設定轉錄與 AI 校正使用的模型。"));
        // Created without a parent; adding it to the stack reparents it, so Qt's parent chain
        // rather than this class owns it, and a test may still delete it directly.
        controls = new ModelSettingsControls(std::move(services));
        panel.stack->addWidget(controls);
        outer->addWidget(panel.view);
        window_.show();
    }

    // Chooses a preset as the user does: the item is selected and the pop-up reports its activation.
    void choosePreset(SetupProviderPreset preset) { choose(controls->providerPopup(), preset.index()); }
    void chooseEngine(TranscriptionEngine engine) {
        // Looks the engine up by item data equal to its raw value, so the choice does not depend
        // on the label text.
        choose(controls->transcriptionEnginePopup(),
               controls->transcriptionEnginePopup()->findData(QString::fromUtf8(rawValue(engine).data())));
    }
    static void choose(QComboBox* popup, int index) {
        // The find calls return -1 for a missing item; asserting here fails the test instead of
        // letting setCurrentIndex(-1) clear the selection.
        ASSERT_GE(index, 0);
        popup->setCurrentIndex(index);
        // setCurrentIndex alone emits only currentIndexChanged, while a user's pick also emits
        // activated, which is the signal the controls react to here.
        emit popup->activated(index);
    }
    void chooseLanguage(const QString& text) {
        choose(controls->transcriptionLanguageCombo(), controls->transcriptionLanguageCombo()->findText(text));
    }
    void typeLanguage(const QString& text) {
        QLineEdit* edit = controls->transcriptionLanguageCombo()->lineEdit();
        ASSERT_NE(edit, nullptr);
        // Return is pressed after typing so the text is entered the way a user finishes an entry.
        test::typeInto(edit, text);
        test::pressReturn(edit);
    }
    QStringList items(QComboBox* popup) const {
        QStringList list;
        for (int i = 0; i < popup->count(); ++i)
            list << popup->itemText(i);
        return list;
    }
    bool languageSettled(const QString& text) const {
        // The text alone can match before a pending worker finishes and changes it again, so
        // idleness is required too.
        return controls->languageComboText() == text && controls->onDeviceWorkIdle();
    }
    // Lets every finished worker's report reach the window, so a stale one would have shown by now.
    void drainOnDeviceWork() {
        ASSERT_TRUE(untilTrue([&] { return controls->onDeviceWorkIdle(); }));
        QCoreApplication::sendPostedEvents();
        // A second pass delivers events that handlers run in the first pass posted in turn.
        QCoreApplication::sendPostedEvents();
    }
    QWidget& window() { return window_; }

    ModelSettingsControls* controls = nullptr;

private:
    // Members initialize in declaration order, so this must stay above window_ for the application
    // to exist when the widget is built.
    QtXApp& app_ = QtXApp::instance(); // before any widget
    QWidget window_;
};

// Hands the controls the fake's runtime and reports the on-device language model as available, so
// the on-device options can be offered.
ModelSettingsServices onDeviceServices(const std::shared_ptr<test::FakeSpeechAnalyzer>& speech) {
    ModelSettingsServices services;
    services.speechRuntime = speech->runtime();
    services.onDeviceLanguageModelAvailable = [] { return true; };
    return services;
}

TEST(ModelSettingsControls, OnDeviceProviderFillsItsValuesAndHidesTheCloudRows) {
    auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
    ModelPage page(onDeviceServices(speech));
    auto* c = page.controls;
    page.choosePreset(SetupProviderPreset::openAi);
    ASSERT_EQ(c->apiBaseField()->text(), "https://api.openai.com/v1");

    // The on-device preset fills a pseudo-scheme base and its own prompt model, clears the
    // transcription model, forces the on-device engine and locks the engine pop-up.
    page.choosePreset(SetupProviderPreset::appleFoundation);
    EXPECT_EQ(c->apiBaseField()->text(), "apple-foundation://on-device");
    EXPECT_EQ(c->transcriptionModelField()->text(), "");
    EXPECT_EQ(c->aiPromptModelField()->text(), "apple-foundation");
    EXPECT_EQ(c->selectedTranscriptionEngine(), TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_FALSE(c->transcriptionEnginePopup()->isEnabled());
    EXPECT_TRUE(c->apiBaseRow()->isHidden());
    EXPECT_TRUE(c->apiKeyRow()->isHidden());
    EXPECT_TRUE(c->aiPromptModelRow()->isHidden());
    EXPECT_EQ(c->selectedCredentialName(), "");
    EXPECT_EQ(c->apiKeyPopup()->currentText(), "不設定");

    // The locale list and model status arrive asynchronously, so the test waits for ready before
    // reading the language.
    ASSERT_TRUE(untilTrue([&] { return c->appleModelStatus() == Status::ready; }));
    // With nothing remembered, zh_TW is picked from the fake's default list.
    EXPECT_EQ(c->languageComboText(), "zh_TW");
    EXPECT_EQ(page.items(c->transcriptionLanguageCombo()), (QStringList{"en_US", "ja_JP", "zh_TW"}));
    EXPECT_TRUE(c->appleModelStatusView()->toolTip().startsWith("語系模型已安裝，可立即使用。\n"));
    QtXApp::instance().screenshot(page.window(), "preferences-model-on-device");

    // Another preset leaves the on-device engine selected and brings the rows back.
    page.choosePreset(SetupProviderPreset::custom);
    EXPECT_EQ(c->apiBaseField()->text(), "apple-foundation://on-device"); // custom fills nothing
    EXPECT_EQ(c->selectedTranscriptionEngine(), TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_TRUE(c->transcriptionEnginePopup()->isEnabled());
    EXPECT_FALSE(c->apiBaseRow()->isHidden());
}

// The transcription row places only some of its controls; the others must still go with the controls, and must
// not show up anywhere while they wait.
TEST(ModelSettingsControls, TheRowsUnplacedControlsStayHiddenAndGoWithTheControls) {
    ModelPage page(ModelSettingsServices{});
    auto* c = page.controls;
    // Precondition: with no preset chosen the plain text field is the placed control.
    ASSERT_FALSE(c->transcriptionModelControlShowsPopup());
    const std::vector<std::pair<const char*, QPointer<QWidget>>> unplaced{
        {"on-device status", c->appleModelStatusView()}, {"model pop-up", c->transcriptionModelPopup()}};
    // Created but never placed, these must not be visible even though the window is shown.
    for (const auto& [name, widget] : unplaced)
        EXPECT_FALSE(widget->isVisible()) << name;
    const QPointer<QWidget> placed = c->transcriptionModelField();
    EXPECT_TRUE(placed->isVisible());

    // Each QPointer goes null when its object is destroyed, so the nulls below prove the unplaced
    // widgets were owned by the controls.
    delete c;
    for (const auto& [name, widget] : unplaced)
        EXPECT_TRUE(widget.isNull()) << name << " outlived the controls";
    EXPECT_TRUE(placed.isNull());
}

TEST(ModelSettingsControls, TypingTheHostedServiceBaseSwapsInTheModelPopup) {
    ModelPage page(ModelSettingsServices{});
    auto* c = page.controls;
    page.choosePreset(SetupProviderPreset::custom);
    ASSERT_FALSE(c->transcriptionModelControlShowsPopup());
    ASSERT_TRUE(c->transcriptionModelField()->text().isEmpty());

    // The hosted base is recognised from the typed text alone, without choosing its preset, and
    // the model field gets the first listed model.
    test::typeInto(c->apiBaseField(), "https://api.norvalelearn.com/v1");
    EXPECT_TRUE(c->transcriptionModelControlShowsPopup());
    EXPECT_TRUE(c->transcriptionModelPopup()->isVisible());
    EXPECT_FALSE(c->transcriptionModelField()->isVisible());
    EXPECT_EQ(c->transcriptionModelField()->text(), "norvale-transcribe");
    EXPECT_EQ(page.items(c->transcriptionModelPopup()), (QStringList{"norvale-transcribe", "norvale-transcribe-live"}));
    EXPECT_EQ(c->selectedPreset(), SetupProviderPreset::custom); // the pop-up keeps the user's preset

    // Typing another base brings the text field back.
    test::typeInto(c->apiBaseField(), "http://127.0.0.1:8080/v1");
    EXPECT_FALSE(c->transcriptionModelControlShowsPopup());
    EXPECT_TRUE(c->transcriptionModelField()->isVisible());

    // A model already in the field that the hosted list lacks is appended to the pop-up and stays
    // selected instead of being replaced.
    c->transcriptionModelField()->setText("whisper-1");
    test::typeInto(c->apiBaseField(), "https://api.norvalelearn.com/v1");
    EXPECT_EQ(page.items(c->transcriptionModelPopup()),
              (QStringList{"norvale-transcribe", "norvale-transcribe-live", "whisper-1"}));
    EXPECT_EQ(c->transcriptionModelPopup()->currentText(), "whisper-1");

    // The streaming model drops a code its list lacks.
    page.typeLanguage("mi");
    EXPECT_EQ(c->languageComboText(), "mi");
    // Index 1 is the live model; "mi" is not among its language codes, so the language falls back
    // to auto-detect and the remote language becomes empty.
    ModelPage::choose(c->transcriptionModelPopup(), 1);
    EXPECT_EQ(c->transcriptionModelField()->text(), "norvale-transcribe-live");
    EXPECT_EQ(c->languageComboText(), "自動偵測");
    EXPECT_EQ(c->remoteTranscriptionLanguage(), "");
}

TEST(ModelSettingsControls, ANameBasedFamilyTurnsCodesIntoNamesAndBack) {
    int invalidations = 0;
    ModelPage page(ModelSettingsServices{});
    auto* c = page.controls;
    // Counts calls to show that a language change fires the invalidation callback.
    c->onConnectionTestInvalidated = [&] { ++invalidations; };
    page.choosePreset(SetupProviderPreset::metaAI);
    EXPECT_EQ(c->transcriptionLanguageCombo()->lineEdit()->placeholderText(), "選擇 Meta AI 支援的轉錄語言");
    // For this name-based family the typed code is shown as the language's name.
    page.typeLanguage("zh");
    EXPECT_EQ(c->languageComboText(), "Mandarin Chinese");
    EXPECT_GT(invalidations, 0);

    page.choosePreset(SetupProviderPreset::openAi);
    // The code-based preset shows the code again; its list holds 11 entries.
    EXPECT_EQ(c->languageComboText(), "zh");
    EXPECT_EQ(c->transcriptionLanguageCombo()->count(), 11);

    page.typeLanguage("English");
    EXPECT_EQ(c->languageComboText(), "en");
    // Whitespace-only input counts as empty and selects auto-detect.
    page.typeLanguage("  ");
    EXPECT_EQ(c->languageComboText(), "自動偵測");
    QtXApp::instance().screenshot(page.window(), "preferences-model-cloud");
}

TEST(ModelSettingsControls, EachEngineGivesBackItsOwnLanguage) {
    auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
    ModelPage page(onDeviceServices(speech));
    auto* c = page.controls;
    page.choosePreset(SetupProviderPreset::openAi);
    // The cloud language is set to ja before switching, so the test can check it survives a round
    // trip through the on-device engine.
    page.typeLanguage("ja");

    page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);
    // The locale list arrives asynchronously; zh_TW is what the fake offers when nothing is
    // remembered.
    ASSERT_TRUE(untilTrue([&] { return page.languageSettled("zh_TW"); }));
    page.chooseLanguage("en_US");
    ASSERT_TRUE(untilTrue([&] { return c->appleModelStatus() == Status::ready && c->onDeviceWorkIdle(); }));

    page.chooseEngine(TranscriptionEngine::remote);
    EXPECT_EQ(c->languageComboText(), "ja");
    // Leaving the on-device engine hides its status indicator.
    EXPECT_EQ(c->appleModelStatus(), Status::hidden);
    EXPECT_FALSE(c->appleModelStatusView()->isVisible());

    page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);
    EXPECT_TRUE(untilTrue([&] { return page.languageSettled("en_US"); }));
    EXPECT_EQ(c->appleTranscriptionLanguage(), "en_US");
    EXPECT_EQ(c->remoteTranscriptionLanguage(), "ja");
}

TEST(ModelSettingsControls, ClosingTheLanguageListAppliesTheChoiceOnTheNextTurn) {
    auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
    ModelPage page(onDeviceServices(speech));
    auto* c = page.controls;
    page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);
    ASSERT_TRUE(untilTrue([&] { return page.languageSettled("zh_TW"); }));
    auto* combo = c->transcriptionLanguageCombo();
    combo->showPopup();
    combo->setCurrentIndex(combo->findText("ja_JP"));
    combo->hidePopup();
    EXPECT_EQ(c->appleTranscriptionLanguage(), "zh_TW"); // not yet: one event-loop turn later
    ASSERT_TRUE(untilTrue([&] { return c->appleTranscriptionLanguage() == "ja_JP"; }));
    EXPECT_TRUE(untilTrue([&] { return c->appleModelStatus() == Status::ready; }));
    // The status tooltip names the newly applied locale once its model reports ready.
    EXPECT_TRUE(c->appleModelStatusView()->toolTip().contains("語系：ja_JP"));
}

TEST(ModelSettingsControls, TheOnDeviceLocaleFollowsTheRememberedOne) {
    struct Case {
        const char* remembered;
        std::vector<std::string> locales;
        const char* want;
    };
    // Traced: a remembered en-US matches the listed en-US and comes back as en_US; fr_FR is not
    // offered, so zh_TW is picked when listed, and de_DE from ja_JP and de_DE when it is not; with
    // nothing remembered, a listed zh-TW comes back as zh_TW.
    const Case cases[] = {
        {"en-US", {"en-US", "ja_JP", "zh_TW"}, "en_US"},
        {"fr_FR", {"en-US", "ja_JP", "zh_TW"}, "zh_TW"},
        {"fr_FR", {"ja_JP", "de_DE"}, "de_DE"},
        {"", {"en_US", "zh-TW"}, "zh_TW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
        speech->locales = c.locales;
        ModelPage page(onDeviceServices(speech));
        page.controls->setRememberedLanguages("", c.remembered, TranscriptionEngine::appleSpeechAnalyzer);
        page.controls->selectTranscriptionEngine(TranscriptionEngine::appleSpeechAnalyzer);
        page.controls->updateTranscriptionEngineUI();
        EXPECT_TRUE(untilTrue([&] { return page.languageSettled(c.want); }))
            << page.controls->languageComboText().toStdString();
        EXPECT_EQ(page.controls->appleTranscriptionLanguage(), c.want);
    }
}

TEST(ModelSettingsControls, NoOnDeviceLocalesShowsThePlaceholderAndUnavailable) {
    auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
    // With an empty locale list the status turns unavailable, the combo shows a placeholder, and
    // both the shown text and the on-device language stay empty.
    speech->locales.clear();
    ModelPage page(onDeviceServices(speech));
    page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);
    ASSERT_TRUE(untilTrue([&] { return page.controls->appleModelStatus() == Status::unavailable; }));
    EXPECT_EQ(page.controls->transcriptionLanguageCombo()->placeholderText(), "查無 Apple 支援語系");
    EXPECT_EQ(page.controls->appleModelStatusView()->toolTip(), "引擎：可用；硬體：可用；查無 Apple 支援語系");
    EXPECT_EQ(page.controls->languageComboText(), "");
    EXPECT_EQ(page.controls->appleTranscriptionLanguage(), "");
}

TEST(ModelSettingsControls, AMissingModelDownloadsWithProgress) {
    auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
    // ja_JP is supported but not installed, and the install gate holds the download where its
    // tooltip shows 13%, so the in-progress state can be read.
    speech->setStatus("ja_JP", AppleSpeechAnalyzerAssetStatus::supported);
    speech->installGate = std::make_shared<test::Gate>();
    ModelPage page(onDeviceServices(speech));
    auto* c = page.controls;
    // Remembering ja_JP makes it the on-device locale once the engine is chosen.
    c->setRememberedLanguages("", "ja_JP", TranscriptionEngine::remote);
    page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);

    ASSERT_TRUE(
        untilTrue([&] { return c->appleModelStatusView()->toolTip().startsWith("正在下載 Apple 語系模型…13%\n"); }));
    EXPECT_EQ(c->appleModelStatusView()->toolTip(),
              "正在下載 Apple 語系模型…13%\n引擎：可用；硬體：可用；語系：ja_JP；語系模型：尚未安裝");
    // While downloading, the status reads checking, not ready.
    EXPECT_EQ(c->appleModelStatus(), Status::checking);
    speech->installGate->open();
    ASSERT_TRUE(untilTrue([&] { return c->appleModelStatus() == Status::ready; }));
    EXPECT_EQ(c->appleModelStatusView()->toolTip(),
              "語系模型下載完成，可立即使用。\n引擎：可用；硬體：可用；語系：ja_JP；語系模型：已安裝");
    // Exactly one install was requested across the whole wait.
    EXPECT_EQ(speech->installs(), 1);
}

// Each block builds its own page and gate, holds on-device work until the remote engine is back,
// then drains it to show the late result changes nothing.
TEST(ModelSettingsControls, LateOnDeviceResultsAfterLeavingTheEngineChangeNothing) {
    // A locale list that arrives after the cloud engine came back.
    {
        auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
        speech->listGate = std::make_shared<test::Gate>();
        ModelPage page(onDeviceServices(speech));
        auto* c = page.controls;
        page.choosePreset(SetupProviderPreset::openAi);
        page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);
        EXPECT_EQ(c->transcriptionLanguageCombo()->placeholderText(), "正在載入 Apple 支援語系…");
        page.chooseEngine(TranscriptionEngine::remote);
        // Snapshot of the cloud list taken before the gate opens, to compare after the late locale
        // list lands.
        const QStringList cloudItems = page.items(c->transcriptionLanguageCombo());
        speech->listGate->open();
        page.drainOnDeviceWork();
        EXPECT_EQ(page.items(c->transcriptionLanguageCombo()), cloudItems);
        EXPECT_EQ(c->languageComboText(), "自動偵測");
        EXPECT_EQ(c->appleModelStatus(), Status::hidden);
    }
    // Download progress that arrives after the cloud engine came back.
    {
        auto speech = std::make_shared<test::FakeSpeechAnalyzer>();
        speech->setStatus("zh_TW", AppleSpeechAnalyzerAssetStatus::supported);
        speech->installGate = std::make_shared<test::Gate>();
        ModelPage page(onDeviceServices(speech));
        auto* c = page.controls;
        page.chooseEngine(TranscriptionEngine::appleSpeechAnalyzer);
        // Waits until the download has started, so the gate holds a running download when the
        // engine is switched away.
        ASSERT_TRUE(untilTrue([&] { return c->appleModelStatusView()->toolTip().contains("13%"); }));
        page.chooseEngine(TranscriptionEngine::remote);
        speech->installGate->open();
        page.drainOnDeviceWork();
        EXPECT_EQ(c->appleModelStatus(), Status::hidden);
        EXPECT_EQ(c->appleModelStatusView()->toolTip(), "");
        EXPECT_EQ(c->languageComboText(), "自動偵測");
    }
}

TEST(ModelSettingsControls, ThisSystemOffersNoOnDeviceEngineOrModel) {
    ModelSettingsServices services; // the system's runtimes
    ModelPage page(std::move(services));
    auto* c = page.controls;
    // The engine model is read as a QStandardItemModel to reach per-item enabled flags.
    auto* engines = qobject_cast<QStandardItemModel*>(c->transcriptionEnginePopup()->model());
    ASSERT_NE(engines, nullptr);
    EXPECT_EQ(c->transcriptionEnginePopup()->count(), 2);
    // On this system the second engine item stays listed but disabled, with a tooltip giving its
    // requirements.
    EXPECT_FALSE(engines->item(1)->isEnabled());
    EXPECT_EQ(c->transcriptionEnginePopup()->itemData(1, Qt::ToolTipRole).toString(),
              "需要 macOS 26 以上，且這部 Mac 必須支援 SpeechTranscriber。");

    auto* list = qobject_cast<QListView*>(c->providerPopup()->view());
    ASSERT_NE(list, nullptr);
    // The preset's index doubles as its row in the provider list.
    const int onDevice = SetupProviderPreset(SetupProviderPreset::appleFoundation).index();
    page.choosePreset(SetupProviderPreset::groq);
    // With another preset chosen, the unavailable on-device preset's row is hidden.
    EXPECT_TRUE(list->isRowHidden(onDevice));
    // A saved on-device preset stays visible while it is selected.
    c->selectPreset(SetupProviderPreset::appleFoundation);
    c->updateProviderSidebarSelection();
    EXPECT_FALSE(list->isRowHidden(onDevice));

    // Its engine selected anyway (as a saved configuration may do): no locales, "unavailable".
    c->selectTranscriptionEngine(TranscriptionEngine::appleSpeechAnalyzer);
    c->updateTranscriptionEngineUI();
    // Without a runtime that lists locales, the status settles at unavailable.
    ASSERT_TRUE(untilTrue([&] { return c->appleModelStatus() == Status::unavailable; }));
    EXPECT_EQ(c->transcriptionLanguageCombo()->placeholderText(), "查無 Apple 支援語系");
}

// The key pop-up over the credential store on a Secret Service of the test's own.
class ApiKeyPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::shared_ptr<SecretStore> backend;
        // Fail, never skip: a Secret Service that cannot start here is a broken setup to be fixed.
        ASSERT_NO_THROW(backend = test::sharedSecretService());
        // The credential index file lives in the temp dir, and the secret store uses a test-only
        // service name.
        store_ = std::make_shared<CredentialStore>(KeychainSecretStore(backend, "org.quillora.test.prefs.api-key"),
                                                   dir_ / "credentials.json");
    }

    test::TempDir dir_;
    std::shared_ptr<CredentialStore> store_;
};

TEST_F(ApiKeyPopupTest, ListsThePresetsCredentialsThenTheThreeActions) {
    // All four are saved with the same second argument; which of them appear depends on the preset
    // chosen below.
    for (const char* name : {"Work Key", "GROQ_API_KEY", "backup", "OPENAI_API_KEY"})
        store_->saveSecret(name, "Custom", "sk-made-up-0123456789");
    ModelSettingsServices services;
    services.credentials = store_;
    ModelPage page(std::move(services));
    auto* c = page.controls;
    page.choosePreset(SetupProviderPreset::openAi);

    auto* popup = c->apiKeyPopup();
    // Traced: the preset's default name first, then the remaining keys with backup before Work
    // Key, the other preset's built-in name left out, a separator row with empty text, then none,
    // add and manage.
    EXPECT_EQ(page.items(popup),
              (QStringList{"OPENAI_API_KEY", "backup", "Work Key", "", "不設定", "新增金鑰...", "管理金鑰..."}));
    EXPECT_EQ(popup->itemData(3, Qt::AccessibleDescriptionRole).toString(), "separator");
    EXPECT_EQ(c->selectedCredentialName(), "OPENAI_API_KEY"); // the preset's default name
    EXPECT_EQ(c->lastValidCredentialName(), "OPENAI_API_KEY");

    struct Case {
        std::optional<std::string> wanted;
        const char* shown;
        const char* selected;
    };
    // A wanted name is matched after trimming and ignoring case; an unknown name, another preset's
    // built-in name or no name at all selects none and leaves the credential empty.
    const Case cases[] = {
        {" work key ", "Work Key", "Work Key"},
        {"unknown", "不設定", ""},
        {"GROQ_API_KEY", "不設定", ""}, // another provider's built-in key is not offered
        {std::nullopt, "不設定", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.shown);
        c->populateAPIKeyPopup(k.wanted);
        EXPECT_EQ(popup->currentText(), k.shown);
        EXPECT_EQ(c->selectedCredentialName(), k.selected);
    }
    // Choosing the add command selects no credential.
    ModelPage::choose(popup, popup->findText("新增金鑰..."));
    EXPECT_EQ(c->selectedCredentialName(), "");

    // Coming back to the saved preset selects the saved credential; another preset proposes its own name.
    c->setSavedProvider(SetupProviderPreset::openAi, "backup");
    page.choosePreset(SetupProviderPreset::groq);
    EXPECT_EQ(c->selectedCredentialName(), "GROQ_API_KEY");
    page.choosePreset(SetupProviderPreset::openAi);
    EXPECT_EQ(c->selectedCredentialName(), "backup");
    // With the custom preset the first stored key heads the list and nothing is selected.
    page.choosePreset(SetupProviderPreset::custom);
    EXPECT_EQ(page.items(popup).first(), "backup"); // no built-in name belongs to a custom base
    EXPECT_EQ(c->selectedCredentialName(), "");
}

// The commands are told apart by their item data, never by a title a user could give a key.
TEST_F(ApiKeyPopupTest, AKeyNamedLikeACommandIsStillAKey) {
    for (const char* name : {"ADD", "NONE"})
        store_->saveSecret(name, "Custom", "sk-made-up-0123456789");
    ModelSettingsServices services;
    services.credentials = store_;
    ModelPage page(std::move(services));
    auto* c = page.controls;
    page.choosePreset(SetupProviderPreset::custom);
    for (const char* name : {"ADD", "NONE"}) {
        SCOPED_TRACE(name);
        c->populateAPIKeyPopup(std::string(name));
        EXPECT_EQ(c->selectedCredentialName(), name);
        // Selecting a key named ADD or NONE still reports no command for the current item.
        EXPECT_EQ(apiKeyPopupCommand(*c->apiKeyPopup()), ApiKeyPopupCommand::none);
    }
    ModelPage::choose(c->apiKeyPopup(), c->apiKeyPopup()->findText("新增金鑰..."));
    // Only the real add item reports the add command.
    EXPECT_EQ(apiKeyPopupCommand(*c->apiKeyPopup()), ApiKeyPopupCommand::add);
}

} // namespace
} // namespace quillora
