/*
 * Holds the activation mode in a file-level variable and switches it to the foreground around
 * alerts and presented windows. runForegroundAlert and ForegroundWindowPresentation both note the
 * active window, enter the foreground and keep their window on top. Afterwards they hand
 * activation back to that window, or return to the background when no titled, focusable window is
 * left visible.
 */
#include "ui/window_presentation.h"

#include "ui/window_frames.h"

#include <QApplication>
#include <QDialog>

namespace quillora {

namespace {

// Starts in the background mode; only setActivationPolicy changes it.
ActivationPolicy gPolicy = ActivationPolicy::Accessory;

void enterForeground() {
    if (gPolicy != ActivationPolicy::Regular) setActivationPolicy(ActivationPolicy::Regular);
}

QWidget* currentKeyWindow() { return QApplication::activeWindow(); }

// Alerts and presented windows sit above ordinary windows, as modal panels do.
void raiseToModalLevel(QWidget* window) {
    if (window->windowFlags() & Qt::WindowStaysOnTopHint) return;
    const bool wasVisible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // A window that was hidden stays hidden until it is presented.
    if (wasVisible) window->show(); // changing flags hides a shown window
}

} // namespace

ActivationPolicy activationPolicy() { return gPolicy; }

void setActivationPolicy(ActivationPolicy policy) { gPolicy = policy; }

bool canBecomeKey(const QWidget* window) {
    if (!window || !window->isEnabled()) return false;
    if (window->windowFlags() & Qt::WindowDoesNotAcceptFocus) return false;
    const Qt::WindowType type = window->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

int runForegroundAlert(QDialog& alert) {
    const ActivationPolicy previous = gPolicy;
    // The QPointer clears itself if that window is destroyed while the alert runs, so the checks
    // after exec never reach a deleted widget.
    QPointer<QWidget> parent = currentKeyWindow();
    if (parent == &alert) parent = nullptr;
    enterForeground();

    if (parent) {
        // A transient child of the active window: stacked above it and centred on it by the window manager.
        alert.setParent(parent, alert.windowFlags() | Qt::Dialog);
    }
    raiseToModalLevel(&alert);
    const int response = alert.exec();

    if (parent) {
        // Detaches the alert so it no longer stays a child of the window it was stacked on.
        alert.setParent(nullptr, alert.windowFlags());
        if (parent->isVisible() && canBecomeKey(parent)) {
            presentWindowInForeground(parent, true);
            return response;
        }
    }
    // An alert started from the background returns to that mode directly. One started in the
    // foreground leaves it only when no other window remains in front.
    if (previous != ActivationPolicy::Regular) setActivationPolicy(previous);
    else restoreAccessoryActivationIfNoForegroundWindows();
    return response;
}

void restoreAccessoryActivationIfNoForegroundWindows() {
    const bool hasModal = QApplication::activeModalWidget() != nullptr;
    bool inFront = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !window->isMinimized() && canBecomeKey(window) &&
            !window->windowTitle().trimmed().isEmpty()) {
            inFront = true;
            break;
        }
    }
    if (!hasModal && !inFront && gPolicy != ActivationPolicy::Accessory)
        setActivationPolicy(ActivationPolicy::Accessory);
}

ForegroundWindowPresentation::ForegroundWindowPresentation(QWidget* window)
    : window_(window), previousKeyWindow_(currentKeyWindow()) {
    enterForeground();
    if (!window) return;
    raiseToModalLevel(window);
    presentWindowInForeground(window, true);
}

void ForegroundWindowPresentation::finish() {
    // Only the first call acts; later calls return at once.
    if (finished_) return;
    finished_ = true;
    QWidget* previous = previousKeyWindow_;
    if (previous && previous != window_ && previous->isVisible() && canBecomeKey(previous)) {
        presentWindowInForeground(previous, true);
        return;
    }
    restoreAccessoryActivationIfNoForegroundWindows();
}

} // namespace quillora
