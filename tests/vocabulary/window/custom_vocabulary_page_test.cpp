// The vocabulary page as a user drives it: real widgets on an Xvfb display, keys typed into its fields.
#include "vocabulary/window/custom_vocabulary_editor_view.h"

#include "app/qt_alert_presenter.h"
#include "credentials/core/quillora_error.h"
#include "preferences/window/preferences_test_support.h"
#include "support/fake_desktop_launcher.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/dark_segmented_control.h"
#include "ui/dark_theme.h"
#include "vocabulary/calc_workbook.h"
#include "vocabulary/custom_vocabulary_excel.h"
#include "vocabulary/window/vocabulary_text_chrome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>

namespace quillora {
namespace {

namespace fs = std::filesystem;
namespace excel = CustomVocabularyExcel;
using test::QtXApp;
using test::untilTrue;

// Alerts recorded; each answered with the next scripted response (the first button when none is left).
class ScriptedAlerts final : public AlertPresenter {
public:
    // Every alert passed to ask or show is recorded here, in order.
    std::vector<AlertSpec> shown;
    // Responses are taken from the front, one per alert.
    std::deque<int> answers;
    int ask(const AlertSpec& alert) override {
        shown.push_back(alert);
        return next();
    }
    // The response is delivered at once inside the call, so the page's follow-up runs before show
    // returns.
    void show(const AlertSpec& alert, std::function<void(int)> onResponse = {}) override {
        shown.push_back(alert);
        const int answer = next();
        if (onResponse)
            onResponse(answer);
    }

private:
    // Once the script runs out, every alert is answered with the first button.
    int next() {
        if (answers.empty())
            return kFirstButtonResponse;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Open and save both return the same scripted path, and both kinds of request go into the one
// list.
class ScriptedDialogs final : public WorkbookFileDialogs {
public:
    std::optional<fs::path> answer;
    std::vector<WorkbookDialogRequest> requests;
    std::optional<fs::path> chooseWorkbookToOpen(const WorkbookDialogRequest& request, QWidget*) override {
        requests.push_back(request);
        return answer;
    }
    std::optional<fs::path> chooseWorkbookToSave(const WorkbookDialogRequest& request, QWidget*) override {
        requests.push_back(request);
        return answer;
    }
};

// Records each path it is asked to reveal and opens nothing.
class RecordingRevealer final : public FileRevealer {
public:
    std::vector<fs::path> revealed;
    void reveal(const fs::path& item) override { revealed.push_back(item); }
};

// Focuses the widget, then sends one synchronous key press per character with key code 0 and the
// character as its text; no release events are sent.
void type(QWidget* widget, const QString& text) {
    widget->setFocus();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
    }
}

// Return and Enter carry "\r" as their text, as a real keyboard sends them, so widgets that read
// the event text see a line break; every other key carries none.
void key(QWidget* widget, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, code == Qt::Key_Return || code == Qt::Key_Enter ? "\r" : "");
    QApplication::sendEvent(widget, &press);
}

// Selects everything and presses Backspace, so the clearing arrives as a user edit rather than a
// programmatic setText.
void clearField(QLineEdit* field) {
    field->setFocus();
    field->selectAll();
    key(field, Qt::Key_Backspace);
}

// The page hosted as the preferences window hosts it: Save validates and saves, Cancel discards.
class VocabularyPage : public ::testing::Test {
protected:
    // Makes sure the shared application on the X display exists before any widget is built.
    VocabularyPage() { QtXApp::instance(); }

