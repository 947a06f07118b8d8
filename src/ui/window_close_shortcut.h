#pragma once

#include <functional>

class QWidget;

namespace quillora {

// Ctrl+W in a window of Quillora: one rule for all of them. A window that carries the application's menu bar
// leaves the key to the bar's 關閉視窗, which runs the window's own close action; a window without the bar keeps a
// shortcut of its own for it. Two live shortcuts on one key would make Qt refuse both, and the key do nothing.

// Gives `window` its close action on Ctrl+W (`action`, or closing the window when none is given). Installing it
// again replaces the action.
void installWindowCloseShortcut(QWidget* window, std::function<void()> action = {});
// Runs what Ctrl+W does in `window`: its installed close action, else closing it.
void performWindowClose(QWidget* window);
// The menu bar took the key: the window's own shortcut stands aside (attachApplicationMenuBar calls it).
void yieldWindowCloseShortcut(QWidget* window);

} // namespace quillora
