#pragma once

#include "support/spawned_process.h"
#include "support/x_session.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::test {

// A desktop of the test's own: an X session without a window manager and a trayer system tray at the top right.
// DISPLAY points at it for this process and its children until the desktop ends; everything started stops.
class TrayDesktop {
public:
    TrayDesktop(); // throws std::runtime_error, saying why, when Xvfb or trayer does not come up
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    const std::string& display() const { return session_->display(); }
    const std::filesystem::path& folder() const { return session_->folder(); }
    const XSession& session() const { return *session_; }
    // The tray host's window and its geometry on the root window.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry trayGeometry() const;
    // True once the tray has grown to hold an icon (it starts 2 pixels wide and requests room per icon).
    bool holdsIcon() const { return trayGeometry().width >= 16; }
    // A PNG of the screen (window 0) or of one window, as a user sees it.
    void saveScreenshot(const std::filesystem::path& file, std::uint32_t window = 0) const {
        session_->saveScreenshot(file, window);
    }

private:
    std::unique_ptr<XSession> session_;
    std::unique_ptr<SpawnedProcess> tray_;
};

// The one desktop of a test program, started on first use and stopped when the program ends.
TrayDesktop& sharedTrayDesktop();

// A child process started without a shell, in a process group of its own, with extra "NAME=value" variables;
// standard output and error go to `outputFile` when given. It gets SIGTERM when the test program dies.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
                   const std::filesystem::path& outputFile = {});
// Waits at most `timeout` for the child to end; its exit status, or -1 while it still runs.
int waitForExit(pid_t pid, std::chrono::milliseconds timeout);
void stopProcess(pid_t pid);
// Runs a program to its end and returns its standard output.
std::string runAndRead(const std::vector<std::string>& argv);

} // namespace quillora::test
