#pragma once

#include "os/window_system.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillora {

class QuilloraLogger;

// A snapshot of the application that receives dictated text, for logs and the run archive.
struct ForegroundTargetDiagnostics {
    std::string processName;
    std::string localizedName;
    std::string bundleIdentifier;
    std::string executablePath;
    std::int64_t processIdentifier = 0;
    std::string windowTitle;

    nlohmann::json json() const;
    bool operator==(const ForegroundTargetDiagnostics&) const = default;
};

// On this desktop an application is known by its window: WM_CLASS class is its name, WM_CLASS instance its
// identifier, a window that is not a normal application window stands for an accessory application.
bool isTransientForegroundHelperApplication(const std::string& processName,
                                            const std::optional<std::string>& bundleIdentifier, bool regularPolicy,
                                            const std::string& windowTitle, std::int64_t processIdentifier,
                                            std::int64_t currentProcessIdentifier);
// The executable's file name, else the application's name, else its identifier.
std::string frontmostProcessName(const WindowInfo& application);
std::string frontmostWindowTitle(const WindowInfo& application);
bool isWordEditorApplication(const std::string& name, const std::string& bundleIdentifier);
bool isPasteSensitiveTerminalApplication(const std::string& name, const std::string& bundleIdentifier);

// Remembers the last ordinary application the user activated and the one in front when a recording started, and
// answers which should receive the text, so a clipboard manager or Quillora's own windows never do.
class ForegroundTargetTracker {
public:
    explicit ForegroundTargetTracker(WindowSystem& windows, std::int64_t currentProcessIdentifier);
    ~ForegroundTargetTracker();

    // Watches activations; the current front window is the first candidate.
    void startObserving();
    void stopObserving();
    // At recording start: the front application, unless it is a helper, becomes the recording's target.
    void captureRecordingTarget();
    std::optional<WindowInfo> resolveTargetApplication();
    // When a helper has the front, brings the target back and waits up to 50 ms for it.
    void restoreFocusBeforePasteIfNeeded(QuilloraLogger* logger);
    ForegroundTargetDiagnostics captureDiagnostics();

    // Looks the target up afresh and holds it for the calling thread until the returned token is dropped: there,
    // the target is not looked up again. A delivery holds the target it names in its log lines, so what it does
    // goes by that same window and the look-up is not repeated before the text goes out. Holds nest.
    struct HeldDiagnostics {
        ForegroundTargetDiagnostics diagnostics;
        std::shared_ptr<const void> hold;
    };
    HeldDiagnostics captureAndHoldTarget();

    bool isTransientHelper(const WindowInfo& application) const;

private:
    struct Held {
        std::uint64_t serial = 0;
        std::thread::id thread;
        std::optional<WindowInfo> target;
    };

    void recordCandidateApplication(const std::optional<WindowInfo>& application);
    bool alive(const WindowInfo& application);
    std::optional<WindowInfo> lookUpTarget();
    std::optional<std::optional<WindowInfo>> heldForThisThread();

    WindowSystem& windows_;
    std::int64_t currentProcessIdentifier_;
    std::mutex mutex_;
    std::optional<WindowInfo> lastValidApplication_;
    std::optional<WindowInfo> recordingTargetApplication_;
    bool observing_ = false;
    std::vector<Held> held_;
    std::uint64_t nextHoldSerial_ = 0;
};

} // namespace quillora
