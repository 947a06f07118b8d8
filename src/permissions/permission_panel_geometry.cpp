/*
 * Computes the permission panel's frames: where it settles beside a settings window, where its
 * launch animation starts, how far the launch has gone after a time, and the frame on a curved
 * path at a given progress. The functions keep no state; a caller can pass the launch start, the
 * target frame and a progress value to permissionPanelCurvedFrame for each frame of the animation.
 */
#include "permissions/permission_panel_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillora {

PanelRect permissionPanelTargetFrame(const PanelRect& settings, const std::vector<PanelScreen>& screens,
                                     const std::function<double(double width)>& fittedHeight) {
    // When no screen meets the window, the settings frame itself bounds the panel.
    PanelRect visible = settings;
    for (const auto& screen : screens)
        if (screen.frame.intersects(settings)) {
            visible = screen.visible;
            break;
        }
    // The settings width minus the sidebar, at least 240, then capped by the visible width less
    // both margins; e.g. an 800-wide window on a 1920-wide screen gives 570. On a narrow screen
    // the cap wins over the minimum.
    const double width = std::min(std::max(settings.width - kPanelSidebarWidth, kPanelMinimumWidth),
                                  visible.width - 2 * kPanelScreenMargin);
    // Without a height function only the 96-pixel minimum is used.
    const double height = std::max(fittedHeight ? fittedHeight(width) : 0.0, kPanelMinimumHeight);
    // The inner min keeps the right margin and the outer max the left one, so the left margin wins
    // when both cannot fit.
    const double x = std::max(visible.x + kPanelScreenMargin,
                              std::min(settings.x + kPanelSidebarWidth, visible.maxX() - width - kPanelScreenMargin));
    // Placed just below the settings window, then pulled up to keep the bottom margin; the min
    // comes last, so the bottom margin wins over the top one.
    const double y = std::min(visible.maxY() - height - kPanelScreenMargin,
                              std::max(settings.maxY(), visible.y + kPanelScreenMargin));
    return {x, y, width, height};
}

PanelRect permissionPanelLaunchStart(const PanelRect& source, double panelWidth, double panelHeight) {
    const double width = std::max(source.width, kPanelMinimumLaunchScale * panelWidth);
    const double height = std::max(source.height, kPanelMinimumLaunchScale * panelHeight);
    return {source.midX() - width / 2, source.midY() - height / 2, width, height};
}

double permissionPanelLaunchProgress(double seconds) {
    const double t = std::max(seconds, 0.0);
    // omega = 2π/0.72, about 8.73 per second; 1 − (1 + ωt)e^(−ωt) rises without overshoot and is
    // about 0.986 at 0.72 s. Negative times count as 0.
    const double omega = 2 * std::numbers::pi / kPanelLaunchDuration;
    return std::clamp(1 - (1 + omega * t) * std::exp(-omega * t), 0.0, 1.0);
}

PanelRect permissionPanelCurvedFrame(const PanelRect& from, const PanelRect& to, double progress) {
    const double p = progress;
    const double width = from.width + (to.width - from.width) * p;
    const double height = from.height + (to.height - from.height) * p;
    const double ax = from.midX(), ay = from.midY(), bx = to.midX(), by = to.midY();
    // The lift is 18% of the distance between centres, held between 44 and 140 pixels; a 500-pixel
    // move lifts by 90.
    const double lift = std::clamp(0.18 * std::hypot(bx - ax, by - ay), 44.0, 140.0);
    // Above both ends: smaller y on a top-left screen.
    const double cx = (ax + bx) / 2, cy = std::min(ay, by) - lift;
    const double q = 1 - p;
    // A quadratic Bézier from the start centre to the end centre with (cx, cy) as control point:
    // p=0 gives the start centre and p=1 the end centre, while width and height change linearly.
    const double x = q * q * ax + 2 * q * p * cx + p * p * bx;
    const double y = q * q * ay + 2 * q * p * cy + p * p * by;
    return {x - width / 2, y - height / 2, width, height};
}

} // namespace quillora
