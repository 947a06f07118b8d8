#pragma once

#include "os/window_system.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace quillora {

enum class HudMode { recording, transcribing, correcting, completed, error };

// Panel size for a mode (absent = hidden).
QSize hudPanelSize(std::optional<HudMode> mode, bool ratingDisabled);
// The default top centre on a screen: 28 below the top of its available area, centred.
QPoint hudDefaultTopCenter(const QRect& available);
// The panel frame for a top centre, clamped into `available`: left, right, bottom, then top (top wins).
QRect hudPanelFrame(QPoint topCenter, QSize size, const QRect& available);
// Index of the first screen (full geometry) containing `point`, else `fallback`.
int hudScreenForPoint(QPoint point, const std::vector<QRect>& screens, int fallback);
// The screen on which the front-most of `windows` (front to back) shows most of itself: for each window the
// screen with the largest overlap (first on ties); the first window with any overlap decides.
std::optional<int> largestOverlapScreen(const std::vector<QRect>& windows, const std::vector<QRect>& screens);
// Where the target application shows its windows, front to back: the shown windows of `windows` (front to back)
// of the target's process, or the target window itself when its process is unknown.
std::vector<QRect> targetApplicationWindowBounds(const WindowInfo& target, const std::vector<WindowInfo>& windows);
// The screen (full geometry) on which the target application shows most of its front-most window, else the
// primary screen; none without any screen.
std::optional<QRect> foregroundHUDScreen(WindowSystem& windows, const std::optional<WindowInfo>& target);

} // namespace quillora
