#pragma once

#include <functional>
#include <vector>

namespace quillora {

// A rectangle in root-window pixels, origin at the top left, y growing downwards.
struct PanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool intersects(const PanelRect& o) const {
        return !isEmpty() && !o.isEmpty() && x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY();
    }
    bool operator==(const PanelRect&) const = default;
};

// A screen's full frame and the part windows may use (without panels and docks).
struct PanelScreen {
    PanelRect frame;
    PanelRect visible;
};

inline constexpr double kPanelSidebarWidth = 230;
inline constexpr double kPanelMinimumWidth = 240;
inline constexpr double kPanelScreenMargin = 12;
inline constexpr double kPanelMinimumHeight = 96;
inline constexpr double kPanelLaunchDuration = 0.72;
inline constexpr double kPanelLaunchInitialOpacity = 0.9;
inline constexpr double kPanelMinimumLaunchScale = 0.58;

// Where the panel goes for a settings window frame: below it, continuing its content right of the sidebar, inside
// the first screen that meets the window with a 12-pixel margin; where both margins cannot fit, the left and bottom
// ones win. `fittedHeight` gives the content's height for a width (at least the minimum height is kept).
PanelRect permissionPanelTargetFrame(const PanelRect& settings, const std::vector<PanelScreen>& screens,
                                     const std::function<double(double width)>& fittedHeight);

// The start of a launch: centred on the source, each side the larger of the source's and 0.58 of the panel's.
PanelRect permissionPanelLaunchStart(const PanelRect& source, double panelWidth, double panelHeight);
// The launch's progress after `seconds`: a critically damped spring with a 0.72 s response, within [0, 1].
double permissionPanelLaunchProgress(double seconds);
// The frame at a progress: size interpolated, centre along a quadratic curve that bows above both ends.
PanelRect permissionPanelCurvedFrame(const PanelRect& from, const PanelRect& to, double progress);

} // namespace quillora
