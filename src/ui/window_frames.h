#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class QSettings;
class QWidget;

namespace quillora {

// Window frames kept across runs, as {"x", "y", "width", "height"} under one settings key per window.
class WindowFramePersistence {
public:
    explicit WindowFramePersistence(QSettings& settings) : settings_(settings) {}

    // Stores the frame when it has a positive width and height; otherwise keeps what is stored.
    void saveFrame(const QRect& frame, const QString& key);
    // The stored frame grown to `minSize`, when it is complete, positive and on one of `screens` (the available
    // areas; with none, any frame counts).
    std::optional<QRect> restoreFrame(const QString& key, std::optional<QSize> minSize,
                                      const std::vector<QRect>& screens) const;

private:
    QSettings& settings_;
};

// Whether a window at `frame` needs centring: it is empty or lies on none of the available areas.
bool frameNeedsCentring(const QRect& frame, const std::vector<QRect>& screens);
// `frame` moved the least so that it lies whole in the available area it overlaps most (the first area when it
// overlaps none). A frame larger than the area keeps its top left corner, and so its title bar, in the area.
QRect frameWholeOnScreen(const QRect& frame, const std::vector<QRect>& screens);
// The available areas of the connected screens, the primary screen's first.
std::vector<QRect> availableScreenAreas();
// Places a window that is about to open: one with no position of its own (neither a restored frame nor an earlier
// placement), or whose frame lies on no screen, is centred on the primary screen; then it is moved, if need be,
// to lie whole on the screen, its window manager's frame included.
void ensureWindowOnScreen(QWidget* window);
// Shows a window in front, placed by ensureWindowOnScreen; with `makeKey`, it is raised and activated, otherwise
// shown without activation.
void presentWindowInForeground(QWidget* window, bool makeKey);

} // namespace quillora
