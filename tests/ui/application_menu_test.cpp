/*
 * Tests the shared application menu against a real X session. The first test checks that
 * installing builds three menus with the expected item titles and shortcuts only once, and that
 * every window's menu bar shows the same QMenu objects. The second drives editing in a focused
 * field, first through the menu items and then through real keys sent by xdotool. It then counts
 * history opens, screenshots the open 編輯 menu and closes the window with Ctrl+W. Each test calls
 * QtXApp::instance() before installing, so the application and its X session exist first.
 */
#include "support/qt_x_app.h"
#include "ui/application_menu.h"
#include "ui/window_frames.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace quillora {
namespace {

using test::QtXApp;

// Bumped by the history callback that install passes; tests read it as a before/after difference,
// so counts left by an earlier test do not matter.
int historyOpened = 0;

void install() {
    installApplicationMenu({[] { ++historyOpened; }, {}});
}

// Real keys through the X server, as a user types them.
void pressKeys(const std::string& keys) {
    // xdotool runs as a client of the test's own X session; --clearmodifiers lifts held modifiers
    // while it types, and the pump afterwards lets Qt handle the key events before the caller
    // checks.
    auto& session = QtXApp::instance().session();
    auto xdotool = session.startClient({"xdotool", "key", "--clearmodifiers", keys});
    xdotool->wait(5000);
    QtXApp::pump(150);
}

// Finds an item by its menu's title and its own text; answers nullptr when either is absent.
QAction* item(const QString& menu, const QString& title) {
    for (QMenu* candidate : applicationMenus())
        if (candidate->title() == menu)
            for (QAction* action : candidate->actions())
                if (action->text() == title) return action;
    return nullptr;
}

struct TextWindow {
    QWidget window;
    // The field has no parent until the layout adds it, which reparents it to `window`.
    QLineEdit* field = new QLineEdit;
    TextWindow() {
        window.setWindowTitle("提示詞編輯器");
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        window.resize(420, 160);
    }
};

TEST(ApplicationMenu, ThreeMenusBuiltOnceAndSharedByEveryWindow) {
    QtXApp::instance();
    install();
    const auto menus = applicationMenus();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->title(), "Quillora");
    EXPECT_EQ(menus[1]->title(), "檔案");
    EXPECT_EQ(menus[2]->title(), "編輯");
    // Each title is searched in all three menus, so the check does not depend on which menu holds
    // it.
    const std::pair<const char*, const char*> keys[] = {
        {"歷史記錄", "Ctrl+H"}, {"結束 Quillora", "Ctrl+Q"}, {"關閉視窗", "Ctrl+W"}, {"復原", "Ctrl+Z"},
        {"重做", "Ctrl+Shift+Z"}, {"剪下", "Ctrl+X"}, {"複製", "Ctrl+C"}, {"貼上", "Ctrl+V"}, {"全選", "Ctrl+A"}};
    for (const auto& [title, key] : keys) {
        QAction* found = nullptr;
        for (QMenu* menu : menus)
            for (QAction* action : menu->actions())
                if (action->text() == title) found = action;
        ASSERT_TRUE(found) << title;
        EXPECT_EQ(found->shortcut(), QKeySequence(key)) << title;
    }

    // Equal pointers prove the menus were not rebuilt.
    installApplicationMenu({}); // a second install changes nothing
    EXPECT_EQ(applicationMenus(), menus);
    TextWindow first, second;
    QMenuBar* firstBar = attachApplicationMenuBar(&first.window);
    QMenuBar* secondBar = attachApplicationMenuBar(&second.window);
    ASSERT_TRUE(firstBar && secondBar);
    // Attaching to the same window again answers its existing bar.
    EXPECT_EQ(attachApplicationMenuBar(&first.window), firstBar);
    EXPECT_EQ(firstBar->actions().size(), 3);
    // Both bars lead to the same 編輯 QMenu object.
    EXPECT_EQ(firstBar->actions()[2]->menu(), secondBar->actions()[2]->menu());
    QWidget noLayout;
    // A window without a layout gets no menu bar.
    EXPECT_EQ(attachApplicationMenuBar(&noLayout), nullptr);
}

TEST(ApplicationMenu, EditingGoesToTheFocusedFieldAndWindowKeysWork) {
    QtXApp::instance();
    install();
    TextWindow text;
    // The assert after this call checks that presenting the window also gave it a menu bar.
    presentWindowInForeground(&text.window, true);
    ASSERT_TRUE(text.window.findChild<QMenuBar*>());
    text.field->setFocus();
    QtXApp::pump(200);
    // Keys typed through the X server reach only the focused widget, so focus is checked before
    // any key is sent.
    ASSERT_EQ(QApplication::focusWidget(), text.field);

    // The menu items act on the focused field.
    text.field->insert("語音輸入");
    item("編輯", "全選")->trigger();
    EXPECT_EQ(text.field->selectedText(), "語音輸入");
    item("編輯", "復原")->trigger();
    EXPECT_EQ(text.field->text(), "");
    item("編輯", "重做")->trigger();
    EXPECT_EQ(text.field->text(), "語音輸入");

    // And the keys, typed for real.
    pressKeys("ctrl+z");
    EXPECT_EQ(text.field->text(), "");
    pressKeys("ctrl+shift+z");
    EXPECT_EQ(text.field->text(), "語音輸入");

    const int before = historyOpened;
    pressKeys("ctrl+h");
    EXPECT_EQ(historyOpened, before + 1);

    // The 編輯 menu open over the window, for a person to look at.
    QMenuBar* bar = text.window.findChild<QMenuBar*>();
    // Making the third bar action active opens the 編輯 menu; the screenshot goes to
    // QUILLORA_SCREENSHOTS, or to ./screenshots when that variable is unset.
    bar->setActiveAction(bar->actions()[2]);
    QtXApp::pump(300);
    ASSERT_TRUE(applicationMenus()[2]->isVisible());
    const char* folder = std::getenv("QUILLORA_SCREENSHOTS");
    const std::filesystem::path dir = folder ? folder : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(dir);
    QtXApp::instance().session().saveScreenshot(dir / "application-menu-edit.png");
    applicationMenus()[2]->hide();
    QtXApp::pump(100);

    // Brought forward and refocused again so that Ctrl+W reaches this window once the menu is
    // hidden.
    presentWindowInForeground(&text.window, true);
    text.field->setFocus();
    QtXApp::pump(200);
    pressKeys("ctrl+w");
    EXPECT_FALSE(text.window.isVisible());
}

} // namespace
} // namespace quillora
