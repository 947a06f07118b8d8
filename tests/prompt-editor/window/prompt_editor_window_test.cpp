/*
 * Covers the prompt editor window end to end on a real Qt application: its pages and their look,
 * saving typed keys, the close and switch questions, the prompt file commands, pasted documents
 * and the Return key. The fixture points all paths at a temporary folder, backs the credential
 * store with an in-memory secret store and writes the default prompts. Its open() writes each
 * document into USER-會議.md and wires callbacks that count saves, closes and saved credential
 * names. ScriptedAlerts answers questions from a queue, and the name dialog reads names_ unless
 * realNameDialog_ is set, so each test scripts the user's answers before making the call that
 * asks.
 */
#include "prompt-editor/window/prompt_editor_window_controller.h"

#include "credentials/credential_store.h"
#include "credentials/keychain_secret_store.h"
#include "preferences/window/credential_manager_window_controller.h"
#include "prompt-editor/form/prompt_editor_keys.h"
#include "prompts/default_prompt_documents.h"
#include "prompts/prompt_store.h"
#include "prompts/user_prompt_document_serializer.h"
#include "support/eventually.h"
#include "support/in_memory_secret_store.h"
#include "support/qt_until.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

namespace quillora {
namespace {

using test::QtXApp;
using namespace prompt_editor_keys;

// Answers every alert with the next scripted response (the first button by default) and keeps them.
class ScriptedAlerts final : public AlertPresenter {
public:
    // Button responses consumed front-first, one per ask or show; once it is empty, every alert
    // gets the first button.
    std::vector<int> answers;
    // Each alert in the order it was raised; tests clear it between cases so that counts start at
    // zero.
    std::vector<AlertSpec> shown;
    int ask(const AlertSpec& alert) override {
        shown.push_back(alert);
        return next();
    }
    // The callback runs before show returns, so a test sees the effect of its answer as soon as
    // the call that raised the alert is done.
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        shown.push_back(alert);
        if (onResponse)
            onResponse(next());
    }

private:
    // Pops the front answer: with answers = {a, b}, the first alert gets a, the second gets b, and
    // any later one gets the first button.
    int next() {
        if (answers.empty())
            return kFirstButtonResponse;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// Types through real key events, as a user would.
void typeText(QWidget* widget, const QString& text) {
    // Focus first, so the widget and the window treat the keys as aimed at it.
    widget->setFocus();
    for (const QChar ch : text) {
        // Key code 0 with the character as text delivers plain typed input, so each character goes
        // through the widget's own edit handling and the editor's reaction to edits, as with a
        // user.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

class PromptEditorWindowTest : public ::testing::Test {
public:
    // The Qt application must exist before any widget is made, and the default prompts must exist
    // before open, because create copies the main prompt.
    PromptEditorWindowTest() {
        QtXApp::instance();
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::discover(environment);
        backend_ = std::make_shared<test::InMemorySecretStore>();
        // The credential store keeps its index file under the temporary local folder, so each test
        // starts with no stored keys.
        store_ = std::make_shared<CredentialStore>(KeychainSecretStore(backend_), paths_.localDir / "credentials.json");
        PromptStore(paths_).ensureDefaults();
    }

    // Stores a key under the "Custom" provider label, for tests that only need a name to resolve.
    void storeKey(const std::string& name, const std::string& secret) { store_->saveSecret(name, "Custom", secret); }

    // Each call rewrites file_ with the given document, so every case of a loop starts from the
    // same bytes. focusAi is passed through to the controller.
    std::unique_ptr<PromptEditorWindowController> open(const std::string& document, bool focusAi = false) {
        file_ = paths_.localDir / "USER-會議.md";
        writeFileAtomically(file_, document);
        PromptEditorWindowServices services;
        services.paths = paths_;
        services.credentialStore = store_;
        // Managed credential lookups go through the same store the test writes to, so keys saved
        // in a test resolve in the editor.
        services.secrets.lookups.managedCredential = [store = store_](const std::string& name) {
            return store->lookupManagedSecret(name);
        };
        services.alerts = alerts_;
        services.onDeviceLanguageModelAvailable = [] { return false; };
        // A 10 ms delay lets a window that closes itself after saving do so within a few event
        // passes.
        services.closeDelayAfterSave = std::chrono::milliseconds(10);
        // The scripted dialog is installed only when the real one is not wanted; it hands out
        // names_ front-first and gives nullopt once the queue is empty.
        if (!realNameDialog_)
            services.askPromptName = [this](const std::string&, const std::string&,
                                            const std::string&) -> std::optional<std::string> {
                if (names_.empty())
                    return std::nullopt;
                std::string name = names_.front();
                names_.erase(names_.begin());
                return name;
            };
        PromptOption option;
        option.displayName = "會議";
        option.path = file_;
        PromptEditorCallbacks callbacks;
        // The callbacks only count, so tests can tell how often the editor reported a save or a
        // close and which key names it saved.
        callbacks.onSave = [this] { ++saves_; };
        callbacks.onClose = [this] { ++closes_; };
        callbacks.onCredentialSaved = [this](const std::string& name) { savedCredentials_.push_back(name); };
        return std::make_unique<PromptEditorWindowController>(services, option, focusAi, callbacks);
    }

    // Uses EXPECT rather than ASSERT, so a missing widget is recorded with its name and the caller
    // still gets the null pointer.
    template <typename T> static T* child(QWidget& window, const char* name) {
        auto* found = window.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<test::InMemorySecretStore> backend_;
    std::shared_ptr<CredentialStore> store_;
    std::shared_ptr<ScriptedAlerts> alerts_ = std::make_shared<ScriptedAlerts>();
    std::filesystem::path file_;
    int saves_ = 0;
    int closes_ = 0;
    std::vector<std::string> savedCredentials_;
    std::vector<std::string> names_; // the name dialog's answers, in order
    bool realNameDialog_ = false;    // the editor's own dialog instead of the scripted answers
};

// Turns realtime transcription on with no key (EMPTY) and fills the AI prompt section with a model
// and search, so every page has content to show.
constexpr const char* kDocument = "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
                                  "QUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\n"
                                  "QUILLORA_TRANSCRIPTION_MODEL: studio-transcribe\n"
                                  "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
                                  "QUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                                  "QUILLORA_AIPROMPT_MODEL: gpt-5.5\nQUILLORA_ENABLE_GOOGLE_SEARCH: true\n"
                                  "---\n請整理語音文字，保留專有名詞。\n";

TEST_F(PromptEditorWindowTest, EveryPageOnScreen) {
    auto editor = open(kDocument);
    editor->QWidget::show();
    // Listed in enum order, because the sidebar names below are picked by
    // static_cast<int>(category); that needs the categories to be 0 to 5 in this order.
    const std::pair<EditorCategory, const char*> pages[] = {
        {EditorCategory::transcription, "prompt-editor-transcription"},
        {EditorCategory::aiCorrection, "prompt-editor-ai-correction"},
        {EditorCategory::outputAndHotkeys, "prompt-editor-output"},
        {EditorCategory::tools, "prompt-editor-tools"},
        {EditorCategory::promptBody, "prompt-editor-body"},
        {EditorCategory::commonAPI, "prompt-editor-advanced"}};
    for (const auto& [category, name] : pages) {
        child<QPushButton>(
            *editor, (std::string("sidebar.") + std::array{"transcription", "aiCorrection", "outputAndHotkeys", "tools",
                                                           "promptBody", "commonAPI"}[static_cast<int>(category)])
                         .c_str())
            ->click();
        // Clicking the tile must make its category the selected one.
        EXPECT_EQ(editor->selectedCategory(), category);
        // The legend of the blankable marker stands where the AI correction switch does not.
        EXPECT_EQ(child<QWidget>(*editor, "markerLegendRow")->isVisible(), category != EditorCategory::aiCorrection);
        // screenshot returns the path it wrote, so checking that the path exists checks that the
        // capture was saved.
        EXPECT_TRUE(std::filesystem::exists(QtXApp::instance().screenshot(*editor, name)));
    }
    // Every sidebar tile shows its category's symbol, drawn in the category's colour.
    for (auto* symbol : editor->findChildren<QLabel*>("categorySymbol")) {
        // Counts pixels with alpha above 128. A 32 by 32 symbol, for example, needs more than 1024
        // / 20 = 51 of them to count as drawn rather than blank.
        const QImage drawn = symbol->pixmap().toImage();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                inked += qAlpha(drawn.pixel(x, y)) > 128;
        EXPECT_GT(inked, drawn.width() * drawn.height() / 20)
            << symbol->parentWidget()->parentWidget()->objectName().toStdString();
    }
    // Six tiles, one per category in the list above.
    EXPECT_EQ(editor->findChildren<QLabel*>("categorySymbol").size(), 6);
    // The body's cell says that a whole pasted USER.md is imported.
    bool bodyHint = false;
    // Only labels beside the body's text view are searched, so the hint has to sit in the body's
    // own cell.
    for (auto* text : child<QTextEdit>(*editor, "bodyTextView")->parentWidget()->findChildren<QLabel*>())
        bodyHint |= text->text().startsWith(
            QString::fromUtf8("只需貼上提示詞正文；若貼上含 Quillora 前置設定的完整 USER.md，會自動匯入上方欄位"));
    EXPECT_TRUE(bodyHint);
    // The realtime hint keeps every sentence and is tall enough for all its lines.
    editor->selectCategory(EditorCategory::transcription);
    QLabel* hint = nullptr;
    for (auto* candidate : editor->findChildren<QLabel*>())
        if (candidate->text().startsWith(QString::fromUtf8("依轉錄 API 提供者")))
            hint = candidate;
    ASSERT_NE(hint, nullptr);
    for (const char* sentence : {"「自訂」會直接連到 API 基底網址的 /realtime，兩者都不呼叫 OpenAI client_secrets。",
                                 "啟用 AI 校正時錄音期間先累積文字，停止錄音後經 AI 校正一次輸出。",
                                 "兩種模式都會套用 Transcription replacements、OpenCC 與 FinalOutput replacements。"})
        EXPECT_TRUE(hint->text().contains(QString::fromUtf8(sentence))) << sentence;
    // Walks up from the hint to the first scroll area and scrolls the hint into view, so that its
    // visible region can be measured.
    for (auto* area = hint->parentWidget(); area; area = area->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(area)) {
            scroll->ensureWidgetVisible(hint);
            break;
        }
    QtXApp::instance().screenshot(*editor, "prompt-editor-transcription-realtime-hint");
    // A height of at least heightForWidth means no line is cut off, and a visible region as tall
    // as the label means all of it is on screen.
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    EXPECT_EQ(hint->visibleRegion().boundingRect().height(), hint->height());
    // The sidebar's texts keep the light colours of the dark kit (the button's style sheet would make them black).
    for (auto* text : child<QPushButton>(*editor, "sidebar.promptBody")->findChildren<QLabel*>()) {
        const QImage drawn = text->grab().toImage();
        int lightest = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                lightest = std::max(lightest, QColor(drawn.pixel(x, y)).lightness());
        EXPECT_GT(lightest, 110) << text->text().toStdString();
    }
    // The transcription page shows the OpenAI rows with realtime on, and a refused loop limit is marked.
    editor->selectCategory(EditorCategory::tools);
    auto* loop = child<QLineEdit>(*editor, "QUILLORA_TOOL_CALL_LOOP_LIMIT");
    // The keys go in one by one, so the field's validation runs as it would for a user.
    typeText(loop, "42");
    // The form marks the typed 42 as not valid, and the screenshot records how the field shows
    // that.
    EXPECT_FALSE(editor->form().controls().textFields.at("QUILLORA_TOOL_CALL_LOOP_LIMIT").valid);
    QtXApp::instance().screenshot(*editor, "prompt-editor-tools-invalid");
    // The shell tool's hint says what the tool runs: the user's shell, not as a login shell.
    QLabel* shellHint = nullptr;
    for (auto* candidate : editor->findChildren<QLabel*>())
        if (candidate->text().startsWith(QString::fromUtf8("高風險工具；只在使用者明確要求時執行本機命令或腳本")))
            shellHint = candidate;
    ASSERT_NE(shellHint, nullptr);
    EXPECT_TRUE(shellHint->text().endsWith(QString::fromUtf8("以 $SHELL（未設定時為 /bin/bash）的非登入殼層執行。")))
        << shellHint->text().toStdString();
    // cancel closes without the unsaved-changes question, even though the loop field was edited.
    editor->cancel();
}

// Each sidebar tile is titled in its tooltip; the file commands open from a pull-down button that looks like the
// window's other pop-up buttons: one rounded field, its title at the leading edge and its arrow inside at the right,
// in the middle of its height.
TEST_F(PromptEditorWindowTest, TheSidebarTilesAreTitledAndTheCommandsPullDownFromAKitPopUp) {
    auto editor = open(kDocument);
    editor->QWidget::show();
    // The title of each tile is expected as its tooltip.
    for (const auto& [name, title] : {std::pair{"sidebar.transcription", "轉錄"},
                                      {"sidebar.aiCorrection", "AI 校正"},
                                      {"sidebar.outputAndHotkeys", "輸出與快捷鍵"},
                                      {"sidebar.tools", "工具調用"},
                                      {"sidebar.promptBody", "提示詞內容"},
                                      {"sidebar.commonAPI", "進階設定"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(child<QPushButton>(*editor, name)->toolTip().toStdString(), title);
    }

    // Taken as QAbstractButton, so the checks hold for whatever button class carries the menu, as
    // long as the menu is its child.
    auto* commands = child<QAbstractButton>(*editor, "promptActionMenuButton");
    ASSERT_TRUE(commands);
    EXPECT_EQ(commands->text(), QString::fromUtf8("常用管理命令"));
    QMenu* menu = commands->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    QStringList items;
    for (const QAction* action : menu->actions())
        items << action->text();
    // The menu's actions in order, with the ellipsis on the ones that ask something first.
    EXPECT_EQ(items, QStringList({"在檔案管理員顯示", "新增提示詞...", "複製...", "更名...", "刪除..."}));
    QtXApp::instance().screenshot(*editor, "prompt-editor-commands-button");

    // channelGap is the largest difference over the three colour channels, and brightness is the
    // plain average of those channels.
    const auto channelGap = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    const auto brightness = [](QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; };
    // Maps the button's origin into editor coordinates. The grab takes 4 extra pixels on the left,
    // so around.pixel(1, 0) lies beside the field, and image is the button's own area copied back
    // from offset 4.
    const QRect place(commands->mapTo(editor.get(), QPoint(0, 0)), commands->size());
    const QImage around = editor->grab(place.adjusted(-4, 0, 0, 0)).toImage();
    const QImage image = around.copy(4, 0, place.width(), place.height());
    const int w = image.width(), h = image.height(), middle = h / 2;
    // Rounded: the top corners show what lies beside the field, while the middle of each side edge is the border.
    EXPECT_LE(channelGap(image.pixel(0, 0), around.pixel(1, 0)), 6) << "a square corner";
    EXPECT_LE(channelGap(image.pixel(w - 1, 0), around.pixel(1, 0)), 6) << "a square corner";
    int edgeGap = 0;
    // Compares the left and right edges over the nine middle rows; a largest gap of 3 or less
    // means both sides draw the same border.
    for (int y = middle - 4; y <= middle + 4; ++y)
        edgeGap = std::max(edgeGap, channelGap(image.pixel(0, y), image.pixel(w - 1, y)));
    EXPECT_LE(edgeGap, 3) << "the right edge differs from the left one";
    // The arrow: light pixels in the middle rows of the field's right end, none in its lower corner.
    const auto brightest = [&](int fromY, int toY) {
        int found = 0;
        for (int y = fromY; y <= toY; ++y)
            for (int x = w - 26; x < w - 3; ++x)
                found = std::max(found, brightness(image.pixel(x, y)));
        return found;
    };
    // The field's fill, sampled near the top at w - 28, to the left of the arrow's columns.
    const int inside = brightness(image.pixel(w - 28, 3));
    // The arrow must be more than 60 brighter than the fill in the middle rows, and less than 30
    // brighter in rows h - 8 to h - 3, so it is not drawn in the lower corner.
    EXPECT_GT(brightest(middle - 4, middle + 4), inside + 60) << "no arrow in the middle of the right end";
    EXPECT_LT(brightest(h - 8, h - 3), inside + 30) << "an arrow in the corner";
    // The title starts at the leading edge, so the middle of the field is no longer where it begins.
    int firstInk = w;
    // Scans columns from x = 3 over the 13 middle rows until a pixel is more than 80 brighter than
    // the fill. It stops 30 columns short of the right end so that the arrow is not mistaken for
    // the title, and the first ink must come before x = 24.
    for (int x = 3; x < w - 30 && firstInk == w; ++x)
        for (int y = middle - 6; y <= middle + 6; ++y)
            if (brightness(image.pixel(x, y)) > inside + 80) {
                firstInk = x;
                break;
            }
    EXPECT_LT(firstInk, 24) << "the title is not at the leading edge";

    // Pressed, it opens its commands (the menu runs until it is closed).
    bool opened = false;
    // showMenu runs the menu's own loop and returns only after the menu closes, so the check is
    // queued with singleShot(0) to run inside that loop. It waits up to 5 seconds for the menu to
    // show, captures it, and closes it, which lets showMenu return.
    QTimer::singleShot(0, menu, [&] {
        opened = test::qtUntil([&] { return menu->isVisible(); }, std::chrono::seconds(5));
        if (opened)
            QtXApp::instance().screenshot(*menu, "prompt-editor-commands-menu");
        menu->close();
    });
    QMetaObject::invokeMethod(commands, "showMenu");
    EXPECT_TRUE(opened);
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, SaveStoresTypedKeysBeforeTheFileWhichNamesThem) {
    // focusAi opens the editor on the AI correction page, so the direct key field is on screen.
    auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n", true);
    editor->QWidget::show();
    auto* field = child<QLineEdit>(*editor, "aiDirectKeyField");
    ASSERT_TRUE(field->isVisible());
    typeText(field, "sk-typed-123");
    // The typed key is held only as a pending secret of the form; the file on disk still lacks it.
    EXPECT_EQ(editor->form().pendingSecrets().at("OPENAI_API_KEY"), "sk-typed-123");
    EXPECT_EQ(readFile(file_).find("sk-typed"), std::string::npos);
    // One click stores the key, then writes the file naming the key's variable, and reports both
    // through the callbacks.
    child<QPushButton>(*editor, "saveButton")->click();
    EXPECT_EQ(store_->getSecret("OPENAI_API_KEY"), std::optional<std::string>("sk-typed-123"));
    const std::string written = readFile(file_);
    EXPECT_NE(written.find("QUILLORA_AIPROMPT_API_KEY_ENV: OPENAI_API_KEY"), std::string::npos) << written;
    EXPECT_EQ(written.find("sk-typed"), std::string::npos);
    EXPECT_EQ(saves_, 1);
    // onCredentialSaved is called once, with the stored key's name.
    EXPECT_EQ(savedCredentials_, std::vector<std::string>{"OPENAI_API_KEY"});
    // Every named key resolves, so the window closes by itself.
    EXPECT_TRUE(test::eventually([&] {
        QApplication::processEvents();
        return closes_ == 1;
    }));
    // A clean save raises no alert.
    EXPECT_TRUE(alerts_->shown.empty());
}

TEST_F(PromptEditorWindowTest, SaveFailuresLeaveTheFileAndThePendingKeys) {
    struct Case {
        const char* name;
        std::function<void(PromptEditorWindowTest&)> breakIt;
        std::string message;
    };
    const std::string document = "---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n";
    // Each case breaks one thing after the edits and before the save. An empty message matches any
    // alert text, because find("") returns 0.
    for (const auto& c : std::vector<Case>{
             {"secret store stopped", [](PromptEditorWindowTest& t) { t.backend_->makeUnavailable(); }, ""},
             {"changed by another writer",
              [](PromptEditorWindowTest& t) { writeFileAtomically(t.file_, "another writer\n"); },
              "提示詞檔案已在編輯期間被其他程式修改。\n\n為避免覆蓋外部變更，請關閉後重新開啟編輯器，再重新套用本次修改"
              "。"},
             {"deleted", [](PromptEditorWindowTest& t) { std::filesystem::remove(t.file_); },
              "選取的提示詞檔案不存在："}}) {
        SCOPED_TRACE(c.name);
        // Undoes any failure set up by an earlier case, such as makeUnavailable, before the next
        // editor opens.
        backend_->clearFailures();
        alerts_->shown.clear();
        auto editor = open(document);
        editor->form().userEditedDirectKey(PromptEditorProviderList::aiPrompt, "sk-new");
        editor->form().userEditedBody("Edited");
        c.breakIt(*this);
        // The snapshot is taken after the break, so the checks compare against the broken state
        // rather than the original document.
        const bool exists = std::filesystem::exists(file_);
        const std::string before = exists ? readFile(file_) : "";
        EXPECT_FALSE(editor->save());
        ASSERT_EQ(alerts_->shown.size(), 1u);
        EXPECT_EQ(alerts_->shown[0].messageText, "編輯選取提示詞");
        EXPECT_NE(alerts_->shown[0].informativeText.find(c.message), std::string::npos)
            << alerts_->shown[0].informativeText;
        // For a missing file the alert names the full path too.
        if (std::string(c.name) == "deleted") {
            EXPECT_NE(alerts_->shown[0].informativeText.find(file_.string()), std::string::npos);
        }
        EXPECT_EQ(std::filesystem::exists(file_), exists);
        if (exists) {
            EXPECT_EQ(readFile(file_), before);
        }
        // The one typed key stays pending after the refusal, and onSave is never called.
        EXPECT_EQ(editor->form().pendingSecrets().size(), 1u);
        EXPECT_EQ(saves_, 0);
        editor->cancel();
    }
}

TEST_F(PromptEditorWindowTest, CloseQuestionTable) {
    struct Case {
        const char* name;
        std::function<void(PromptEditorWindowController&)> edit;
        int answer;
        bool asks;
        bool closes;
    };
    const auto change = [](PromptEditorWindowController& e) { e.form().userEditedBody("Changed"); };
    const auto key = [](PromptEditorWindowController& e) {
        e.form().userEditedDirectKey(PromptEditorProviderList::aiPrompt, "sk-1");
    };
    const auto none = [](PromptEditorWindowController&) {};
    // The first button discards and the one after it goes back to editing. A pending key alone
    // counts as a change, so it is asked about too.
    for (const auto& c : std::vector<Case>{{"unchanged", none, kFirstButtonResponse, false, true},
                                           {"changed, discard", change, kFirstButtonResponse, true, true},
                                           {"changed, back to editing", change, kFirstButtonResponse + 1, true, false},
                                           {"only a pending key, discard", key, kFirstButtonResponse, true, true},
                                           {"only a pending key, back", key, kFirstButtonResponse + 1, true, false}}) {
        SCOPED_TRACE(c.name);
        alerts_->shown.clear();
        // One scripted answer per case; a case that asks nothing leaves it unused.
        alerts_->answers = {c.answer};
        closes_ = 0;
        auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n");
        editor->QWidget::show();
        c.edit(*editor);
        // close goes through the editor's close handling, which asks when there is unsaved work.
        editor->close();
        // Pumps until the close count matches the case; for a case that does not close, the
        // condition holds at once.
        EXPECT_TRUE(test::eventually([&] {
            QApplication::processEvents();
            return (closes_ == 1) == c.closes;
        }));
        // One more pass lets a late close show up before the final counts are read.
        QApplication::processEvents();
        EXPECT_EQ(alerts_->shown.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(alerts_->shown[0].messageText, "捨棄未儲存的提示詞變更？");
        }
        EXPECT_EQ(closes_ == 1, c.closes);
        if (c.closes) {
            // Discarding also drops the pending keys.
            EXPECT_TRUE(editor->form().pendingSecrets().empty());
        }
        editor->cancel();
    }
    // Cancel never asks.
    alerts_->shown.clear();
    // A document without front matter is enough, since only the body changes.
    auto editor = open("Body\n");
    editor->form().userEditedBody("Changed");
    editor->cancel();
    EXPECT_TRUE(alerts_->shown.empty());
}

TEST_F(PromptEditorWindowTest, AKeyTypedButNotSavedIsUnsavedWork) {
    // A key is stored first, so the checks at the end can show that the typed key never replaced
    // it.
    store_->saveSecret("OPENAI_API_KEY", "OpenAI", "sk-stored");
    const auto other = paths_.localDir / "USER-other.md";
    writeFileAtomically(other, "Other body\n");
    PromptOption next;
    next.displayName = "other";
    next.path = other;
    struct Case {
        const char* name;
        bool switching; // asked by a prompt switch rather than by closing
        int answer;
        const char* question;
    };
    for (const auto& c : {Case{"close, back to editing", false, kFirstButtonResponse + 1, "捨棄未儲存的提示詞變更？"},
                          Case{"close, discard", false, kFirstButtonResponse, "捨棄未儲存的提示詞變更？"},
                          Case{"switch, keep editing", true, kFirstButtonResponse + 1, "切換提示詞？"}}) {
        SCOPED_TRACE(c.name);
        closes_ = 0;
        alerts_->shown.clear();
        // The prompt names the key already, so the typed key is the only change.
        auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                           "QUILLORA_AIPROMPT_API_KEY_ENV: OPENAI_API_KEY\n---\nBody\n",
                           true);
        editor->QWidget::show();
        auto* field = child<QLineEdit>(*editor, "aiDirectKeyField");
        ASSERT_TRUE(field->isVisible());
        // selectAll makes the typing replace whatever the field already shows.
        field->selectAll();
        typeText(field, "sk-new-key");
        ASSERT_EQ(editor->form().pendingSecrets().at("OPENAI_API_KEY"), "sk-new-key");
        // The serialized draft equals the loaded one, so the pending key is the only change and
        // the question can come from nothing else.
        ASSERT_EQ(serializeUserPromptDocumentDraft(editor->form().collectDraft()),
                  editor->form().loadedSerializedDraft());
        alerts_->answers = {c.answer};
        if (c.switching)
            editor->switchToPromptOptionIfNeeded(next);
        else
            editor->close();
        ASSERT_EQ(alerts_->shown.size(), 1u);
        EXPECT_EQ(alerts_->shown[0].messageText, c.question);
        // The first button discards: the window closes and the pending key is dropped. The other
        // answer keeps the window, its prompt and the typed key.
        if (c.answer == kFirstButtonResponse) {
            EXPECT_TRUE(test::eventually([&] {
                QApplication::processEvents();
                return closes_ == 1;
            }));
            EXPECT_TRUE(editor->form().pendingSecrets().empty());
        } else {
            EXPECT_TRUE(editor->isVisible());
            EXPECT_EQ(editor->option().path, file_);
            EXPECT_EQ(editor->form().pendingSecrets().at("OPENAI_API_KEY"), "sk-new-key");
            EXPECT_EQ(closes_, 0);
        }
        // In every case the store keeps the earlier value, since nothing was saved.
        EXPECT_EQ(store_->getSecret("OPENAI_API_KEY"), std::optional<std::string>("sk-stored"));
        editor->cancel();
    }
}

TEST_F(PromptEditorWindowTest, ARecordingErrorShowsInTheResultView) {
    auto editor = open(kDocument);
    editor->QWidget::show();
    // With true, the error is shown on the AI correction page, in its result view under a heading
    // line.
    editor->showRuntimeConnectionError("HTTP 401: invalid key", true);
    EXPECT_EQ(editor->selectedCategory(), EditorCategory::aiCorrection);
    auto* view = child<QTextEdit>(*editor, "aiConnectionResultTextView");
    EXPECT_EQ(view->toPlainText(), QString::fromUtf8("AI 校正錯誤\n\nHTTP 401: invalid key"));
    QtXApp::instance().screenshot(*editor, "prompt-editor-runtime-error");
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, TheShellsFactoryOpensTheEditorOrNamesTheFileThatFailed) {
    PromptEditorWindowServices services;
    services.paths = paths_;
    services.credentialStore = store_;
    services.alerts = alerts_;
    services.onDeviceLanguageModelAvailable = [] { return false; };
    // The factory builds each editor from a fresh copy of the services its lambda returns.
    const auto factory = makePromptEditorFactory([services] { return services; });
    file_ = paths_.localDir / "USER-會議.md";
    writeFileAtomically(file_, "Body\n");
    PromptOption option;
    option.displayName = "會議";
    option.path = file_;
    // The result is of the base type, so it is cast to read the page; focusAi = true opens the AI
    // correction page.
    auto editor = factory(option, true, {});
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->option().path, file_);
    EXPECT_EQ(static_cast<PromptEditorWindowController*>(editor.get())->selectedCategory(),
              EditorCategory::aiCorrection);

    // An unknown input mode makes the document fail to load.
    const std::string broken = "---\nQUILLORA_INPUT_MODE: Telepathy\n---\nBody\n";
    const auto brokenFile = paths_.localDir / "USER-Broken.md";
    writeFileAtomically(brokenFile, broken);
    option.path = brokenFile;
    std::string error;
    // The factory throws for the broken file, with a message that starts with the file name; the
    // file is not rewritten.
    try {
        factory(option, false, {});
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_TRUE(error.starts_with("USER-Broken.md: ")) << error;
    EXPECT_EQ(readFile(brokenFile), broken);
}

TEST_F(PromptEditorWindowTest, SwitchingAsksBeforeDiscardingEdits) {
    const auto other = paths_.localDir / "USER-other.md";
    writeFileAtomically(other, "Other body\n");
    auto editor = open("Body\n");
    editor->form().userEditedBody("Unsaved");
    PromptOption next;
    next.displayName = "other";
    next.path = other;
    // The second button keeps editing, so the first ask leaves the editor on its own file.
    alerts_->answers = {kFirstButtonResponse + 1};
    editor->switchToPromptOptionIfNeeded(next);
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0].messageText, "切換提示詞？");
    EXPECT_EQ(editor->option().path, file_);
    // The first button discards the unsaved body and loads the other file; its body is compared
    // without the trailing newline.
    alerts_->answers = {kFirstButtonResponse};
    editor->switchToPromptOptionIfNeeded(next);
    ASSERT_EQ(alerts_->shown.size(), 2u);
    EXPECT_EQ(editor->option().path, other);
    EXPECT_EQ(editor->form().controls().body, "Other body");
    editor->cancel();
}

// The chooser's item of that name, chosen as a user does: selected, then reported as activated.
void choosePrompt(QComboBox* chooser, const QString& name) {
    // Looks the item up by its text in the chooser's current list, and stops the test if it is
    // absent.
    const int index = chooser->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    chooser->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which is the signal a user's choice sends, so
    // it is emitted by hand.
    emit chooser->activated(index);
}

// The two ways another prompt is asked for while the editor is open: the tray's choice and the editor's chooser.
struct SwitchRoute {
    const char* name;
    std::function<void(PromptEditorWindowController&, const PromptOption&)> ask;
};
// Both routes run the same checks in the tests that loop over them; the chooser route finds the
// combo box by object name and picks the item by the display name.
std::vector<SwitchRoute> switchRoutes() {
    return {{"tray", [](PromptEditorWindowController& e, const PromptOption& o) { e.switchToPromptOptionIfNeeded(o); }},
            {"chooser", [](PromptEditorWindowController& e, const PromptOption& o) {
                 choosePrompt(e.findChild<QComboBox*>("promptPopup"), QString::fromStdString(o.displayName));
             }}};
}

TEST_F(PromptEditorWindowTest, KeepingOnEditingAfterTheSwitchQuestionKeepsEveryEdit) {
    const auto other = paths_.localDir / "USER-other.md";
    writeFileAtomically(other, "Other body\n");
    PromptOption next;
    next.displayName = "other";
    next.path = other;
    for (const auto& route : switchRoutes()) {
        SCOPED_TRACE(route.name);
        auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                           "QUILLORA_TOOL_CALL_LOOP_LIMIT: 3\n---\nBody\n",
                           true);
        editor->QWidget::show();
        // The stored selection is read before the switch question, because refusing the switch
        // must not change it.
        const auto selectionBefore = PromptStore(paths_).selectedPromptPath();
        // A key, a field and the body, all typed as a user types them.
        auto* key = child<QLineEdit>(*editor, "aiDirectKeyField");
        typeText(key, "sk-typed");
        editor->selectCategory(EditorCategory::tools);
        auto* loop = child<QLineEdit>(*editor, "QUILLORA_TOOL_CALL_LOOP_LIMIT");
        // selectAll replaces the loaded 3, so the field reads 7 afterwards.
        loop->selectAll();
        typeText(loop, "7");
        editor->selectCategory(EditorCategory::promptBody);
        auto* body = child<QTextEdit>(*editor, "bodyTextView");
        // The cursor is moved to the end, so the typed text is appended to the loaded body.
        body->moveCursor(QTextCursor::End);
        typeText(body, QString::fromUtf8(" 已修改"));
        // Serialized before the question, so the draft can be compared with the one left
        // afterwards.
        const std::string draft = serializeUserPromptDocumentDraft(editor->form().collectDraft());

        alerts_->shown.clear();
        // The second button keeps editing.
        alerts_->answers = {kFirstButtonResponse + 1};
        route.ask(*editor, next);
        ASSERT_EQ(alerts_->shown.size(), 1u);
        EXPECT_EQ(alerts_->shown[0].messageText, "切換提示詞？");
        EXPECT_EQ(editor->option().path, file_);
        EXPECT_EQ(body->toPlainText(), QString::fromUtf8("Body 已修改"));
        EXPECT_EQ(loop->text(), QString("7"));
        EXPECT_EQ(key->text(), QString("sk-typed"));
        EXPECT_EQ(editor->form().pendingSecrets(),
                  (std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-typed"}}));
        EXPECT_EQ(serializeUserPromptDocumentDraft(editor->form().collectDraft()), draft);
        EXPECT_TRUE(editor->form().hasUnsavedChanges());
        // Even on the chooser route, the chooser goes back to the prompt being edited.
        EXPECT_EQ(child<QComboBox>(*editor, "promptPopup")->currentText(), QString::fromUtf8("會議"));
        EXPECT_EQ(PromptStore(paths_).selectedPromptPath(), selectionBefore);
        editor->cancel();
    }
}

TEST_F(PromptEditorWindowTest, TheChooserOpensTheFileOfTheItemAndSelectsIt) {
    writeFileAtomically(paths_.localDir / "USER-b.md", "B body\n");
    auto editor = open("Body\n");
    editor->QWidget::show();
    auto* chooser = child<QComboBox>(*editor, "promptPopup");
    // A file made outside the editor, listed before the one the user is about to choose.
    writeFileAtomically(paths_.localDir / "USER-a.md", "A body\n");
    choosePrompt(chooser, "b");
    EXPECT_TRUE(alerts_->shown.empty());
    EXPECT_EQ(editor->option().path, paths_.localDir / "USER-b.md");
    EXPECT_EQ(editor->form().controls().body, "B body");
    EXPECT_EQ(PromptStore(paths_).selectedPromptPath(), paths_.localDir / "USER-b.md");
    // The switch reports through onSave once, and the stored selection becomes the chosen file.
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(child<QLabel>(*editor, "statusLabel")->text(), QString::fromUtf8("已切換為：b"));
    EXPECT_EQ(editor->windowTitle(), QString::fromUtf8("編輯提示詞 - b"));
    QtXApp::instance().screenshot(*editor, "prompt-editor-chooser-switched");
    // Opening the list reads the folder again.
    writeFileAtomically(paths_.localDir / "USER-c.md", "C body\n");
    // Opening the popup reads the folder again: c shows up, the main prompt comes first, and the
    // current item stays b.
    chooser->showPopup();
    QStringList items;
    for (int i = 0; i < chooser->count(); ++i)
        items << chooser->itemText(i);
    chooser->hidePopup();
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("主提示詞"), "a", "b", "c", QString::fromUtf8("會議")}));
    EXPECT_EQ(chooser->currentText(), QString("b"));
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, AFailedSwitchChangesNothingInTheWindow) {
    const auto broken = paths_.localDir / "USER-Broken.md";
    const std::string brokenText = "---\nQUILLORA_INPUT_MODE: Telepathy\n---\nBroken body\n";
    writeFileAtomically(broken, brokenText);
    PromptOption next;
    next.displayName = "Broken";
    next.path = broken;
    for (const auto& route : switchRoutes()) {
        SCOPED_TRACE(route.name);
        alerts_->shown.clear();
        saves_ = 0;
        // The loop limit of 3 is the setting that must survive the failed switch and reach the
        // file.
        auto editor = open("---\nQUILLORA_TOOL_CALL_LOOP_LIMIT: 3\n---\nBody\n");
        editor->QWidget::show();
        const auto selectionBefore = PromptStore(paths_).selectedPromptPath();
        // The broken file fails to load, which raises exactly one alert and leaves the title,
        // chooser, selection and save count as they were.
        route.ask(*editor, next);
        ASSERT_EQ(alerts_->shown.size(), 1u);
        if (std::string(route.name) == "chooser") {
            EXPECT_EQ(alerts_->shown[0].messageText, "切換提示詞失敗");
        }
        EXPECT_EQ(editor->option().path, file_);
        EXPECT_EQ(editor->windowTitle(), QString::fromUtf8("編輯提示詞 - 會議"));
        EXPECT_EQ(child<QComboBox>(*editor, "promptPopup")->currentText(), QString::fromUtf8("會議"));
        EXPECT_EQ(PromptStore(paths_).selectedPromptPath(), selectionBefore);
        EXPECT_EQ(saves_, 0);
        // The window goes on editing the prompt it showed, and applying it writes that prompt.
        editor->selectCategory(EditorCategory::promptBody);
        auto* body = child<QTextEdit>(*editor, "bodyTextView");
        body->moveCursor(QTextCursor::End);
        typeText(body, "!");
        EXPECT_EQ(editor->form().controls().body, "Body!");
        EXPECT_EQ(child<QLineEdit>(*editor, "QUILLORA_TOOL_CALL_LOOP_LIMIT")->text(), QString("3"));
        alerts_->shown.clear();
        // The window keeps editing the prompt it showed: apply raises no alert and writes that
        // prompt's setting and body, and the broken file keeps its bytes.
        EXPECT_TRUE(editor->apply());
        EXPECT_TRUE(alerts_->shown.empty());
        const std::string written = readFile(file_);
        EXPECT_NE(written.find("QUILLORA_TOOL_CALL_LOOP_LIMIT: 3"), std::string::npos) << written;
        EXPECT_NE(written.find("Body!"), std::string::npos) << written;
        EXPECT_EQ(readFile(broken), brokenText);
        editor->cancel();
    }
}

TEST_F(PromptEditorWindowTest, ACreatedFileTheListCannotShowIsReported) {
    auto editor = open("Body\n");
    const auto selectionBefore = PromptStore(paths_).selectedPromptPath();
    // A name that is not UTF-8 makes a file that the prompt list leaves out.
    names_ = {"bad\xff"};
    // The file is made, but because the list cannot show it the editor reports it and stays on its
    // current prompt, with no save and no change of selection.
    editor->createPromptFile();
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0].messageText, "新增提示詞失敗");
    EXPECT_EQ(alerts_->shown[0].informativeText, "找不到新建立的提示詞檔案：USER-bad\xff.md");
    EXPECT_EQ(editor->option().path, file_);
    EXPECT_EQ(PromptStore(paths_).selectedPromptPath(), selectionBefore);
    EXPECT_EQ(saves_, 0);
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, ShowingTheWindowOnTheBodyPageFocusesTheBody) {
    for (const auto category : {EditorCategory::promptBody, EditorCategory::transcription}) {
        // The body page must give focus to the body once the window is shown; the transcription
        // page must not.
        const bool bodyPage = category == EditorCategory::promptBody;
        SCOPED_TRACE(bodyPage ? "body page" : "transcription page");
        auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n"
                           "QUILLORA_AIPROMPT_API_KEY_ENV: EMPTY\n---\nBody\n");
        editor->selectCategory(category);
        editor->show();
        auto* body = child<QTextEdit>(*editor, "bodyTextView");
        if (bodyPage) {
            EXPECT_TRUE(test::eventually([&] {
                QApplication::processEvents();
                return editor->focusWidget() == body;
            }));
        } else {
            // A fixed five passes give a focus change the time it would need before the check that
            // it did not happen.
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            EXPECT_NE(editor->focusWidget(), body);
        }
        editor->cancel();
    }
}

