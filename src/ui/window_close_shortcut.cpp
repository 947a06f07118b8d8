/*
 * Keeps at most one Ctrl+W shortcut per window, found again by its object name among the window's
 * direct children. performWindowClose fires that shortcut's signal so the installed action runs;
 * without one it closes the window. yieldWindowCloseShortcut disables it.
 */
#include "ui/window_close_shortcut.h"

#include "ui/application_menu.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace quillora {
namespace {

constexpr const char* kShortcutName = "windowCloseShortcut";

QShortcut* closeShortcutOf(QWidget* window) {
    return window ? window->findChild<QShortcut*>(kShortcutName, Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void installWindowCloseShortcut(QWidget* window, std::function<void()> action) {
    if (!window)
        return;
    // Removing the old shortcut first makes a second install replace the action instead of adding
    // another shortcut.
    delete closeShortcutOf(window);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
    shortcut->setObjectName(kShortcutName);
    shortcut->setContext(Qt::WindowShortcut);
    if (!action)
        action = [window] { window->close(); };
    QObject::connect(shortcut, &QShortcut::activated, window, std::move(action));
    // Enabled only when the window has no application menu bar.
    shortcut->setEnabled(!carriesApplicationMenuBar(window));
}

void performWindowClose(QWidget* window) {
    if (!window)
        return;
    if (QShortcut* shortcut = closeShortcutOf(window))
        emit shortcut->activated();
    else
        window->close();
}

void yieldWindowCloseShortcut(QWidget* window) {
    if (QShortcut* shortcut = closeShortcutOf(window))
        shortcut->setEnabled(false);
}

} // namespace quillora
