#pragma once

#include <QPointer>
#include <QWidget>

class QDialog;

namespace quillora {

// Whether the application is in the foreground mode (while one of its windows or alerts is in front) or runs in
// the background as a tray application. X11 has no per-application dock presence to switch, so on Linux the mode
// is bookkeeping that the presentation functions keep in pairs; the window-level effects (stacking, activation,
// transient parents) are real.
enum class ActivationPolicy { Regular, Accessory };

ActivationPolicy activationPolicy();
void setActivationPolicy(ActivationPolicy policy);

// Whether a window can take keyboard focus (not a popup, tooltip or focus-refusing window).
bool canBecomeKey(const QWidget* window);

// Runs `alert` modally with the application in front, above the window that was active, and restores the previous
// state afterwards. Returns the dialog's result.
int runForegroundAlert(QDialog& alert);

// Back to the background mode when no modal window is open and no visible, titled, focusable window is left.
void restoreAccessoryActivationIfNoForegroundWindows();

// Presents one window in front (made key) and, when its owner finishes it, gives the focus back to the window that
// was active before or returns the application to the background.
class ForegroundWindowPresentation {
public:
    explicit ForegroundWindowPresentation(QWidget* window);
    void finish();
    bool isFinished() const { return finished_; }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> previousKeyWindow_;
    bool finished_ = false;
};

} // namespace quillora