    // Leaving ruleFile unset means no rule file exists in the config directory; Chinese conversion
    // is none, so the preview shows only what the rules do.
    void open(const std::optional<std::string>& ruleFile = std::nullopt, bool conversionEnabled = true) {
        paths.localDir = dir / "config";
        fs::create_directories(paths.localDir);
        if (ruleFile)
            dir.write("config/global_replacements.json", *ruleFile);
        AppConfig config;
        config.outputConversion.enabled = conversionEnabled;
        config.outputConversion.chinese = ChineseOutputConversion::none;
        config.outputConversion.deterministicReplacementFile = "global_replacements.json";
        window = std::make_unique<QDialog>();
        window->setWindowTitle("偏好設定");
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        window->setStyleSheet(QString("QDialog { background: %1; }").arg(dark_theme::windowBackground().name()));
        // Every dirty-state report from the page is appended to dirtyReports; the four fakes stand
        // in for alerts, file panels, the file manager and the URL launcher.
        page = new CustomVocabularyEditorView(
            paths, config, [this](bool dirty) { dirtyReports.push_back(dirty); }, {alerts, dialogs, revealer, launcher},
            window.get());
        layout->addWidget(page);
        save = new QPushButton("儲存", window.get());
        save->setDefault(true);
        // Save validates, then saves, then closes; a QuilloraError raises the "cannot save" alert
        // and leaves the window open, which the invalid-draft test depends on.
        QObject::connect(save, &QPushButton::clicked, window.get(), [this] {
            try {
                page->validateDraft();
                page->saveDraftIfNeeded();
                window->accept();
            } catch (const QuilloraError& error) {
                alerts.show({"無法儲存", error.message(), {"好"}});
            }
        });
        layout->addWidget(save);
        window->show();
        // Waits until the window is actually shown, so focus, key events and screenshots act on a
        // visible window.
        ASSERT_TRUE(untilTrue([&] { return window->isVisible(); }));
    }

