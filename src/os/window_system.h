#pragma once

#include "os/session_availability.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Where a window shows on the desktop, in root-window pixels (origin at the top left), its frame included.
struct WindowBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const WindowBounds&) const = default;
};

// A top-level window and the application behind it.
struct WindowInfo {
    std::uint32_t id = 0;
    std::int32_t processId = 0; // 0 when the window does not say
    std::string title;          // _NET_WM_NAME, else WM_NAME; empty when none
    std::string applicationId;  // WM_CLASS class ("XTerm"), the application's identifier
    std::string instanceName;   // WM_CLASS instance ("xterm")
    std::string executablePath; // of the process, empty when unknown
    // A normal application window; false for docks, utilities, dialogs without a parent and the like.
    bool normal = true;
    // None while the window is not shown (unmapped, on another desktop) or its place cannot be read.
    std::optional<WindowBounds> bounds;

    bool operator==(const WindowInfo&) const = default;
};

// The session's windows through the window manager (EWMH).
class WindowSystem {
public:
    using ActiveWindowHandler = std::function<void(const std::optional<WindowInfo>&)>;
    virtual ~WindowSystem() = default;

    virtual SessionAvailability availability() = 0;
    // The window the window manager reports active; none when there is none or it cannot be read.
    virtual std::optional<WindowInfo> activeWindow() = 0;
    // The window manager's normal client windows, front-most first.
    virtual std::vector<WindowInfo> windows() = 0;
    // Asks the window manager to activate the window and waits at most `wait` for it; answers whether it is
    // active now.
    virtual bool activate(std::uint32_t window, std::chrono::milliseconds wait) = 0;
    // Keeps a window of ours on every desktop (a panel that must stay with the user when the desktop changes).
    virtual void showOnAllDesktops(std::uint32_t window) = 0;
    // Calls `handler` on the watcher's own thread whenever the active window changes; replaces an earlier handler.
    // `unwatch` returns once the handler is no longer running.
    virtual void watchActiveWindow(ActiveWindowHandler handler) = 0;
    virtual void unwatch() = 0;
};

} // namespace quillora
