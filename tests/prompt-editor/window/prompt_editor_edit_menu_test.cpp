#include "editor_live_fixture.h"
#include "ui/application_menu.h"

#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>

namespace quillora {
namespace {

using test::QtXApp;

class PromptEditorEditMenu : public test::EditorLiveFixture {
protected:
    // The application's 編輯 menu, opened from the editor's menu bar as a user opens it.
    QMenu* openEditMenu() {
        auto* bar = editor_->findChild<QMenuBar*>();
        if (!bar || bar->actions().size() != 3)
            return nullptr;
        bar->setActiveAction(bar->actions()[2]);
        QMenu* menu = bar->actions()[2]->menu();
        return until([&] { return menu->isVisible(); }) ? menu : nullptr;
    }
    static QAction* item(QMenu* menu, const QString& startingWith) {
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->text().startsWith(startingWith))
                return action;
        return nullptr;
    }
    // Chooses an item of the open menu with the keyboard: the menu closes, then the item acts.
    static void choose(QMenu* menu, QAction* action) {
        menu->setActiveAction(action);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &press);
        until([&] { return !menu->isVisible(); });
    }
};

TEST_F(PromptEditorEditMenu, ItsUndoAndRedoNameAndTakeBackAPastedDocumentImport) {
    QObject menuOwner; // the menus go with it at the end of the test
    installApplicationMenu({[] {}, [] {}}, &menuOwner);
    open("---\nQUILLORA_AIPROMPT_API_BASE: https://api.openai.com/v1\n---\nOld body\n", services());
    auto& editor = *editor_;
    static_cast<PromptEditorWindow&>(editor).show(); // as the shell opens it: with the application's menus
    editor.selectCategory(EditorCategory::promptBody);
    auto* body = editor.findChild<QTextEdit*>("bodyTextView");
    body->setFocus();
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == body; }));
    body->selectAll();
    QApplication::clipboard()->setText(
        QString::fromUtf8("---\nQUILLORA_AIPROMPT_API_BASE: https://api.groq.com/openai/v1\n---\nNew body\n"));
    body->paste();
    ASSERT_EQ(body->toPlainText(), QString("New body"));
    ASSERT_EQ(editor.form().aiProviderIndex(), 2);

    QMenu* edit = openEditMenu();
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

    edit = openEditMenu();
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
    edit = openEditMenu();
    ASSERT_TRUE(edit);
    EXPECT_EQ(undo->text(), QString::fromUtf8("復原"));
    EXPECT_TRUE(undo->isEnabled());
    choose(edit, undo);
    EXPECT_EQ(body->toPlainText(), QString("New body"));
    edit = openEditMenu();
    ASSERT_TRUE(edit);
    EXPECT_EQ(undo->text(), QString::fromUtf8("復原匯入完整 USER.md"));
    edit->hide();
    // Closed, the items are plain again, so their keys still reach any window.
    EXPECT_TRUE(until([&] { return undo->text() == QString::fromUtf8("復原") && redo->isEnabled(); }));
    // Ctrl+W, typed for real, closes the window (the editor's own key and the 檔案 menu's item are one).
    QtXApp::pump();
    auto xdotool = QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
    EXPECT_EQ(xdotool->wait(10000), 0);
    EXPECT_TRUE(until([&] { return !editor.isVisible(); }));
}

} // namespace
} // namespace quillora
