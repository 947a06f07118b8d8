#pragma once

#include "os/window_system.h"
#include "permissions/settings_window_tracking.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace quillora {

// Follows the settings program's window through the window manager's list at 30 refreshes a second and reports
// its frame and its end. Main thread only. Destroying it stops tracking: its timer is its own child, so no tick
// ever reaches a tracker that is gone.
class SettingsWindowTracker final : public QObject {
    Q_OBJECT
public:
    explicit SettingsWindowTracker(WindowSystem& windows, QObject* parent = nullptr);
    ~SettingsWindowTracker() override;

    std::function<void(const WindowBounds&)> onFrameChange;
    std::function<void()> onTrackingEnded;
    // After each refresh, with the window list it read (the controller reads the front-most window from it).
    std::function<void(const std::vector<WindowInfo>&)> onRefresh;

    void startTracking(SettingsWindowTracking::Matcher matcher);
    void stopTracking();
    bool isTracking() const { return tracking_.isTracking(); }
    std::optional<WindowBounds> currentFrame() const { return tracking_.currentFrame(); }

    // One refresh, as a timer tick runs it.
    void refresh();

private:
    WindowSystem& windows_;
    SettingsWindowTracking tracking_;
    QTimer timer_;
};

} // namespace quillora
