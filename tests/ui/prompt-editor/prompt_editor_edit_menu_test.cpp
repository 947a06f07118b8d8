#include "ui/prompt-editor/prompt_editor_window_controller.h"

#include "editor_test_support.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/shared/application_menu.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>
#include <QTextEdit>

namespace quillora {
namespace {

using test::QtXApp;

// The application's 編輯 menu, opened from the editor's menu bar as a user opens it.
QMenu* openEditMenu(QWidget& window) {
    auto* bar = window.findChild<QMenuBar*>();
    if (!bar || bar->actions().size() != 3)
        return nullptr;
    bar->setActiveAction(bar->actions()[2]);
    QMenu* menu = bar->actions()[2]->menu();
    return test::pumpUntil([&] { return menu->isVisible(); }) ? menu : nullptr;
}

QAction* item(QMenu* menu, const QString& startingWith) {
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->text().startsWith(startingWith))
            return action;
    return nullptr;
}

// Chooses an item of the open menu with the keyboard: the menu closes, then the item acts.
void choose(QMenu* menu, QAction* action) {
    menu->setActiveAction(action);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
    test::pumpUntil([&] { return !menu->isVisible(); });
}

TEST(PromptEditorEditMenu, ItsUndoAndRedoNameAndTakeBackAPastedDocumentImport) {
    QtXApp::instance();
    test::TempDir dir;
    const auto paths = test::editorTestPaths(dir.path());
    const auto file = paths.localDir / "USER-會議.md";
    writeFileAtomically(file, "---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nOld body\n");
    PromptEditorWindowServices services;
    services.paths = paths;
    services.alerts = std::make_shared<test::FirstButtonAlerts>();
    services.onDeviceLanguageModelAvailable = [] { return false; };
    PromptOption option;
    option.displayName = "會議";
    option.path = file;

    QObject menuOwner; // the menus go with it at the end of the test
    installApplicationMenu({[] {}, [] {}}, &menuOwner);
    PromptEditorWindowController editor(services, option, false, {});
    static_cast<PromptEditorWindow&>(editor).show(); // as the shell opens it: with the application's menus
    editor.selectCategory(EditorCategory::promptBody);
    auto* body = editor.findChild<QTextEdit*>("bodyTextView");
    body->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return QApplication::focusWidget() == body; }));
    body->selectAll();
    QApplication::clipboard()->setText(
        QString::fromUtf8("---\nQUILLORA_AIPROMPT_API_BASE: https://api.groq.com/openai/v1\n---\nNew body\n"));
    body->paste();
    ASSERT_EQ(body->toPlainText(), QString("New body"));
    ASSERT_EQ(editor.form().aiProviderIndex(), 2);

    QMenu* edit = openEditMenu(editor);
    ASSERT_TRUE(edit);
    QAction* undo = item(edit, QString::fromUtf8("復原"));
    QAction* redo = item(edit, QString::fromUtf8("重做"));
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(undo->text(), QString::fromUtf8("復原匯入完整 USER.md"));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(redo->text(), QString::fromUtf8("重做"));
    EXPECT_FALSE(redo->isEnabled());
    const char* folder = std::getenv("QUILLORA_SCREENSHOTS");
    const std::filesystem::path shots = folder ? folder : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(shots);
    QtXApp::pump();
    QtXApp::instance().session().saveScreenshot(shots / "prompt-editor-edit-menu-import-undo.png");
    choose(edit, undo);
    EXPECT_EQ(body->toPlainText(), QString("Old body"));
    EXPECT_EQ(editor.form().aiProviderIndex(), 1);
    EXPECT_EQ(editor.findChild<QLabel*>("promptLabStatusLabel")->text(),
              QString::fromUtf8("已復原完整 USER.md 匯入。按「套用」或「儲存」才會寫入檔案。"));

    edit = openEditMenu(editor);
    ASSERT_TRUE(edit);
    EXPECT_EQ(redo->text(), QString::fromUtf8("重做匯入完整 USER.md"));
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_FALSE(undo->isEnabled()); // the loaded body is where the body's history starts
    choose(edit, redo);
    EXPECT_EQ(body->toPlainText(), QString("New body"));
    EXPECT_EQ(editor.form().aiProviderIndex(), 2);

    // Typing after the import is a step of its own, with the plain title; the keys act as the items do.
    QTextCursor cursor = body->textCursor();
    cursor.movePosition(QTextCursor::End);
    body->setTextCursor(cursor);
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, "!");
    QApplication::sendEvent(body, &typed);
    ASSERT_EQ(body->toPlainText(), QString("New body!"));
    edit = openEditMenu(editor);
    ASSERT_TRUE(edit);
    EXPECT_EQ(undo->text(), QString::fromUtf8("復原"));
    EXPECT_TRUE(undo->isEnabled());
    choose(edit, undo);
    EXPECT_EQ(body->toPlainText(), QString("New body"));
    edit = openEditMenu(editor);
    ASSERT_TRUE(edit);
    EXPECT_EQ(undo->text(), QString::fromUtf8("復原匯入完整 USER.md"));
    edit->hide();
    // Closed, the items are plain again, so their keys still reach any window.
    EXPECT_TRUE(test::pumpUntil([&] { return undo->text() == QString::fromUtf8("復原") && redo->isEnabled(); }));
    // Ctrl+W, typed for real, closes the window (the editor's own key and the 檔案 menu's item are one).
    QtXApp::pump();
    auto xdotool = QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
    EXPECT_EQ(xdotool->wait(10000), 0);
    EXPECT_TRUE(test::pumpUntil([&] { return !editor.isVisible(); }));
}

} // namespace
} // namespace quillora