TEST_F(PromptEditorWindowTest, KeyManagerReportsOfAnOlderOpeningAreIgnored) {
    // Both openings of the key manager below use this stored name.
    storeKey("Team", "sk-team");
    auto editor =
        open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: Team\n"
             "QUILLORA_TRANSCRIPTION_API_BASE: https://api.openai.com/v1\n"
             "QUILLORA_TRANSCRIPTION_API_KEY_ENV: EMPTY\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\n---\nBody\n");
    editor->QWidget::show();
    // The first manager opens for the AI prompt list with "Team" preselected; the second opens for
    // the transcription list.
    editor->openCredentialManager(PromptEditorProviderList::aiPrompt, false, std::string("Team"));
    QPointer<CredentialManagerWindowController> first = editor->credentialManager();
    ASSERT_TRUE(first);
    editor->openCredentialManager(PromptEditorProviderList::transcription, false, std::nullopt);
    QPointer<CredentialManagerWindowController> second = editor->credentialManager();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // The first manager reports its closing later; the editor keeps the second one.
    EXPECT_TRUE(test::eventually([&] {
        QApplication::processEvents();
        return first.isNull() || !first->isVisible();
    }));
    // Extra passes let any late report from the first manager arrive before the checks.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // The late report neither clears the editor's manager pointer nor changes the AI key choice.
    EXPECT_EQ(editor->credentialManager(), second.data());
    EXPECT_EQ(editor->form().selectedCredentialName(PromptEditorProviderList::aiPrompt), "Team");
    second->close();
    // Closing the current manager is what clears the pointer.
    EXPECT_TRUE(test::eventually([&] {
        QApplication::processEvents();
        return editor->credentialManager() == nullptr;
    }));
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, ARenameCarriedIntoTheEditedFileBecomesTheBaseline) {
    storeKey("Team", "sk-team");
    auto editor =
        open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: Team\n"
             "---\nBody\n");
    editor->openCredentialManager(PromptEditorProviderList::aiPrompt, false, std::string("Team"));
    auto* manager = editor->credentialManager();
    ASSERT_TRUE(manager && manager->onPromptReferencesUpdated);
    // The manager renamed the key and rewrote the file, then reports it.
    store_->renameSecret("Team", "Crew");
    const std::string rewritten =
        "---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: Crew\n---\nBody\n";
    writeFileAtomically(file_, rewritten);
    // The editor reloads the rewritten file as its new baseline, reports one save, selects the new
    // name and has no unsaved changes.
    manager->onPromptReferencesUpdated("Team", "Crew", {file_});
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(editor->form().loadedSourceDocument(), rewritten);
    EXPECT_EQ(editor->form().selectedCredentialName(PromptEditorProviderList::aiPrompt), "Crew");
    EXPECT_FALSE(editor->form().hasUnsavedChanges());
    // And saving now is not refused as an outside change.
    editor->form().userEditedBody("Body 2");
    // apply succeeds because the baseline now matches the disk, so the rewrite is not treated as a
    // change made by another program.
    EXPECT_TRUE(editor->apply());
    EXPECT_NE(readFile(file_).find("QUILLORA_AIPROMPT_API_KEY_ENV: Crew"), std::string::npos);
    manager->close();
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, PromptFilesAreCreatedCopiedRenamedAndDeletedAndFollowed) {
    auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nBody\n");
    PromptStore store(paths_);
    const auto selection = [&] { return store.selectedPromptPath(); };

    // Copy takes the unsaved content and leaves the original file alone.
    editor->form().userEditedBody("Unsaved body");
    const std::string original = readFile(file_);
    names_ = {"會議 複本"};
    // The copy becomes the edited prompt and the stored selection.
    editor->copyPromptFile();
    const auto copy = paths_.localDir / "USER-會議 複本.md";
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_NE(readFile(copy).find("Unsaved body"), std::string::npos);
    EXPECT_EQ(readFile(file_), original);
    EXPECT_EQ(editor->option().path, copy);
    EXPECT_EQ(selection(), copy);

    // Rename follows the file without reloading, and never onto a taken name.
    writeFileAtomically(paths_.localDir / "USER-taken.md", "taken\n");
    alerts_->shown.clear();
    // The taken name is refused with one alert and the file of that name keeps its bytes; if the
    // dialog asks again, the now empty queue answers nullopt.
    names_ = {"taken"};
    editor->renamePromptFile();
    EXPECT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(readFile(paths_.localDir / "USER-taken.md"), "taken\n");
    names_ = {"摘要"};
    // The rename moves the file, so the old copy path is gone and the editor and selection follow
    // the new path.
    editor->renamePromptFile();
    const auto renamed = paths_.localDir / "USER-摘要.md";
    EXPECT_TRUE(std::filesystem::exists(renamed));
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(editor->option().path, renamed);
    EXPECT_EQ(selection(), renamed);

    // Create starts from the main prompt's bytes.
    names_ = {"新提示詞"};
    editor->createPromptFile();
    const auto created = paths_.localDir / "USER-新提示詞.md";
    // A new prompt starts as a byte-for-byte copy of the main prompt.
    EXPECT_EQ(readFile(created), readFile(paths_.userPrompt));
    EXPECT_EQ(selection(), created);

    // Delete goes back to the main prompt, which can be neither renamed nor deleted.
    alerts_->answers = {kFirstButtonResponse};
    editor->deletePromptFile();
    EXPECT_FALSE(std::filesystem::exists(created));
    EXPECT_EQ(editor->option().path, paths_.userPrompt);
    EXPECT_EQ(selection(), paths_.userPrompt);
    // After the delete, the editor and the selection fall back to the main prompt and the status
    // names the deleted prompt.
    EXPECT_EQ(child<QLabel>(*editor, "statusLabel")->text(), QString::fromUtf8("已刪除提示詞：新提示詞"));
    const std::string main = readFile(paths_.userPrompt);
    alerts_->shown.clear();
    // Both commands are refused on the main prompt, with one alert each, and its file keeps its
    // bytes.
    editor->renamePromptFile();
    editor->deletePromptFile();
    ASSERT_EQ(alerts_->shown.size(), 2u);
    EXPECT_EQ(alerts_->shown[0].messageText, "無法更名主提示詞");
    EXPECT_EQ(alerts_->shown[1].messageText, "無法刪除主提示詞");
    EXPECT_EQ(readFile(paths_.userPrompt), main);
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, APastedWholeDocumentIsImportedAndOneUndoTakesItBack) {
    auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nOld body\n");
    editor->QWidget::show();
    editor->selectCategory(EditorCategory::promptBody);
    auto* body = child<QTextEdit>(*editor, "bodyTextView");
    body->setFocus();
    // With the whole body selected, the paste replaces it all, which is the case that imports a
    // full document.
    body->selectAll();
    QApplication::clipboard()->setText(
        QString::fromUtf8("---\nQUILLORA_AIPROMPT_API_BASE: https://api.groq.com/openai/v1\n---\nNew body\n"));
    body->paste();
    EXPECT_EQ(body->toPlainText(), QString("New body"));
    // The imported front matter moves the AI provider index from 1 to 2 in the form only; the file
    // stays unwritten.
    EXPECT_EQ(editor->form().aiProviderIndex(), 2);
    EXPECT_EQ(readFile(file_).find("groq"), std::string::npos);
    // One undo takes back both the body and the imported provider, leaving the form as loaded;
    // redo puts both back.
    body->undo();
    EXPECT_EQ(body->toPlainText(), QString("Old body"));
    EXPECT_EQ(editor->form().aiProviderIndex(), 1);
    EXPECT_EQ(editor->form().controls().body, "Old body");
    EXPECT_FALSE(editor->form().hasUnsavedChanges());
    body->redo();
    EXPECT_EQ(body->toPlainText(), QString("New body"));
    EXPECT_EQ(editor->form().aiProviderIndex(), 2);
    // A paste into part of the body is ordinary text.
    QTextCursor cursor = body->textCursor();
    cursor.movePosition(QTextCursor::End);
    body->setTextCursor(cursor);
    QApplication::clipboard()->setText("---\nQUILLORA_AIPROMPT_MODEL: x\n---\nmore");
    body->paste();
    EXPECT_TRUE(body->toPlainText().endsWith("more"));
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, TheNameDialogAsAUserSeesIt) {
    // Uses the editor's own name dialog instead of names_.
    realNameDialog_ = true;
    auto editor = open("Body\n");
    editor->QWidget::show();
    QtXApp::pump();
    std::filesystem::path shot;
    // The dialog runs modally: look at it, type a name and confirm it from inside its own loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::eventually([&] {
            QApplication::processEvents();
            return QApplication::activeModalWidget() != nullptr;
        }));
        QWidget* dialog = QApplication::activeModalWidget();
        auto* field = dialog->findChild<QLineEdit*>("promptNameField");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), QString::fromUtf8("會議"));
        shot = QtXApp::instance().screenshot(*dialog, "prompt-editor-name-dialog");
        field->selectAll();
        typeText(field, QString::fromUtf8("週報"));
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf8("確定"))
                button->click();
    });
    // Returns once the dialog has been confirmed and the file renamed.
    editor->renamePromptFile();
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_TRUE(std::filesystem::exists(paths_.localDir / "USER-週報.md"));
    editor->cancel();
}

