/*
 * Builds the application's menus once from the `applicationMenuItems` table, keeps them in one
 * process-wide list, and hands the same `QMenu` objects to every window's menu bar.
 * `installApplicationMenu` must run before `attachApplicationMenuBar`, because an empty list means
 * no bar is made. Each item's trigger does one of three things: it calls a hook, closes the active
 * window, or invokes an editing slot on the focused widget by name. While the 編輯 menu is open, its
 * undo and redo items take their text and enabled state from the focused widget's undo state, and
 * they are reset once it hides.
 */
#include "ui/application_menu.h"

#include "ui/undo_step_names.h"
#include "ui/window_close_shortcut.h"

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

// The bar made here carries this object name, so the lookups below find it among the window's
// direct children, and a second attach returns that bar instead of adding another.
constexpr const char* kMenuBarName = "quilloraApplicationMenuBar";

// A function-local static shared by install, attach and `applicationMenus`; an empty list stands
// for "not installed".
QList<QMenu*>& menus() {
    static QList<QMenu*> list; // parentless; deleted with their owner
    return list;
}

// The standard editing actions go to the focused text widget, which has slots of these names.
void sendToFocusedWidget(const char* slot) {
    QWidget* focused = QApplication::focusWidget();
    // The slot name gets "()" appended ("undo" becomes "undo()") and is looked up first. With no
    // focused widget, or one without that slot, the call does nothing.
    if (focused && focused->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0)
        QMetaObject::invokeMethod(focused, slot, Qt::DirectConnection);
}

// Returns the first action whose text equals the title exactly, or nullptr. It is run at install
// time, while the titles are still the plain ones.
QAction* itemOf(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// While the 編輯 menu is open its undo and redo items say what they would act on in the focused text ("復原匯入完整
// USER.md") and are enabled only when there is something to act on; closed, they are the plain items again, so their
// keys keep reaching every window.
void nameUndoItemsWhenShown() {
    QMenu* edit = nullptr;
    // If more than one menu is titled 編輯, the last one wins.
    for (QMenu* menu : menus())
        if (menu->title() == "編輯") edit = menu;
    QAction* undo = edit ? itemOf(edit, "復原") : nullptr;
    QAction* redo = edit ? itemOf(edit, "重做") : nullptr;
    // Without the menu or either item, nothing is connected and the items stay plain.
    if (!undo || !redo) return;
    QObject::connect(edit, &QMenu::aboutToShow, edit, [undo, redo] {
        const FocusedUndoState state = focusedUndoState(QApplication::focusWidget());
        // When the state is not known, the items keep whatever text and enabled state they had.
        if (!state.known) return;
        undo->setText("復原" + state.undoName);
        undo->setEnabled(state.canUndo);
        redo->setText("重做" + state.redoName);
        redo->setEnabled(state.canRedo);
    });
    // Queued: a chosen item is triggered after the menu hides.
    QObject::connect(edit, &QMenu::aboutToHide, edit, [undo, redo] {
        // The reset runs on a later pass of the event loop, with `undo` as the context object.
        QMetaObject::invokeMethod(
            undo,
            [undo, redo] {
                undo->setText("復原");
                undo->setEnabled(true);
                redo->setText("重做");
                redo->setEnabled(true);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

// The table's order defines the menus: adjacent entries with the same menu name share one `QMenu`,
// and an empty title makes a separator. For example, the first three entries give the "Quillora"
// menu with 歷史記錄, a separator, then 結束 Quillora.
std::vector<ApplicationMenuItem> applicationMenuItems() {
    return {
        {"Quillora", "歷史記錄", "Ctrl+H"}, {"Quillora", "", ""},        {"Quillora", "結束 Quillora", "Ctrl+Q"},
        {"檔案", "關閉視窗", "Ctrl+W"},     {"編輯", "復原", "Ctrl+Z"},   {"編輯", "重做", "Ctrl+Shift+Z"},
        {"編輯", "", ""},                   {"編輯", "剪下", "Ctrl+X"},   {"編輯", "複製", "Ctrl+C"},
        {"編輯", "貼上", "Ctrl+V"},         {"編輯", "全選", "Ctrl+A"},
    };
}

void installApplicationMenu(ApplicationMenuHooks hooks, QObject* owner) {
    // A second call returns here and ignores its hooks.
    if (!menus().isEmpty()) return;
    // Without an owner nothing is connected, and the menus last for the process.
    if (owner)
        QObject::connect(owner, &QObject::destroyed, [] {
            // The list is copied and cleared before deleting, so `menus()` is already empty while
            // the menus are destroyed and a later install can build them again.
            const auto built = menus();
            menus().clear();
            qDeleteAll(built);
        });
    const auto items = applicationMenuItems();
    QMenu* current = nullptr;
    for (const auto& item : items) {
        const QString menuTitle = QString::fromStdString(item.menu);
        // A new menu starts whenever the title differs from the previous entry's, so a name that
        // reappears after another menu's entries would get a second menu.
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
        // The action is chosen by title, so these strings must match the table exactly.
        std::function<void()> run;
        // `openHistory` may be empty; `run` then stays empty.
        if (item.title == "歷史記錄") run = hooks.openHistory;
        else if (item.title == "結束 Quillora") run = hooks.quit ? hooks.quit : [] { QCoreApplication::quit(); };
        else if (item.title == "關閉視窗")
            run = [] { performWindowClose(QApplication::activeWindow()); };
        else if (item.title == "復原") run = [] { sendToFocusedWidget("undo"); };
        else if (item.title == "重做") run = [] { sendToFocusedWidget("redo"); };
        else if (item.title == "剪下") run = [] { sendToFocusedWidget("cut"); };
        else if (item.title == "複製") run = [] { sendToFocusedWidget("copy"); };
        else if (item.title == "貼上") run = [] { sendToFocusedWidget("paste"); };
        else if (item.title == "全選") run = [] { sendToFocusedWidget("selectAll"); };
        // When `run` is empty the item shows but does nothing. The action is the context object,
        // so the connection goes with it.
        if (run) QObject::connect(action, &QAction::triggered, action, [run] { run(); });
    }
    // This must follow the loop, since it looks the items up by title in the built menus.
    nameUndoItemsWhenShown();
}

// Returns a copy of the list.
QList<QMenu*> applicationMenus() { return menus(); }

QMenuBar* attachApplicationMenuBar(QWidget* window) {
    if (!window || menus().isEmpty()) return nullptr;
    if (auto* existing = window->findChild<QMenuBar*>(kMenuBarName, Qt::FindDirectChildrenOnly)) return existing;
    QLayout* layout = window->layout();
    // The bar is placed through `layout->setMenuBar`, so a window without a layout gets none.
    if (!layout) return nullptr;
    auto* bar = new QMenuBar(window);
    bar->setObjectName(kMenuBarName);
    // Not native, so the bar is drawn inside the window.
    bar->setNativeMenuBar(false);
    // Every bar holds these same `QMenu` objects; none are copied.
    for (QMenu* menu : menus()) bar->addMenu(menu);
    layout->setMenuBar(bar);
    yieldWindowCloseShortcut(window);
    return bar;
}

bool carriesApplicationMenuBar(const QWidget* window) {
    // A null window gives false.
    return window && window->findChild<QMenuBar*>(kMenuBarName, Qt::FindDirectChildrenOnly) != nullptr;
}

} // namespace quillora
