/*
 * Positions and animates the guidance panel. Qt screen geometry and the settings window bounds go
 * into the panel geometry helpers, which give the target frame. present flies the panel there from
 * a launch source, stepping position and opacity on a 16 ms timer, and snap either moves it at
 * once or retargets a running flight. The height follows the content's height for the current
 * width, with a minimum. Mouse presses go to the controller, held through a QPointer so a
 * destroyed controller is skipped.
 */
#include "permissions/window/floating_drop_panel.h"

#include "permissions/window/permission_flow_controller.h"
#include "permissions/window/permission_flow_panel_view.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

// Full and available geometry of each screen in Qt's order, the available part leaving out areas
// such as panels that the desktop reserves.
std::vector<PanelScreen> panelScreens() {
    std::vector<PanelScreen> screens;
    for (const auto* screen : QGuiApplication::screens()) {
        const auto f = screen->geometry();
        const auto v = screen->availableGeometry();
        screens.push_back({{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                           {double(v.x()), double(v.y()), double(v.width()), double(v.height())}});
    }
    return screens;
}

PanelRect toPanelRect(const WindowBounds& b) {
    return {double(b.x), double(b.y), double(b.width), double(b.height)};
}

} // namespace

FloatingDropPanel::FloatingDropPanel(PermissionFlowController& controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      controller_(&controller), launchTimer_(this), localeIdentifier_(controller.localeIdentifier()) {
    setObjectName("FloatingDropPanel");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new PermissionFlowPanelView(controller, this);
    layout->addWidget(content_);
    // A 16 ms interval gives roughly sixty steps a second.
    launchTimer_.setInterval(16);
    connect(&launchTimer_, &QTimer::timeout, this, &FloatingDropPanel::stepLaunch);
    // The starting height is fitted to the starting width before the panel is first shown.
    resize(kInitialWidth, int(fittedHeight(kInitialWidth)));
}

FloatingDropPanel::~FloatingDropPanel() {
    launchTimer_.stop();
}

double FloatingDropPanel::fittedHeight(double width) const {
    // The width is rounded to whole pixels; a content height below kPanelMinimumHeight, including
    // -1 for a widget without height-for-width, gives the minimum.
    return std::max(double(content_->heightForWidth(int(std::lround(width)))), kPanelMinimumHeight);
}

PanelRect FloatingDropPanel::targetFrame(const WindowBounds& settings) const {
    return permissionPanelTargetFrame(toPanelRect(settings), panelScreens(),
                                      [this](double width) { return fittedHeight(width); });
}

void FloatingDropPanel::place(const PanelRect& frame) {
    // Each coordinate is rounded to the nearest pixel, halves away from zero.
    setGeometry(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                int(std::lround(frame.height)));
}

void FloatingDropPanel::stopLaunch() {
    launchTimer_.stop();
    animating_ = false;
}

void FloatingDropPanel::showAt(const PanelRect& source) {
    // Cancels any running flight, which would otherwise move the panel away from the source.
    stopLaunch();
    setWindowOpacity(1);
    refit();
    // The launch start depends on the current size, so the height is refitted first.
    place(permissionPanelLaunchStart(source, width(), height()));
    show();
    raise();
}

void FloatingDropPanel::showCentred() {
    stopLaunch();
    refit();
    if (const auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        // Integer halves, so an odd width or height shifts the panel half a pixel up or left.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

void FloatingDropPanel::present(const PanelRect& source, const WindowBounds& settings) {
    // Only the timer stops here; each branch below sets animating_ itself.
    launchTimer_.stop();
    const auto target = targetFrame(settings);
    // An empty source leaves nothing to fly from, so the panel lands on the target directly.
    if (source.isEmpty()) {
        animating_ = false;
        setWindowOpacity(1);
        place(target);
        show();
        raise();
        return;
    }
    animating_ = true;
    launchFrom_ = permissionPanelLaunchStart(source, width(), height());
    launchTo_ = target;
    launchClock_.start();
    setWindowOpacity(kPanelLaunchInitialOpacity);
    place(launchFrom_);
    show();
    raise();
    // One step at once, so the panel is placed at progress near zero before the timer's first
    // tick.
    stepLaunch();
    launchTimer_.start();
}

void FloatingDropPanel::snap(const WindowBounds& settings) {
    const auto target = targetFrame(settings);
    if (animating_) {
        // While flying, only the destination changes; later steps head for it and the final step
        // lands there.
        launchTo_ = target;
        return;
    }
    launchTimer_.stop();
    place(target);
    show();
    raise();
}

void FloatingDropPanel::stepLaunch() {
    if (!animating_)
        return;
    const double t = launchClock_.nsecsElapsed() / 1e9;
    // Past the duration the panel lands exactly on the target at full opacity, whatever the easing
    // would give.
    if (t >= kPanelLaunchDuration) {
        stopLaunch();
        setWindowOpacity(1);
        place(launchTo_);
        return;
    }
    const double p = permissionPanelLaunchProgress(t);
    // Opacity rises linearly with progress from the initial value to 1; with an initial value of
    // 0.5 and progress 0.5 it would be 0.75.
    setWindowOpacity(kPanelLaunchInitialOpacity + (1 - kPanelLaunchInitialOpacity) * p);
    place(permissionPanelCurvedFrame(launchFrom_, launchTo_, p));
}

void FloatingDropPanel::updateLocaleIdentifier(const std::optional<std::string>& localeIdentifier) {
    // An unchanged locale needs no rebuild.
    if (localeIdentifier == localeIdentifier_)
        return;
    localeIdentifier_ = localeIdentifier;
    // With the controller gone the locale is stored but the content is left as it is.
    if (!controller_)
        return;
    content_->refresh();
    refit();
}

void FloatingDropPanel::refit() {
    resize(width(), int(std::lround(fittedHeight(width()))));
}

void FloatingDropPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a compositor the translucent corners would show black: cut them off.
    QPainterPath path;
    // An 18 px corner radius; the mask is rebuilt on each resize so it follows the new size.
    path.addRoundedRect(QRectF(rect()), 18, 18);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void FloatingDropPanel::mousePressEvent(QMouseEvent* event) {
    // The settings window is raised before the base handler runs.
    if (controller_)
        controller_->activateSettings();
    QWidget::mousePressEvent(event);
}

} // namespace quillora
