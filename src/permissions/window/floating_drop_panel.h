#pragma once

#include "os/window_system.h"
#include "permissions/permission_panel_geometry.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

namespace quillora {

class PermissionFlowController;
class PermissionFlowPanelView;

// The floating guidance panel beside the settings window: a frameless tool window above others that never takes
// the focus. A click on it raises the settings window and keeps the panel in front of it.
class FloatingDropPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 420;

    explicit FloatingDropPanel(PermissionFlowController& controller);
    ~FloatingDropPanel() override;

    // Waits at the launch source until a settings frame is known.
    void showAt(const PanelRect& source);
    // Flies from the source (placed at once when it is empty) to its place beside the settings window.
    void present(const PanelRect& source, const WindowBounds& settings);
    // To its place beside the settings window at once, or, while flying, a new destination for the flight.
    void snap(const WindowBounds& settings);
    // Centred on the screen, for a guidance without a settings window yet.
    void showCentred();
    void updateLocaleIdentifier(const std::optional<std::string>& localeIdentifier);

    PanelRect targetFrame(const WindowBounds& settings) const;
    double fittedHeight(double width) const;
    bool isAnimatingLaunch() const { return animating_; }
    PermissionFlowPanelView& content() { return *content_; }
    // Content changed (texts, buttons): the height follows at the current width.
    void refit();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stepLaunch();
    void stopLaunch();
    void place(const PanelRect& frame);

    QPointer<PermissionFlowController> controller_;
    PermissionFlowPanelView* content_ = nullptr;
    QTimer launchTimer_;
    QElapsedTimer launchClock_;
    PanelRect launchFrom_;
    PanelRect launchTo_;
    bool animating_ = false;
    std::optional<std::string> localeIdentifier_;
};

} // namespace quillora
