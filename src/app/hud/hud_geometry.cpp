/*
 * Works out where the recording HUD panel goes: its size for each mode, a default top-centre
 * anchor, the frame clamped into an available area, and which screen to use. foregroundHUDScreen
 * gathers the full geometry of each Qt screen and passes the target's shown windows from
 * targetApplicationWindowBounds to largestOverlapScreen. It falls back to the primary screen, then
 * to the first screen.
 */
#include "app/hud/hud_geometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillora {

QSize hudPanelSize(std::optional<HudMode> mode, bool ratingDisabled) {
    // No mode and recording share the short 430×64 panel; every other mode is 560 wide, and the
    // rating row doubles its height from 95 to 190.
    if (!mode || *mode == HudMode::recording) return {430, 64};
    return {560, ratingDisabled ? 95 : 190};
}

QPoint hudDefaultTopCenter(const QRect& available) {
    return {available.x() + available.width() / 2, available.y() + 28};
}

QRect hudPanelFrame(QPoint topCenter, QSize size, const QRect& available) {
    // The anchor is the top centre, so left = x − width/2: centre 960 with width 430 gives left
    // 745.
    QRect frame(topCenter.x() - size.width() / 2, topCenter.y(), size.width(), size.height());
    const int availRight = available.x() + available.width();
    const int availBottom = available.y() + available.height();
    if (frame.x() < available.x()) frame.moveLeft(available.x());
    if (frame.x() + frame.width() > availRight) frame.moveLeft(availRight - frame.width());
    if (frame.y() + frame.height() > availBottom) frame.moveTop(availBottom - frame.height());
    // The top check comes last, so a panel taller than the area keeps its top edge visible. With
    // area y 0, height 100 and panel height 190 at top 28, the bottom check moves it to −90 and
    // this line moves it back to 0.
    if (frame.y() < available.y()) frame.moveTop(available.y());
    return frame;
}

int hudScreenForPoint(QPoint point, const std::vector<QRect>& screens, int fallback) {
    // Screens that overlap can both contain the point; the lowest index wins.
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].contains(point)) return int(i);
    return fallback;
}

std::optional<int> largestOverlapScreen(const std::vector<QRect>& windows, const std::vector<QRect>& screens) {
    for (const QRect& window : windows) {
        if (window.isEmpty()) continue;
        // best starts at 0, so a window that overlaps no screen leaves bestIndex at −1 and the
        // next window decides. The strict > below keeps the earlier screen on a tie.
        long long best = 0;
        int bestIndex = -1;
        for (size_t i = 0; i < screens.size(); ++i) {
            const QRect overlap = screens[i].intersected(window);
            // Multiplying in long long keeps a large width × height from overflowing int.
            const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
            if (area > best) {
                best = area;
                bestIndex = int(i);
            }
        }
        if (bestIndex >= 0) return bestIndex;
    }
    return std::nullopt;
}

std::vector<QRect> targetApplicationWindowBounds(const WindowInfo& target, const std::vector<WindowInfo>& windows) {
    std::vector<QRect> result;
    for (const auto& window : windows) {
        // A processId above zero selects every window of that process; otherwise only the window
        // with the target's own id matches.
        const bool ours = target.processId > 0 ? window.processId == target.processId : window.id == target.id;
        if (ours && window.normal && window.bounds)
            result.emplace_back(window.bounds->x, window.bounds->y, window.bounds->width, window.bounds->height);
    }
    return result;
}

std::optional<QRect> foregroundHUDScreen(WindowSystem& windows, const std::optional<WindowInfo>& target) {
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->geometry());
    if (target && !screens.empty()) {
        if (const auto index = largestOverlapScreen(targetApplicationWindowBounds(*target, windows.windows()), screens))
            return screens[size_t(*index)];
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->geometry();
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

} // namespace quillora
