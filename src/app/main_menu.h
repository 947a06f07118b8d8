#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace quillora {

// The main menu's entries: the editing and window shortcuts that every window of Quillora answers. On this
// desktop a tray application has no menu bar, so they act as application-wide shortcuts; Control stands where
// the design says Command.
struct MainMenuItem {
    std::string menu;  // "Quillora", "檔案", "編輯"
    std::string title; // empty for a separator
    std::string keys;  // as QKeySequence reads it
};
std::vector<MainMenuItem> mainMenuItems();

// Handles the three shortcuts that are not the text fields' own: Ctrl+H (history), Ctrl+W (close the front
// window) and Ctrl+Q (quit without a reason of its own, like the system's quit). Undo, redo, cut, copy, paste
// and select all are the text fields' standard keys.
class MainMenuShortcuts final : public QObject {
    Q_OBJECT
public:
    MainMenuShortcuts(std::function<void()> openHistory, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> openHistory_;
};

} // namespace quillora
