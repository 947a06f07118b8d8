#pragma once

#include "os/window_system.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quillora {

// The settings window tracker's rules without a timer or a display: each refresh gets the window list, front to
// back, and says whether the followed window's frame changed and whether tracking ended. Coordinates are root
// window pixels, origin at the top left.
class SettingsWindowTracking {
public:
    static constexpr int kMissingAppThreshold = 12;

    // Which windows belong to the settings application.
    using Matcher = std::function<bool(const WindowInfo&)>;

    struct Refresh {
        std::optional<WindowBounds> frameChanged;
        bool ended = false;
    };

    // Begins from the searching state: tracking waits without limit until a matching window first shows.
    void start(Matcher matcher);
    // Idle; no report.
    void stop();
    bool isTracking() const { return tracking_; }
    const std::optional<WindowBounds>& currentFrame() const { return currentFrame_; }

    Refresh refresh(const std::vector<WindowInfo>& windows);

    // The frame of the largest shown window of the application that is wider than 320 and taller than 240;
    // on equal areas the front-most; none when no window qualifies.
    static std::optional<WindowBounds> settingsFrame(const std::vector<WindowInfo>& windows, const Matcher& matcher);

private:
    bool tracking_ = false;
    Matcher matcher_;
    std::optional<WindowBounds> currentFrame_;
    bool hasActiveTrackingTarget_ = false;
    int missingAppPollCount_ = 0;
};

} // namespace quillora
