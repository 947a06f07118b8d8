/*
 * Follows the settings application's windows across refreshes. start installs the matcher, and
 * each refresh reports a new frame of the largest qualifying window. Once the application has been
 * seen, tracking ends after kMissingAppThreshold consecutive refreshes without it. stop resets all
 * state, and start calls it first so a new session never inherits counts or frames.
 */
#include "permissions/settings_window_tracking.h"

#include <algorithm>

namespace quillora {

void SettingsWindowTracking::start(Matcher matcher) {
    stop();
    matcher_ = std::move(matcher);
    tracking_ = true;
}

void SettingsWindowTracking::stop() {
    tracking_ = false;
    currentFrame_.reset();
    hasActiveTrackingTarget_ = false;
    missingAppPollCount_ = 0;
}

std::optional<WindowBounds> SettingsWindowTracking::settingsFrame(const std::vector<WindowInfo>& windows,
                                                                  const Matcher& matcher) {
    std::optional<WindowBounds> best;
    std::int64_t bestArea = -1;
    for (const auto& window : windows) {
        if (!matcher || !matcher(window) || !window.bounds)
            continue;
        const auto& b = *window.bounds;
        // A window exactly 320 wide or 240 tall is skipped as well.
        if (b.width <= 320 || b.height <= 240)
            continue;
        // Widened to 64 bits so a large width times height cannot overflow int.
        const auto area = static_cast<std::int64_t>(b.width) * b.height;
        // Strict comparison keeps the earlier, front-most window when areas tie.
        if (area > bestArea) {
            best = b;
            bestArea = area;
        }
    }
    return best;
}

SettingsWindowTracking::Refresh SettingsWindowTracking::refresh(const std::vector<WindowInfo>& windows) {
    Refresh result;
    if (!tracking_)
        return result;
    const bool appRunning =
        matcher_ && std::any_of(windows.begin(), windows.end(), [&](const WindowInfo& w) { return matcher_(w); });
    if (!appRunning) {
        // Still searching: no window has shown yet, so misses are not counted.
        if (!hasActiveTrackingTarget_ && !currentFrame_)
            return result;
        // Example: with a threshold of 12, the twelfth consecutive miss ends tracking, while
        // eleven misses followed by a sighting reset the count to zero.
        if (++missingAppPollCount_ < kMissingAppThreshold)
            return result;
        stop();
        result.ended = true;
        return result;
    }
    hasActiveTrackingTarget_ = true;
    missingAppPollCount_ = 0;
    const auto frame = settingsFrame(windows, matcher_);
    // Reported only on a change; when no window qualifies, the last frame is kept and nothing is
    // reported.
    if (frame && (!currentFrame_ || *currentFrame_ != *frame)) {
        currentFrame_ = frame;
        result.frameChanged = frame;
    }
    return result;
}

} // namespace quillora