TEST_F(PromptEditorWindowTest, RestoringTheDefaultBodyKeepsTheOldOneForOneRestore) {
    // The default body is trimmed, as the form's body is, so the comparisons match.
    const std::string defaultBody = trimmed(parseUserPromptDocumentDraft(kDefaultUserPrompt).body);
    struct Case {
        const char* name;
        std::string body;
        bool undoEnabled;
        std::string labStatus;
    };
    // Restoring replaces any other body and keeps the old one for one undo. An empty body leaves
    // nothing to undo, and a body that trims to the default is reported as already default.
    for (const auto& c : std::vector<Case>{
             {"another body", "My own rules", true, "已恢復系統預設提示詞。按「套用」或「儲存」才會寫入檔案。"},
             {"empty body", "", false, "已恢復系統預設提示詞。按「套用」或「儲存」才會寫入檔案。"},
             {"default with blank lines", "\n\n" + defaultBody + "\n\n", false, "目前提示詞內容已是系統預設值。"}}) {
        SCOPED_TRACE(c.name);
        auto editor = open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nx\n");
        editor->form().userEditedBody(c.body);
        editor->restoreDefaultPromptBody();
        EXPECT_EQ(editor->form().controls().body, defaultBody);
        EXPECT_EQ(editor->form().controls().promptLabStatus, c.labStatus);
        auto* undo = child<QPushButton>(*editor, "promptBodyUndoButton");
        // Undo is enabled only when restoring replaced a body worth keeping; after one undo it
        // turns off again.
        EXPECT_EQ(undo->isEnabled(), c.undoEnabled);
        if (c.undoEnabled) {
            undo->click();
            EXPECT_EQ(editor->form().controls().body, c.body);
            EXPECT_FALSE(undo->isEnabled());
        }
        editor->cancel();
    }
}

