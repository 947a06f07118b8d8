/*
 * Runs one guided permission request at a time. authorize remembers the window to return to, opens
 * the pane's settings through the navigator, and marks this as the process-wide active controller.
 * It then shows the floating panel and starts the tracker on the settings program's windows.
 * Tracker reports are queued back to fly in or snap the panel beside the settings window, to note
 * whether the settings are in front, and to close the panel when the window is gone. closePanel
 * undoes tracking, the panel and the active mark, and can reactivate the earlier window.
 */
#include "permissions/window/permission_flow_controller.h"

#include "permissions/application_card.h"
#include "permissions/permission_status_registry.h"
#include "permissions/window/floating_drop_panel.h"
#include "permissions/window/permission_flow_panel_view.h"
#include "permissions/window/settings_window_tracker.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace quillora {

namespace {

// A function-local static behind a QPointer, so a destroyed controller reads back as null rather
// than as a stale pointer.
QPointer<PermissionFlowController>& activeSlot() {
    static QPointer<PermissionFlowController> active;
    return active;
}

} // namespace

PermissionFlowController* PermissionFlowController::activeController() {
    return activeSlot().data();
}

PermissionFlowController::PermissionFlowController(PermissionFlowConfiguration configuration, WindowSystem& windows,
                                                   SettingsNavigator& navigator, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), windows_(windows), navigator_(navigator),
      tracker_(new SettingsWindowTracker(windows, this)) {
    // The card list starts from the configured required entries, without duplicates.
    droppedApps_ = uniqueApplicationEntries(configuration_.requiredAppURLs);
    localeIdentifier_ = configuration_.localeIdentifier;
    // Tracker reports run after the current step; by then this controller may have no panel, or be gone.
    const QPointer<PermissionFlowController> self(this);
    tracker_->onFrameChange = [self](const WindowBounds& frame) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, frame] {
                if (!self || !self->panel_)
                    return;
                // A pending source frame means the panel has not flown in yet. The first frame
                // report presents it from that source and consumes it; later reports only snap.
                if (self->pendingLaunchSourceFrame_) {
                    const auto source = *self->pendingLaunchSourceFrame_;
                    self->pendingLaunchSourceFrame_.reset();
                    self->panel_->present(source, frame);
                } else {
                    self->panel_->snap(frame);
                }
            },
            Qt::QueuedConnection);
    };
    tracker_->onTrackingEnded = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->closePanel(false);
            },
            Qt::QueuedConnection);
    };
    // This callback is called directly from the tracker's refresh, not queued, so the front-most
    // check runs on every tick.
    tracker_->onRefresh = [this](const std::vector<WindowInfo>& windows) { updateSettingsFrontmost(windows); };
}

PermissionFlowController::~PermissionFlowController() {
    // Tracking stops first so no further refresh calls back into this controller while its panel
    // is destroyed.
    tracker_->stopTracking();
    panel_.reset();
}

FloatingDropPanel* PermissionFlowController::panel() const {
    return panel_.get();
}

void PermissionFlowController::authorize(PermissionFlowPane pane,
                                         const std::vector<std::filesystem::path>& suggestedAppURLs,
                                         std::optional<PanelRect> sourceFrameInScreen) {
    // Only one controller guides at a time. Another active one closes its panel without returning
    // to its own previous window.
    if (auto* other = activeController(); other && other != this)
        other->closePanel(false);
    // This must run before currentSettings_ is replaced, because it compares the active window
    // with the previous request's settings program.
    rememberPreviousActiveWindow();
    currentPane_ = pane;
    currentSettings_ = navigator_.settingsApplication(pane);
    pendingLaunchSourceFrame_ = sourceFrameInScreen;
    mergeDroppedApps(suggestedAppURLs);
    navigator_.showSettings(pane, windows_);
    activeSlot() = this;
    emit changed();
    showPanel();
    // With no settings program there is nothing to follow, so any earlier tracking stops and the
    // panel stays where showPanel placed it.
    if (currentSettings_)
        tracker_->startTracking([application = *currentSettings_](const WindowInfo& w) { return application.owns(w); });
    else
        tracker_->stopTracking();
}

void PermissionFlowController::showPanel() {
    // The panel is created lazily and reused by later requests until closePanel destroys it.
    if (!panel_)
        panel_ = std::make_unique<FloatingDropPanel>(*this);
    panel_->content().refresh();
    const auto frame = tracker_->currentFrame();
    // There are four cases. No frame and no source centres the panel. A source alone shows it at
    // the source. A frame alone snaps it. Both present a fly-in and consume the source.
    if (!frame && !pendingLaunchSourceFrame_) {
        panel_->showCentred();
    } else if (!frame) {
        panel_->showAt(*pendingLaunchSourceFrame_);
    } else if (!pendingLaunchSourceFrame_) {
        panel_->snap(*frame);
    } else {
        panel_->present(*pendingLaunchSourceFrame_, *frame);
        pendingLaunchSourceFrame_.reset();
    }
    windows_.showOnAllDesktops(static_cast<std::uint32_t>(panel_->winId()));
}

