#include "ui/window_frames.h"

#include "ui/application_menu.h"

#include "ui/window_presentation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>

namespace quillora {

void WindowFramePersistence::saveFrame(const QRect& frame, const QString& key) {
    if (frame.width() <= 0 || frame.height() <= 0) return;
    settings_.setValue(key, QVariantMap{{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()},
                                        {"height", frame.height()}});
}

std::optional<QRect> WindowFramePersistence::restoreFrame(const QString& key, std::optional<QSize> minSize,
                                                          const std::vector<QRect>& screens) const {
    const QVariantMap map = settings_.value(key).toMap();
    double values[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto it = map.find(names[i]);
        if (it == map.end()) return std::nullopt;
        bool ok = false;
        // A number, or text that is one (settings files keep numbers as text).
        values[i] = it->toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    double width = values[2], height = values[3];
    if (width <= 0 || height <= 0) return std::nullopt;
    if (minSize) {
        width = std::max(width, double(minSize->width()));
        height = std::max(height, double(minSize->height()));
    }
    const QRect frame{int(values[0]), int(values[1]), int(width), int(height)};
    if (screens.empty()) return frame;
    for (const QRect& screen : screens)
        if (screen.intersects(frame)) return frame;
    return std::nullopt;
}

bool frameNeedsCentring(const QRect& frame, const std::vector<QRect>& screens) {
    if (frame.width() <= 0 || frame.height() <= 0) return true;
    if (screens.empty()) return false;
    return std::none_of(screens.begin(), screens.end(), [&](const QRect& s) { return s.intersects(frame); });
}

QRect frameWholeOnScreen(const QRect& frame, const std::vector<QRect>& screens) {
    if (screens.empty() || frame.isEmpty()) return frame;
    QRect area = screens.front();
    long long best = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(frame);
        const long long overlap = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        if (overlap > best) {
            best = overlap;
            area = screen;
        }
    }
    const auto along = [](int start, int length, int areaStart, int areaLength) {
        if (length >= areaLength) return areaStart;
        return std::clamp(start, areaStart, areaStart + areaLength - length);
    };
    return QRect(QPoint(along(frame.x(), frame.width(), area.x(), area.width()),
                        along(frame.y(), frame.height(), area.y(), area.height())),
                 frame.size());
}

std::vector<QRect> availableScreenAreas() {
    std::vector<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas.push_back(screen->availableGeometry());
    return areas;
}

namespace {

// The window manager's frame around `window`: its own once it was framed, else that of another framed window
// of the application (one window manager frames them alike), else none known.
QMargins frameMarginsOf(const QWidget* window) {
    const auto margins = [](const QWidget* w) {
        const QRect outer = w->frameGeometry(), inner = w->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    if (const QMargins own = margins(window); !own.isNull()) return own;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->windowType() == Qt::Popup ||
            other->windowType() == Qt::ToolTip || (other->windowFlags() & Qt::FramelessWindowHint))
            continue;
        if (const QMargins found = margins(other); !found.isNull()) return found;
    }
    return {};
}

// A window placed before its window manager's frame was known: once the frame is there, it too is put whole on the
// screen (the title bar below the bottom edge otherwise). Done once, at the opening, so a window the user moves
// later stays where it is put; looked at on each turn until the frame comes, for a while at most.
class FramedPlacement final : public QObject {
public:
    explicit FramedPlacement(QWidget* window) : QObject(window), window_(window) {
        setObjectName("quilloraFramedPlacement");
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] { check(); });
        timer_.start();
        deadline_.start();
    }

private:
    void check() {
        if (deadline_.hasExpired(20000) || !window_->isVisible()) return finish();
        const QRect frame = window_->frameGeometry();
        if (frame == window_->geometry()) return; // not framed yet
        const QRect whole = frameWholeOnScreen(frame, availableScreenAreas());
        if (whole.topLeft() != frame.topLeft()) window_->move(whole.topLeft());
        finish();
    }
    void finish() {
        timer_.stop();
        setObjectName(QString()); // a later opening gets a placement of its own
        deleteLater();
    }

    QWidget* window_;
    QTimer timer_;
    QElapsedTimer deadline_;
};

} // namespace

void ensureWindowOnScreen(QWidget* window) {
    if (!window || !window->isWindow()) return;
    const std::vector<QRect> areas = availableScreenAreas();
    if (areas.empty()) return;
    // A window placed before (a restored frame, an earlier opening) keeps its place; a new one is centred.
    const bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    QRect frame;
    if (window->isVisible()) {
        frame = window->frameGeometry();
    } else {
        // The size it opens at: what showing it would give it.
        if (QLayout* layout = window->layout()) layout->activate();
        if (!window->testAttribute(Qt::WA_Resized)) {
            window->adjustSize();
            window->setAttribute(Qt::WA_Resized, false);
        }
        // Until it is framed, a window's position is where its frame's corner will go.
        const QMargins margins = frameMarginsOf(window);
        frame = QRect(window->geometry().topLeft(), window->geometry().size().grownBy(margins));
        if (margins.isNull() && !window->findChild<QObject*>("quilloraFramedPlacement", Qt::FindDirectChildrenOnly))
            new FramedPlacement(window);
    }
    QRect target = frame;
    if (!placed || frameNeedsCentring(frame, areas)) target.moveCenter(areas.front().center());
    target = frameWholeOnScreen(target, areas);
    if (!placed || target.topLeft() != frame.topLeft()) window->move(target.topLeft());
}

void presentWindowInForeground(QWidget* window, bool makeKey) {
    if (!window) return;
    if (makeKey && activationPolicy() != ActivationPolicy::Regular) setActivationPolicy(ActivationPolicy::Regular);
    // Every window of Quillora carries the application's menus (there is no menu bar of the application's own).
    // Panels without a frame (the HUD kind) carry none. The bar comes first: it is part of the size placed.
    if (window->isWindow() && !(window->windowFlags() & Qt::FramelessWindowHint)) attachApplicationMenuBar(window);
    ensureWindowOnScreen(window);
    window->setAttribute(Qt::WA_ShowWithoutActivating, !makeKey);
    window->show();
    window->raise();
    if (makeKey) window->activateWindow();
}

} // namespace quillora
