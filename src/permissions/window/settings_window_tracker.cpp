/*
 * Polls the window system on a 33 ms precise timer while tracking is on, hands each window list to
 * SettingsWindowTracking, and forwards the result through three callbacks. onRefresh runs every
 * time, onFrameChange when the frame moved, and onTrackingEnded when tracking ended. startTracking
 * clears any earlier run and refreshes at once instead of waiting for the first tick.
 */
#include "permissions/window/settings_window_tracker.h"

namespace quillora {

SettingsWindowTracker::SettingsWindowTracker(WindowSystem& windows, QObject* parent)
    : QObject(parent), windows_(windows), timer_(this) {
    timer_.setInterval(33);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SettingsWindowTracker::refresh);
}

SettingsWindowTracker::~SettingsWindowTracker() {
    stopTracking();
}

void SettingsWindowTracker::startTracking(SettingsWindowTracking::Matcher matcher) {
    stopTracking();
    tracking_.start(std::move(matcher));
    timer_.start();
    refresh();
}

void SettingsWindowTracker::stopTracking() {
    timer_.stop();
    tracking_.stop();
}

void SettingsWindowTracker::refresh() {
    if (!tracking_.isTracking())
        return;
    const auto windows = windows_.windows();
    const auto result = tracking_.refresh(windows);
    // The timer stops before the callbacks run, so a callback that starts tracking again is not
    // undone afterwards.
    if (result.ended)
        timer_.stop();
    if (onRefresh)
        onRefresh(windows);
    if (result.frameChanged && onFrameChange)
        onFrameChange(*result.frameChanged);
    if (result.ended && onTrackingEnded)
        onTrackingEnded();
}

} // namespace quillora
