/*
 * Lists the menu entries and, through an event filter, carries out the history, close-window and
 * quit shortcuts on widgets whose events pass the filter; the list itself binds no keys.
 */
#include "app/main_menu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace quillora {

std::vector<MainMenuItem> mainMenuItems() {
    return {
        {"Quillora", "歷史記錄", "Ctrl+H"}, {"Quillora", "", ""},        {"Quillora", "結束 Quillora", "Ctrl+Q"},
        {"檔案", "關閉視窗", "Ctrl+W"},     {"編輯", "復原", "Ctrl+Z"},   {"編輯", "重做", "Ctrl+Shift+Z"},
        {"編輯", "", ""},                   {"編輯", "剪下", "Ctrl+X"},   {"編輯", "複製", "Ctrl+C"},
        {"編輯", "貼上", "Ctrl+V"},         {"編輯", "全選", "Ctrl+A"},
    };
}

MainMenuShortcuts::MainMenuShortcuts(std::function<void()> openHistory, QObject* parent)
    : QObject(parent), openHistory_(std::move(openHistory)) {}

bool MainMenuShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // This is an exact comparison, so Ctrl combined with Shift or Alt is not handled here, and
    // Ctrl+Shift+Z passes on to the text field.
    if (key->modifiers() != Qt::ControlModifier) return false;
    switch (key->key()) {
    case Qt::Key_H:
        if (openHistory_) openHistory_();
        // The key is consumed even without a handler, so it never reaches the focused widget.
        return true;
    case Qt::Key_W:
        if (QWidget* window = QApplication::activeWindow()) window->close();
        return true;
    case Qt::Key_Q: QCoreApplication::quit(); return true;
    default: return false;
    }
}

} // namespace quillora