    // A name that cannot be found is reported as a test failure that mentions it.
    template <typename T> T* child(const char* name) const {
        auto* found = page->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The object name belongs to the frame, and the line edit inside it is reached through
    // field().
    QLineEdit* field(const char* chrome) const { return child<VocabularyTextFieldChrome>(chrome)->field(); }
    // Found by type, since the page holds a single sources view.
    VocabularyTextView* sources() const { return page->findChild<VocabularyTextView*>(); }
    // Read from the tooltip, because the label's text shows a placeholder while the output is
    // empty.
    QString output() const { return child<QLabel>("CustomVocabulary.PreviewOutputText")->toolTip(); }
    QColor outputColor() const {
        return child<QLabel>("CustomVocabulary.PreviewOutputText")->palette().color(QPalette::WindowText);
    }
    // The display text of each row's first column, after the current search filter has been
    // applied.
    QStringList listed() const {
        QStringList rows;
        auto* model = child<QListView>("CustomVocabulary.RuleTable")->model();
        for (int i = 0; i < model->rowCount(); ++i)
            rows << model->index(i, 0).data().toString();
        return rows;
    }
    void click(const char* name) const { child<QPushButton>(name)->click(); }
    void chooseSegment(const char* control, int index) const {
        child<DarkSegmentedControl>(control)->segment(index)->click();
    }
    std::string ruleFile() const { return dir.read("config/global_replacements.json"); }

    test::TempDir dir;
    QuilloraPaths paths;
    ScriptedAlerts alerts;
    ScriptedDialogs dialogs;
    RecordingRevealer revealer;
    test::FakeDesktopLauncher launcher;
    std::vector<bool> dirtyReports;
    std::unique_ptr<QDialog> window;
    CustomVocabularyEditorView* page = nullptr;
    QPushButton* save = nullptr;
};

// One transcription literal with two sources and one final-output regex; the file's bytes,
// indentation included, are compared exactly after a cancel.
const std::string kRules = R"({"Transcription": {"Literals": {"ChatGPT": ["chat gpt", "恰特"]}, "Regex": []},
  "FinalOutput": {"Literals": {}, "Regex": [{"Pattern": "(?i)quill\\s*ora", "Replacement": "Quillora"}]}})";

TEST_F(VocabularyPage, AddEditSearchDeleteMoveAndSave) {
    open(kRules);
    // Loading the file reports clean exactly once.
    EXPECT_EQ(dirtyReports, std::vector<bool>{false});
    EXPECT_EQ(listed(), QStringList{"ChatGPT"});
    EXPECT_EQ(child<QLabel>("CustomVocabulary.DraftStatus")->text(), "已載入");

    click("CustomVocabulary.Add");
    // A new rule with no replacement yet is listed under the fixed label used for such rules.
    EXPECT_EQ(listed(), (QStringList{"ChatGPT", "刪除內容"}));
    type(field("CustomVocabulary.LiteralReplacement"), "Quillora");
    type(sources(), "quill ora");
    key(sources(), Qt::Key_Return); // a line break, not the dialog's default button
    type(sources(), "Kilora");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(listed(), (QStringList{"ChatGPT", "Quillora"}));
    // Each line of the sources view becomes one source.
    EXPECT_EQ(page->state().draft().transcription.literals[1].sources,
              (std::vector<std::string>{"quill ora", "Kilora"}));
    EXPECT_EQ(child<QLabel>("CustomVocabulary.DraftStatus")->text(), "尚未套用的草稿");
    EXPECT_EQ(dirtyReports.back(), true);
    QtXApp::instance().screenshot(*window, "vocabulary-literal-rule");

    // Search in other case with spaces around; a typed edit that stops matching clears the selection.
    type(child<QLineEdit>("CustomVocabulary.Search"), " quill ");
    EXPECT_EQ(listed(), QStringList{"Quillora"});
    clearField(child<QLineEdit>("CustomVocabulary.Search"));

    // Delete: "保留" keeps the rule, "刪除" removes it.
    alerts.answers = {kFirstButtonResponse + 1};
    click("CustomVocabulary.Delete");
    EXPECT_EQ(alerts.shown.back().messageText, "刪除這條規則？");
    // The second button's response kept the rule.
    EXPECT_EQ(listed().size(), 2);
    alerts.answers = {kFirstButtonResponse};
    click("CustomVocabulary.Delete");
    EXPECT_EQ(listed(), QStringList{"ChatGPT"});
    EXPECT_EQ(child<QLabel>("CustomVocabulary.DraftStatus")->text(), "已載入"); // the draft equals the file again

    // Regex rules in the final-output stage move up and down; their numbers follow.
    chooseSegment("CustomVocabulary.Stage", 1);
    chooseSegment("CustomVocabulary.Kind", 1);
    // Regex rows are numbered by position, because their order is the order in which they apply.
    EXPECT_EQ(listed(), QStringList{"1. (?i)quill\\s*ora"});
    click("CustomVocabulary.Add");
    type(field("CustomVocabulary.RegexPattern"), "gpt-?(\\d)");
    type(field("CustomVocabulary.RegexReplacement"), "GPT-$1");
    EXPECT_EQ(listed(), (QStringList{"1. (?i)quill\\s*ora", "2. gpt-?(\\d)"}));
    // The new row is last, so it cannot move down.
    EXPECT_FALSE(child<QPushButton>("CustomVocabulary.MoveDown")->isEnabled());
    QtXApp::instance().screenshot(*window, "vocabulary-regex-rule");
    click("CustomVocabulary.MoveUp");
    EXPECT_EQ(listed(), (QStringList{"1. gpt-?(\\d)", "2. (?i)quill\\s*ora"}));
    // After moving up it is first, so it cannot move up.
    EXPECT_FALSE(child<QPushButton>("CustomVocabulary.MoveUp")->isEnabled());

    save->click();
    // A closed window means validation and saving both succeeded with no alert.
    EXPECT_FALSE(window->isVisible());
    const auto written = CustomVocabularyDocumentDraft::load(ruleFile());
    ASSERT_EQ(written.finalOutput.regex.size(), 2u);
    EXPECT_EQ(written.finalOutput.regex[0].pattern, "gpt-?(\\d)");
    EXPECT_EQ(written.finalOutput.regex[0].replacement, "GPT-$1");
    // After a successful save the page reports clean.
    EXPECT_EQ(dirtyReports.back(), false);
}

TEST_F(VocabularyPage, CancelDiscardsAndAnInvalidDraftIsNotSaved) {
    open(kRules);
    click("CustomVocabulary.Add"); // an empty rule: the model refuses it
    save->click();
    // The error was caught by the Save handler, so the window is still open.
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(alerts.shown.empty());
    EXPECT_EQ(alerts.shown.back().messageText, "無法儲存");
    window->reject(); // Cancel
    // Cancelling writes nothing, and the file keeps its original bytes.
    EXPECT_EQ(ruleFile(), kRules);
}

TEST_F(VocabularyPage, LivePreview) {
    open(R"({"Transcription": {"Literals": {"ChatGPT": ["chat gpt"]}, "Regex": []},
             "FinalOutput": {"Literals": {}, "Regex": [{"Pattern": "(a+)+b", "Replacement": "x"}]}})");
    auto* input = field("CustomVocabulary.PreviewInput");
    // Empty input shows a placeholder in the tertiary colour while the output itself, the tooltip,
    // is empty.
    EXPECT_EQ(child<QLabel>("CustomVocabulary.PreviewOutputText")->text(), "輸入文字後顯示結果");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(outputColor(), dark_theme::tertiaryText());