void PermissionFlowController::closePanel(bool returnToPreviousApp) {
    tracker_->stopTracking();
    if (panel_) {
        panel_->close();
        panel_.reset();
    }
    pendingLaunchSourceFrame_.reset();
    // The active mark is cleared only if it still points here, so closing a controller that has
    // been replaced leaves the newer one marked.
    if (activeSlot() == this)
        activeSlot() = nullptr;
    if (returnToPreviousApp)
        reactivatePreviousActiveWindow();
}

void PermissionFlowController::setLocaleIdentifier(const std::optional<std::string>& localeIdentifier) {
    // An equal value returns early, so changed is not emitted and the panel is not relocalized for
    // nothing.
    if (localeIdentifier == localeIdentifier_)
        return;
    localeIdentifier_ = localeIdentifier;
    emit changed();
    if (panel_)
        panel_->updateLocaleIdentifier(localeIdentifier_);
}

void PermissionFlowController::registerDroppedApp(const std::filesystem::path& app) {
    // Non-application entries are ignored, and the comparison uses the normalized path, so
    // a/./b.desktop and a/b.desktop count once.
    if (!isApplicationEntry(app))
        return;
    const auto normal = app.lexically_normal();
    if (std::find(droppedApps_.begin(), droppedApps_.end(), normal) != droppedApps_.end())
        return;
    droppedApps_.push_back(normal);
    emit changed();
    // onDrop fires only for an entry that was actually added, after changed.
    if (onDrop)
        onDrop(normal);
}

void PermissionFlowController::mergeDroppedApps(const std::vector<std::filesystem::path>& apps) {
    for (const auto& app : uniqueApplicationEntries(apps))
        registerDroppedApp(app);
}

void PermissionFlowController::resetDroppedApps() {
    // This drops everything added by drops or suggestions and returns to the required entries
    // alone.
    droppedApps_ = uniqueApplicationEntries(configuration_.requiredAppURLs);
    emit changed();
}

std::optional<std::filesystem::path> PermissionFlowController::preferredAppURL() const {
    // The first entry in the list wins. The program's own entry is used only when the list is
    // empty and that entry is an application entry.
    if (!droppedApps_.empty())
        return droppedApps_.front();
    if (ownApplicationEntry && isApplicationEntry(*ownApplicationEntry))
        return ownApplicationEntry->lexically_normal();
    return std::nullopt;
}

PermissionStatus PermissionFlowController::currentStatus() const {
    if (!currentPane_)
        return {};
    return PermissionStatusRegistry::provider(*currentPane_)->status();
}

bool PermissionFlowController::currentPaneHasSettings() const {
    return currentSettings_.has_value();
}

void PermissionFlowController::reopenSettings() {
    if (!currentPane_)
        return;
    navigator_.showSettings(*currentPane_, windows_);
    if (panel_)
        panel_->raise();
}

void PermissionFlowController::activateSettings() {
    if (currentPane_)
        navigator_.activate(*currentPane_, windows_);
    if (panel_)
        panel_->raise();
}

void PermissionFlowController::rememberPreviousActiveWindow() {
    const auto active = windows_.activeWindow();
    // With no active window nothing is remembered, so a later close reactivates nothing.
    if (!active) {
        previousWindow_.reset();
        previousApplicationId_.clear();
        return;
    }
    // A repeated request while the settings are in front keeps the window from before.
    if (currentSettings_ && currentSettings_->owns(*active))
        return;
    previousWindow_ = active->id;
    previousApplicationId_ = active->applicationId;
}

void PermissionFlowController::reactivatePreviousActiveWindow() {
    const auto windows = windows_.windows();
    const auto wait = std::chrono::milliseconds(0);
    // The exact earlier window is reactivated if it still exists. Otherwise the first window of
    // the same application is used, and if there is none, nothing happens. Both memories are
    // cleared either way, so they serve one return only.
    if (previousWindow_ &&
        std::any_of(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.id == *previousWindow_; })) {
        windows_.activate(*previousWindow_, wait);
    } else if (!previousApplicationId_.empty()) {
        const auto same = std::find_if(windows.begin(), windows.end(),
                                       [&](const WindowInfo& w) { return w.applicationId == previousApplicationId_; });
        if (same != windows.end())
            windows_.activate(same->id, wait);
    }
    previousWindow_.reset();
    previousApplicationId_.clear();
}

// The window list is ignored; the front-most window is read from the window system again.
void PermissionFlowController::updateSettingsFrontmost(const std::vector<WindowInfo>&) {
    bool frontmost = false;
    if (currentSettings_)
        if (const auto active = windows_.activeWindow())
            frontmost = currentSettings_->owns(*active);
    // Only a change emits and refreshes the panel, so the tracker's 30 ticks a second do not
    // rebuild the content each time.
    if (frontmost == isSettingsFrontmost_)
        return;
    isSettingsFrontmost_ = frontmost;
    emit changed();
    if (panel_)
        panel_->content().refresh();
}

} // namespace quillora
