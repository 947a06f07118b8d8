#pragma once

#include <QObject>

#include <functional>

namespace quillora {

// For windows without the application menu bar (alerts): handles the three shortcuts that are not the text
// fields' own: Ctrl+H (history), Ctrl+W (close the front window) and Ctrl+Q (quit without a reason of its own,
// like the system's quit). Undo, redo, cut, copy, paste and select all are the text fields' standard keys.
class MainMenuShortcuts final : public QObject {
    Q_OBJECT
public:
    MainMenuShortcuts(std::function<void()> openHistory, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> openHistory_;
};

} // namespace quillora
