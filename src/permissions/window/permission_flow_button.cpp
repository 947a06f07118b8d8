/*
 * A push button that shows one permission pane's authorization state as a title and a painted
 * symbol, and on a click hands that pane to a controller it owns. The state is read again from the
 * status registry each time the button is shown and each time the application becomes active. Each
 * read redraws the text and the icon. A press passes the pointer's position as the spot the panel
 * flies in from.
 */
#include "permissions/window/permission_flow_button.h"

#include "permissions/permission_flow_localizer.h"
#include "permissions/permission_status_registry.h"
#include "ui/dark_theme.h"
#include "ui/status_symbols.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>

namespace quillora {

namespace {

// The state's symbol, drawn here: a seal with a check, an arrow in a circle, or a clock.
QIcon stateIcon(const std::string& symbol, const QColor& tint) {
    // The pixmap is 32 physical pixels at ratio 2, so the drawing uses a 16-by-16 logical space: a
    // ring of radius 6.5 around (8, 8).
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c(8, 8);
    p.drawEllipse(c, 6.5, 6.5);
    if (symbol == "checkmark.seal.fill") {
        p.drawPolyline(QPolygonF{{4.8, 8.2}, {7.2, 10.6}, {11.4, 5.8}});
    } else if (symbol == "clock") {
        p.drawLine(c, c + QPointF(0, -4));
        p.drawLine(c, c + QPointF(3, 0));
    } else {
        p.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
        p.drawPolyline(QPolygonF{c + QPointF(1, -3), c + QPointF(3.5, 0), c + QPointF(1, 3)});
    }
    return QIcon(pixmap);
}

} // namespace

PermissionFlowButton::PermissionFlowButton(std::optional<QString> title, PermissionFlowPane pane,
                                           std::vector<std::filesystem::path> suggestedAppURLs,
                                           PermissionFlowConfiguration configuration, WindowSystem& windows,
                                           SettingsNavigator& navigator, QWidget* parent)
    : QPushButton(parent), title_(std::move(title)), pane_(pane), suggestedAppURLs_(std::move(suggestedAppURLs)),
      controller_(std::make_unique<PermissionFlowController>(std::move(configuration), windows, navigator)) {
    setObjectName("permissionFlowButton");
    connect(this, &QPushButton::clicked, this, &PermissionFlowButton::press);
    // Coming back from the settings: read the state again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshAuthorizationStatus();
    });
    // The button is first drawn with the default checking state; the real state arrives with
    // showEvent or activation.
    render();
}

void PermissionFlowButton::refreshAuthorizationStatus() {
    state_ = PermissionFlowButtonState::make(PermissionStatusRegistry::provider(pane_)->authorizationState());
    render();
}

void PermissionFlowButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    refreshAuthorizationStatus();
}

void PermissionFlowButton::render() {
    const auto locale = controller_->localeIdentifier();
    // An explicit title always wins. Otherwise the state's key is localized in the controller's
    // locale, with the built-in default title as the fallback.
    setText(title_ ? *title_
                   : QString::fromStdString(PermissionFlowLocalizer::string(
                         state_.titleKey, defaultButtonTitle(state_.titleKey), locale)));
    // Only a granted state is tinted green; every other state uses the theme's primary text
    // colour.
    setIcon(stateIcon(state_.systemImage, state_.isGranted ? systemGreen() : dark_theme::primaryText()));
}

void PermissionFlowButton::press() {
    const auto pointer = QCursor::pos();
    // The 32-by-32 source rect is centred on the pointer: a pointer at (500, 300) gives (484, 284,
    // 32, 32).
    controller_->authorize(pane_, suggestedAppURLs_,
                           PanelRect{double(pointer.x() - 16), double(pointer.y() - 16), 32, 32});
}

} // namespace quillora
