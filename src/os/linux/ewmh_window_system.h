#pragma once

#include "os/window_system.h"

#include <memory>

namespace quillora::linux {

// The session's windows through the window manager's EWMH properties, over a connection of its own; changes of the
// active window are watched on a thread with a second connection. Stops the thread and closes the connections on
// destruction, also when the server has gone away.
class EwmhWindowSystem final : public WindowSystem {
public:
    // Throws QuilloraError when there is no X11 display.
    EwmhWindowSystem();
    ~EwmhWindowSystem() override;

    SessionAvailability availability() override;
    std::optional<WindowInfo> activeWindow() override;
    std::vector<WindowInfo> windows() override;
    bool activate(std::uint32_t window, std::chrono::milliseconds wait) override;
    void showOnAllDesktops(std::uint32_t window) override;
    void watchActiveWindow(ActiveWindowHandler handler) override;
    // Must not be called from the handler.
    void unwatch() override;

    // One window's details; none when the window is gone.
    std::optional<WindowInfo> describeWindow(std::uint32_t window);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillora::linux
