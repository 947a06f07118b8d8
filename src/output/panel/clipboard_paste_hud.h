#pragma once

#include "output/pasteboard_restore.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace quillora {

class BusySpinner;

// The small panel shown while the user's own paste is held during a pending clipboard restore, and that reports
// how it ended. A tool window that never takes focus and lets the mouse through, so it cannot disturb the paste it
// reports on. GUI thread only; `presentation()` may be called from any thread.
class ClipboardPasteHUD {
public:
    // `foregroundScreen` gives the geometry of the screen of the application in front (none: stay where it is).
    explicit ClipboardPasteHUD(std::function<std::optional<QRect>()> foregroundScreen = {});
    ~ClipboardPasteHUD();

    void show(bool isImage);
    void finish(const std::optional<std::string>& message);

    bool isVisible() const;
    QString title() const;
    QString detail() const;
    QWidget* panel() const;

    // The restore coordinator's presentation: a held paste shows the waiting state, a message the end state.
    PendingPasteboardRestoreCoordinator::Presentation presentation();

private:
    QWidget* makePanel();

    std::function<std::optional<QRect>()> foregroundScreen_;
    QPointer<QWidget> panel_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    BusySpinner* spinner_ = nullptr;
    unsigned generation_ = 0;
};

} // namespace quillora
