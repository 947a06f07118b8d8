/*
 * Builds one shared set of parentless menus from a flat item table and hangs them on each window
 * that asks for a menu bar. installApplicationMenu must run before attachApplicationMenuBar, which
 * returns null while the list is still empty. applicationMenus hands out the same menu pointers.
 * Each action's behaviour is chosen by its title, and the editing entries forward to whichever
 * widget has focus when they fire.
 */
#include "ui/shared/application_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace quillora {
namespace {

constexpr const char* kMenuBarName = "quilloraApplicationMenuBar";

// A function-local static, created on first use.
QList<QMenu*>& menus() {
    static QList<QMenu*> list; // parentless and kept for the life of the process
    return list;
}

// The standard editing actions go to the focused text widget, which has slots of these names.
void sendToFocusedWidget(const char* slot) {
    QWidget* focused = QApplication::focusWidget();
    // indexOfMethod needs the signature with its parentheses, so "undo" is looked up as "undo()".
    // If the focused widget has no slot of that name, the action does nothing.
    if (focused && focused->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0)
        QMetaObject::invokeMethod(focused, slot, Qt::DirectConnection);
}

} // namespace

// Rows are grouped into one menu only when they are adjacent. An empty title is a separator. The
// title strings are what installApplicationMenu matches to pick each action.
std::vector<ApplicationMenuItem> applicationMenuItems() {
    return {
        {"Quillora", "歷史記錄", "Ctrl+H"}, {"Quillora", "", ""},        {"Quillora", "結束 Quillora", "Ctrl+Q"},
        {"檔案", "關閉視窗", "Ctrl+W"},     {"編輯", "復原", "Ctrl+Z"},   {"編輯", "重做", "Ctrl+Shift+Z"},
        {"編輯", "", ""},                   {"編輯", "剪下", "Ctrl+X"},   {"編輯", "複製", "Ctrl+C"},
        {"編輯", "貼上", "Ctrl+V"},         {"編輯", "全選", "Ctrl+A"},
    };
}

void installApplicationMenu(ApplicationMenuHooks hooks) {
    // A second call builds nothing, so hooks passed later are ignored.
    if (!menus().isEmpty()) return;
    const auto items = applicationMenuItems();
    QMenu* current = nullptr;
    for (const auto& item : items) {
        const QString menuTitle = QString::fromStdString(item.menu);
        // A new menu starts whenever the menu name differs from the previous row's, so all rows of
        // one menu must stay together or that menu appears twice.
        if (!current || current->title() != menuTitle) {
            current = new QMenu(menuTitle);
            menus().append(current);
        }
        if (item.title.empty()) {
            current->addSeparator();
            continue;
        }
        QAction* action = current->addAction(QString::fromStdString(item.title));
        action->setShortcut(QKeySequence(QString::fromStdString(item.keys)));
        std::function<void()> run;
        if (item.title == "歷史記錄") run = hooks.openHistory;
        else if (item.title == "結束 Quillora") run = hooks.quit ? hooks.quit : [] { QCoreApplication::quit(); };
        else if (item.title == "關閉視窗")
            run = [] {
                if (QWidget* window = QApplication::activeWindow()) window->close();
            };
        else if (item.title == "復原") run = [] { sendToFocusedWidget("undo"); };
        else if (item.title == "重做") run = [] { sendToFocusedWidget("redo"); };
        else if (item.title == "剪下") run = [] { sendToFocusedWidget("cut"); };
        else if (item.title == "複製") run = [] { sendToFocusedWidget("copy"); };
        else if (item.title == "貼上") run = [] { sendToFocusedWidget("paste"); };
        else if (item.title == "全選") run = [] { sendToFocusedWidget("selectAll"); };
        // A title with no branch above, or an empty openHistory hook, leaves the action without a
        // handler. The action is the context object, so the connection ends when the action does.
        if (run) QObject::connect(action, &QAction::triggered, action, [run] { run(); });
    }
}

QList<QMenu*> applicationMenus() { return menus(); }

QMenuBar* attachApplicationMenuBar(QWidget* window) {
    if (!window || menus().isEmpty()) return nullptr;
    // Asking twice for one window returns the bar made the first time.
    if (auto* existing = window->findChild<QMenuBar*>(kMenuBarName, Qt::FindDirectChildrenOnly)) return existing;
    QLayout* layout = window->layout();
    if (!layout) return nullptr;
    auto* bar = new QMenuBar(window);
    bar->setObjectName(kMenuBarName);
    // The bar is drawn inside the window rather than handed to the platform's global menu bar.
    bar->setNativeMenuBar(false);
    for (QMenu* menu : menus()) bar->addMenu(menu);
    layout->setMenuBar(bar);
    return bar;
}

} // namespace quillora