    struct Case {
        const char* what;
        int stage;
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        {"spaces are run", 0, "   ", "   "},
        {"transcription rules", 0, "use chat gpt", "use ChatGPT"},
        {"final output skips transcription rules", 1, "use chat gpt", "use chat gpt"},
        // Catastrophic backtracking: the rule runs past its limit and is skipped; the preview still answers.
        {"backtracking pattern", 1, QString(40, 'a') + "!", QString(40, 'a') + "!"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case picks its stage, clears the input and types; a valid draft always shows output
        // in the primary colour.
        chooseSegment("CustomVocabulary.Stage", test.stage);
        clearField(input);
        type(input, test.typed);
        EXPECT_EQ(output(), test.shown);
        EXPECT_EQ(outputColor(), dark_theme::primaryText());
    }

    // An invalid rule in the other stage stops the preview in red, and a valid draft clears it.
    chooseSegment("CustomVocabulary.Stage", 1);
    chooseSegment("CustomVocabulary.Kind", 0);
    // A final-output literal with a replacement but no sources makes the draft invalid.
    click("CustomVocabulary.Add");
    type(field("CustomVocabulary.LiteralReplacement"), "ChatGPT");
    chooseSegment("CustomVocabulary.Stage", 0);
    clearField(input);
    type(input, "use chat gpt");
    // The invalid rule is in final output, yet the transcription preview still shows the error in
    // red.
    EXPECT_EQ(outputColor(), QColor(255, 69, 58));
    EXPECT_FALSE(output().isEmpty());
    QtXApp::instance().screenshot(*window, "vocabulary-preview-error");
    chooseSegment("CustomVocabulary.Stage", 1);
    // Once the rule has a source the draft is valid again; "chatgpt" does not match "chat gpt",
    // and final output skips transcription rules, so the input comes back unchanged.
    type(sources(), "chatgpt");
    EXPECT_EQ(output(), "use chat gpt");
    EXPECT_EQ(outputColor(), dark_theme::primaryText());
}

TEST_F(VocabularyPage, ConversionOffReturnsTheInput) {
    open(kRules, false);
    type(field("CustomVocabulary.PreviewInput"), "use chat gpt");
    // With conversion off, even a matching transcription rule is not applied.
    EXPECT_EQ(output(), "use chat gpt");
}

TEST_F(VocabularyPage, InvalidRuleFileMakesThePageReadOnly) {
    // A literal with an empty source list makes the file invalid.
    const std::string broken = R"({"Transcription": {"Literals": {"X": []}, "Regex": []}})";
    open(broken);
    EXPECT_EQ(outputColor(), QColor(255, 69, 58));
    // Every editing control is disabled, while export stays available so the loaded rules can
    // still be saved out.
    for (const char* name : {"CustomVocabulary.Add", "CustomVocabulary.ImportExcel", "CustomVocabulary.Delete"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(field("CustomVocabulary.PreviewInput")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("CustomVocabulary.Search")->isEnabled());
    EXPECT_TRUE(sources()->isReadOnly());
    EXPECT_TRUE(child<QPushButton>("CustomVocabulary.ExportExcel")->isEnabled());
    EXPECT_FALSE(page->hasUnsavedChanges());
    QtXApp::instance().screenshot(*window, "vocabulary-read-only");
    // Validation and saving both refuse, and the file on disk keeps its original bytes.
    EXPECT_THROW(page->validateDraft(), QuilloraError);
    EXPECT_THROW(page->saveDraftIfNeeded(), QuilloraError);
    EXPECT_EQ(ruleFile(), broken);
}

TEST_F(VocabularyPage, ImportThroughTheDialog) {
    open(kRules);
    // Writes an archive holding only sheet1.xml and returns its path, which becomes the dialog's
    // answer.
    const auto workbook = [&](const std::string& name, const std::string& sheetRows) {
        const std::string sheet = "<worksheet><sheetData>" + sheetRows + "</sheetData></worksheet>";
        return dir.write(name, XlsxZipArchive::createStoreArchive({{"xl/worksheets/sheet1.xml", sheet}}));
    };
    const auto cell = [](const std::string& ref, const std::string& text) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    const std::string header = "<row r=\"1\">" + cell("A1", "常見錯詞來源") + cell("B1", "正確詞彙") + "</row>";
    // The workbook is read away from the GUI thread; its outcome arrives as a queued call.
    const auto importAndWait = [&](std::size_t alertsAfter) {
        click("CustomVocabulary.ImportExcel");
        ASSERT_TRUE(untilTrue([&] {
            return alerts.shown.size() == alertsAfter &&
                   child<QPushButton>("CustomVocabulary.ImportExcel")->isEnabled();
        }));
    };

    // Three bad rows: one alert listing three lines, the draft unchanged.
    dialogs.answer =
        workbook("bad.xlsx", header + "<row r=\"2\">" + cell("B2", "A") + "</row><row r=\"3\">" + cell("A3", "a") +
                                 "</row><row r=\"4\">" + cell("A4", "，") + cell("B4", "B") + "</row>");
    importAndWait(1);
    EXPECT_EQ(alerts.shown[0].messageText, "無法匯入 Excel 詞彙檔案");
    EXPECT_EQ(
        alerts.shown[0].informativeText,
        "第 2 列：「常見錯詞來源」不可留白。\n第 3 列：「正確詞彙」不可留白。\n第 4 列：至少需要填寫一個常見錯詞。");
    EXPECT_EQ(dialogs.requests[0].title, "匯入自訂詞彙 Excel");
    // A rejected sheet leaves the page clean.
    EXPECT_FALSE(page->hasUnsavedChanges());

    // A good sheet: the source moves from ChatGPT to a new rule, which is selected. Right after the click the
    // reading is still under way: the GUI thread went back to its events at once.
    dialogs.answer =
        workbook("good.xlsx", header + "<row r=\"2\">" + cell("A2", "恰特") + cell("B2", "恰特GPT") + "</row>");
    click("CustomVocabulary.ImportExcel");
    // Right after the click, Import is disabled and the draft has not changed yet.
    EXPECT_FALSE(child<QPushButton>("CustomVocabulary.ImportExcel")->isEnabled());
    EXPECT_FALSE(page->hasUnsavedChanges());
    ASSERT_TRUE(untilTrue([&] { return page->hasUnsavedChanges(); }));
    EXPECT_TRUE(child<QPushButton>("CustomVocabulary.ImportExcel")->isEnabled());
    // A successful import raises no new alert.
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(listed(), (QStringList{"ChatGPT", "恰特GPT"}));
    EXPECT_EQ(field("CustomVocabulary.LiteralReplacement")->text(), "恰特GPT");
    // "恰特" was taken from ChatGPT's sources because the sheet gives it to the new term.
    EXPECT_EQ(page->state().draft().transcription.literals[0].sources, std::vector<std::string>{"chat gpt"});

    // A FIFO, or a link to one, is refused without waiting for a writer, in the window's language.
    const fs::path fifo = dir / "pipe.xlsx";
    // Opening a FIFO for reading would block until some writer opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir / "linked.xlsx");
    struct Case {
        fs::path file;
        std::string message;
    };
    for (const auto& [file, message] :
         {Case{fifo, "「pipe.xlsx」不是一般檔案，無法當成 Excel 檔案讀取。"},
          Case{dir / "linked.xlsx", "「linked.xlsx」不是一般檔案，無法當成 Excel 檔案讀取。"},
          Case{dir / "missing.xlsx", "找不到檔案「missing.xlsx」。"}}) {
        SCOPED_TRACE(file.string());
        dialogs.answer = file;
        importAndWait(alerts.shown.size() + 1);
        EXPECT_EQ(alerts.shown.back().messageText, "無法匯入 Excel 詞彙檔案");
        EXPECT_EQ(alerts.shown.back().informativeText, message);
    }

    // A hostile package: the alert, nothing changed.
    std::string bomb = excel::writeWorkbookData({});
    // Overwriting the central-directory signature leaves local headers with no directory the
    // reader can accept.
    bomb.replace(bomb.find("PK\x01\x02"), 4, "PK\x09\x09");
    dialogs.answer = dir.write("bomb.xlsx", bomb);
    const auto before = page->state().draft();
    importAndWait(alerts.shown.size() + 1);
    EXPECT_EQ(alerts.shown.back().informativeText, "無法讀取這個 Excel 檔案。請確認檔案為有效的 .xlsx 格式。");
    // The failed import leaves the draft equal to its earlier copy.
    EXPECT_EQ(page->state().draft(), before);
}

TEST_F(VocabularyPage, ClosingWhileAWorkbookIsReadStopsTheReading) {
    open(kRules);
    // A large generated workbook, so that the read is still running when the window goes.
    dialogs.answer = dir.write("large.xlsx", test::calcWorkbook(32000));
    click("CustomVocabulary.ImportExcel");
    EXPECT_FALSE(child<QPushButton>("CustomVocabulary.ImportExcel")->isEnabled());
    // The page goes with its window; its reading is stopped and joined, and no outcome reaches it.
    window.reset();
    // No alert is shown, because the outcome never reaches the destroyed page.
    EXPECT_TRUE(alerts.shown.empty());
}

// The panels as Qt draws them for the page's own requests, the explanation above the file list.
class ShownPanels final : public WorkbookFileDialogs {
public:
    std::vector<QString> messages;
    std::optional<fs::path> chooseWorkbookToOpen(const WorkbookDialogRequest& request, QWidget* parent) override {
        return look(request, WorkbookDialogKind::open, parent, "vocabulary-import-panel");
    }
    std::optional<fs::path> chooseWorkbookToSave(const WorkbookDialogRequest& request, QWidget* parent) override {
        return look(request, WorkbookDialogKind::save, parent, "vocabulary-export-panel");
    }

private:
    // Builds the real panel for the request, shows it, checks the message label against Qt's file
    // list named listView, takes a screenshot and rejects it; returning nullopt leaves the page
    // with nothing to open or save.
    std::optional<fs::path> look(const WorkbookDialogRequest& request, WorkbookDialogKind kind, QWidget* parent,
                                 const std::string& screenshot) {
        const auto panel = makeWorkbookFileDialog(request, kind, parent);
        panel->resize(760, 480);
        panel->show();
        EXPECT_TRUE(untilTrue([&] { return panel->isVisible(); }));
        auto* message = panel->findChild<QLabel*>("WorkbookDialog.Message");
        auto* files = panel->findChild<QAbstractItemView*>("listView");
        EXPECT_NE(message, nullptr);
        EXPECT_NE(files, nullptr);
        if (message && files) {
            EXPECT_TRUE(message->isVisible());
            messages.push_back(message->text());
            // Above the list, as wide as the text needs.
            EXPECT_LT(message->mapTo(panel.get(), QPoint(0, message->height())).y(),
                      files->mapTo(panel.get(), QPoint(0, 0)).y());
        }
        QtXApp::instance().screenshot(*panel, screenshot);
        panel->reject();
        return std::nullopt;
    }
};

TEST_F(VocabularyPage, PanelsShowTheirExplanation) {
    ShownPanels panels;
    open(kRules);
    // A second page with default settings, no dirty callback and the real-panel dialogs; it has no
    // parent, so the unique_ptr owns it.
    auto* page2 = new CustomVocabularyEditorView(paths, AppConfig(), {}, {alerts, panels, revealer, launcher});
    std::unique_ptr<QWidget> owner(page2);
    page2->importVocabularyExcel();
    page2->exportVocabularyExcel();
    // Messages are recorded in call order: the import panel first, then the export panel.
    EXPECT_EQ(panels.messages,
              (std::vector<QString>{
                  "選擇包含「常見錯詞來源」與「正確詞彙」欄位的 .xlsx 檔案，批次匯入至目前「語音轉錄後」階段草稿。",
                  "將目前的自訂詞彙設定批次匯出為 Excel (.xlsx) 檔案。"}));
}

TEST_F(VocabularyPage, ImportAlertAsTheUserSeesIt) {
    open(kRules);
    QtAlertPresenter real;
    // The rows carry no r attributes, so they are numbered by position: row 2 lacks a term, row 3
    // lacks a source, and row 4 reuses "a".
    const std::string sheet = "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>常見錯詞來源</t></is></c>"
                              "<c t=\"inlineStr\"><is><t>正確詞彙</t></is></c></row><row><c t=\"inlineStr\"><is>"
                              "<t>a</t></is></c></row><row><c/><c t=\"inlineStr\"><is><t>B</t></is></c></row>"
                              "<row><c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>C</t></is></c>"
                              "</row></sheetData></worksheet>";
    dialogs.answer = dir.write("bad.xlsx", XlsxZipArchive::createStoreArchive({{"xl/worksheets/sheet1.xml", sheet}}));
    auto* page2 = new CustomVocabularyEditorView(paths, AppConfig(), {}, {real, dialogs, revealer, launcher});
    std::unique_ptr<QWidget> owner(page2);
    page2->importVocabularyExcel();
    QMessageBox* box = nullptr;
    // The real presenter shows a QMessageBox, so the top-level widgets are polled until a visible
    // one appears.
    ASSERT_TRUE(untilTrue([&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if ((box = qobject_cast<QMessageBox*>(widget)) && box->isVisible())
                return true;
        return false;
    }));
    EXPECT_EQ(box->text(), "無法匯入 Excel 詞彙檔案");
    EXPECT_NE(box->informativeText().indexOf("第 2 列"), -1);
    QtXApp::instance().screenshot(*box, "vocabulary-import-alert");
    // Clicking a button closes the box so it does not outlive the test.
    box->buttons().front()->click();
}

TEST_F(VocabularyPage, ExportRevealAndGenerator) {
    open(kRules);
    dialogs.answer = dir / "out.xlsx";
    click("CustomVocabulary.ExportExcel");
    EXPECT_EQ(dialogs.requests.back().proposedName, "quillora_custom_vocabulary.xlsx");
    // The exported file reads back as the single ChatGPT row.
    EXPECT_EQ(excel::parseRows(dir.read("out.xlsx")),
              (std::vector<CustomVocabularyExcelRow>{{{"chat gpt", "恰特"}, "ChatGPT"}}));

    click("CustomVocabulary.RevealFile");
    // Reveal targets the rule file in the config directory.
    EXPECT_EQ(revealer.revealed, std::vector<fs::path>{paths.localDir / "global_replacements.json"});
    click("CustomVocabulary.Generator");
    EXPECT_EQ(launcher.openedURLs(), std::vector<std::string>{kCustomVocabularyGeneratorURL});
    launcher.failure = "no handler";
    click("CustomVocabulary.Generator");
    // A launcher failure is shown as an alert instead of being ignored.
    EXPECT_EQ(alerts.shown.back().messageText, "無法開啟自訂詞彙產生器");

    fs::remove(paths.localDir / "global_replacements.json");
    click("CustomVocabulary.RevealFile");
    EXPECT_EQ(alerts.shown.back().messageText, "無法在檔案管理員顯示設定檔");
    // With the file gone, the page alerts and never asks the revealer again, so the count stays at
    // 1.
    EXPECT_EQ(revealer.revealed.size(), 1u);
}

TEST_F(VocabularyPage, ReturnKeysInTheSourcesView) {
    open(kRules);
    auto* view = sources();
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    // Keypad Enter starts a new line, and the "x" typed after it becomes a third source.
    key(view, Qt::Key_Enter, Qt::KeypadModifier);
    type(view, "x");
    EXPECT_EQ(page->state().draft().transcription.literals[0].sources,
              (std::vector<std::string>{"chat gpt", "恰特", "x"}));
    key(view, Qt::Key_Return, Qt::ShiftModifier); // passed on: the text view's own soft line break
    EXPECT_TRUE(window->isVisible());
}

TEST_F(VocabularyPage, SearchSelectionAndFieldChrome) {
    open(R"({"Transcription": {"Literals": {"ChatGPT": ["chat gpt"], "Gemini": ["gem in eye"]}, "Regex": []},
             "FinalOutput": {"Literals": {"GPT-4": ["gpt four"]}, "Regex": []}})");
    auto* search = child<QLineEdit>("CustomVocabulary.Search");
    // "GPT" matches ChatGPT but not Gemini.
    type(search, "GPT");
    EXPECT_EQ(listed(), QStringList{"ChatGPT"});
    // Another stage keeps the query and selects its first match.
    chooseSegment("CustomVocabulary.Stage", 1);
    EXPECT_EQ(search->text(), "GPT");
    EXPECT_EQ(field("CustomVocabulary.LiteralReplacement")->text(), "GPT-4");
    // An edit that stops matching the query clears the selection; the text is in the draft.
    clearField(search);
    type(search, "GPT-");
    EXPECT_EQ(listed(), QStringList{"GPT-4"});
    field("CustomVocabulary.LiteralReplacement")->selectAll();
    type(field("CustomVocabulary.LiteralReplacement"), "F");
    // The replacement "F" no longer matches "GPT-", so the list empties and the empty-detail label
    // appears.
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_FALSE(child<QLabel>("CustomVocabulary.EmptyDetail")->isHidden());
    EXPECT_EQ(page->state().draft().finalOutput.literals[0].replacement, "F");
    // Adding empties the search and selects the new last row.
    click("CustomVocabulary.Add");
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(listed(), (QStringList{"F", "刪除內容"}));

    // A framed field takes the accent while it has the focus.
    auto* chrome = child<VocabularyTextFieldChrome>("CustomVocabulary.PreviewInput");
    // Focus events go straight to the line edit, so only the frame's reaction to them is tested.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(chrome->field(), &focusIn);
    EXPECT_EQ(chrome->borderColor(), dark_theme::accent());
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(chrome->field(), &focusOut);
    EXPECT_EQ(chrome->borderColor(), dark_theme::subtleBorder());
}

} // namespace
} // namespace quillora