TEST_F(PromptEditorWindowTest, ReturnSavesExceptInTheBody) {
    auto editor =
        open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\nQUILLORA_AIPROMPT_API_KEY_ENV: EMPTY\n"
             "---\nBody\n");
    editor->QWidget::show();
    QtXApp::pump();
    // The window is made active so that the key events below reach it as they would for a user.
    editor->activateWindow();
    auto* body = child<QTextEdit>(*editor, "bodyTextView");
    editor->selectCategory(EditorCategory::promptBody);
    body->setFocus();
    // Return in the body text view inserts a line rather than saving, so onSave stays at zero.
    QKeyEvent inBody(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(body, &inBody);
    EXPECT_EQ(saves_, 0);
    editor->selectCategory(EditorCategory::commonAPI);
    auto* timeout = child<QLineEdit>(*editor, "QUILLORA_API_REQUEST_TIMEOUT_SECONDS");
    typeText(timeout, "45");
    // Return in a single-line field saves, and the timeout typed just before is written to the
    // file.
    QKeyEvent inField(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(timeout, &inField);
    EXPECT_TRUE(test::eventually([&] {
        QApplication::processEvents();
        return saves_ == 1;
    }));
    EXPECT_NE(readFile(file_).find("QUILLORA_API_REQUEST_TIMEOUT_SECONDS: 45"), std::string::npos);
    editor->cancel();
}

} // namespace
} // namespace quillora
