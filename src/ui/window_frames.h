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
// The available areas of the connected screens.
std::vector<QRect> availableScreenAreas();
// Centres a window whose frame lies on no screen.
void ensureWindowOnScreen(QWidget* window);
// Shows a window in front; with `makeKey`, it is raised and activated, otherwise shown without activation.
void presentWindowInForeground(QWidget* window, bool makeKey);

} // namespace quillora
