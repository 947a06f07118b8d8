#include "ui/window_frames.h"

#include "ui/application_menu.h"

#include "ui/window_presentation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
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

std::vector<QRect> availableScreenAreas() {
    std::vector<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    return areas;
}

void ensureWindowOnScreen(QWidget* window) {
    if (!window || !frameNeedsCentring(window->frameGeometry(), availableScreenAreas())) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    if (frame.width() <= 0 || frame.height() <= 0) frame.setSize(window->sizeHint());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void presentWindowInForeground(QWidget* window, bool makeKey) {
    if (!window) return;
    if (makeKey && activationPolicy() != ActivationPolicy::Regular) setActivationPolicy(ActivationPolicy::Regular);
    ensureWindowOnScreen(window);
    // Every window of Quillora carries the application's menus (there is no menu bar of the application's own).
    // Panels without a frame (the HUD kind) carry none.
    if (window->isWindow() && !(window->windowFlags() & Qt::FramelessWindowHint)) attachApplicationMenuBar(window);
    window->setAttribute(Qt::WA_ShowWithoutActivating, !makeKey);
    window->show();
    window->raise();
    if (makeKey) window->activateWindow();
}

} // namespace quillora
