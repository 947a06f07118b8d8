/*
 * Implements a key filter that runs across the whole application. Installed on the application
 * object, it sees key presses sent to any widget. It consumes Ctrl+H, Ctrl+W and Ctrl+Q before the
 * widget gets them; every other event passes through untouched.
 */
#include "app/tray/main_menu.h"

#include "ui/window_close_shortcut.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace quillora {

MainMenuShortcuts::MainMenuShortcuts(std::function<void()> openHistory, QObject* parent)
    : QObject(parent), openHistory_(std::move(openHistory)) {}

bool MainMenuShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // Events for non-widget objects pass through, so a press is never acted on twice.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The comparison is exact: Ctrl with Shift or Alt added does not match, so those chords reach
    // the widget.
    if (key->modifiers() != Qt::ControlModifier) return false;
    switch (key->key()) {
    case Qt::Key_H:
        if (openHistory_) openHistory_();
        return true;
    case Qt::Key_W:
        performWindowClose(QApplication::activeWindow());
        return true;
    case Qt::Key_Q: QCoreApplication::quit(); return true;
    default: return false;
    }
}

} // namespace quillora
