#pragma once

#include "support/spawned_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::test {

// An X session of the test's own: Xvfb on a display it picks itself (-displayfd), optionally openbox as an EWMH
// window manager, and DISPLAY pointing at it for this process and the clients it starts. The previous DISPLAY
// (and WAYLAND_DISPLAY, which is cleared) comes back when the session ends; everything started is stopped.
class XSession {
public:
    enum class WindowManager { None, Openbox };

    // Throws std::runtime_error with the reason when the server or window manager does not come up.
    explicit XSession(WindowManager windowManager = WindowManager::Openbox);
    // `serverArguments` go to Xvfb after the defaults, so "-extension", "XTEST" takes an extension away.
    // `ServerReset::whenLastClientLeaves` keeps the server's own default (a desktop session's server never resets).
    enum class ServerReset { never, whenLastClientLeaves };
    XSession(WindowManager windowManager, const std::vector<std::string>& serverArguments,
             ServerReset reset = ServerReset::never);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    // The process id of the X server.
    pid_t serverPid() const { return serverPid_; }
    // A folder for the session's files (client logs, screenshots of the test).
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Starts an X client (xterm, xclip, ...) on this display; it is stopped when the returned object or the
    // session ends.
    std::unique_ptr<SpawnedProcess> startClient(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& extraEnvironment = {});

    // Waits for a mapped top-level window whose WM_CLASS instance or class, or title, equals `name`; returns its id.
    // The time-out only ends a hang: a client starting on a loaded machine (CI with 2 cores) can take many seconds.
    std::optional<std::uint32_t> waitForWindow(std::string_view name,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The window the window manager reports as active (_NET_ACTIVE_WINDOW), 0 when none.
    std::uint32_t activeWindow() const;
    // Asks the window manager to activate `window` (a client message, as a pager would) and waits until it is.
    bool activate(std::uint32_t window, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Where a window stands on the screen with its window manager's frame around it (_NET_FRAME_EXTENTS, none
    // before the manager framed it or without a manager); none when there is no such window.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Rect> framedGeometry(std::uint32_t window) const;

    // Saves a PNG of the root window (window 0) or of one window, as it is on screen.
    void saveScreenshot(const std::filesystem::path& file, std::uint32_t window = 0) const;

    // Ends the window manager while the server stays.
    void stopWindowManager();

    // For a failure message: the state and last output of the server and the window manager, and the windows on
    // the screen (title or class, mapped or not, framed or not).
    std::string describe() const;

private:
    TempDir dir_;
    std::string display_;
    std::unique_ptr<SpawnedProcess> server_;
    pid_t serverPid_ = -1;
    std::unique_ptr<SpawnedProcess> windowManager_;
    std::optional<std::string> previousDisplay_;
    std::optional<std::string> previousWayland_;
};

// Writes 8-bit RGB pixels (row-major, 3 bytes a pixel) as a PNG file.
void writePng(const std::filesystem::path& file, int width, int height, const std::vector<std::uint8_t>& rgb);

} // namespace quillora::test
