/*
 * Decides which application a paste or keystroke is aimed at when the window in front may be a
 * short-lived helper. Helpers are recognised by process id, fixed identifier and process-name
 * lists and untitled non-normal windows; other active windows, seen through the active-window
 * watch or a direct query, become the last valid application. captureRecordingTarget fixes a
 * recording target, and lookUpTarget falls back to it and then to the last valid application while
 * they are alive. captureAndHoldTarget pins a lookup to the calling thread until its hold is
 * released, and resolveTargetApplication honours such holds first. One mutex guards the remembered
 * targets, the holds and the observing flag.
 */
#include "output/foreground_target_tracker.h"

#include "config/quillora_logger.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>

namespace quillora {
namespace {

// Compared after trimming and lowercasing, so entries must be written in lowercase.
constexpr std::array kHelperBundles{
    "com.kestrel42.quillora", "com.kestrel42.quillora.dev", "com.logi.pluginservice",      "com.logi.cp-dev-mgr",
    "com.clipy-app.clipy",    "com.mirabox.streamdock",     "at.obdev.littlesnitch.agent", "com.apple.dt.devices"};
// Matched exactly against the trimmed, lowercased process name, inner spaces included.
constexpr std::array kHelperProcesses{"quillora", "quillora dev", "logipluginservice",   "logioptionsplus_agent",
                                      "clipy",    "streamdock",   "little snitch agent", "devicehub"};

// Trims, then lowercases ASCII letters only.
std::string normalized(std::string_view text) {
    return toLowerAscii(trimmed(text));
}

// Exact string equality with any entry; no prefix or substring matching.
template <std::size_t N> bool listed(const std::array<const char*, N>& list, const std::string& value) {
    return std::any_of(list.begin(), list.end(), [&](const char* entry) { return value == entry; });
}

} // namespace

nlohmann::json ForegroundTargetDiagnostics::json() const {
    return {{"processName", processName},
            {"localizedName", localizedName},
            {"bundleIdentifier", bundleIdentifier},
            {"executablePath", executablePath},
            {"processIdentifier", processIdentifier},
            {"windowTitle", windowTitle}};
}

// Checks run in order and the first hit wins: our own process (a zero id never matches), a listed
// or prefixed identifier, one identifier when its window is untitled, a listed process name, and
// finally any non-regular window with a blank title. Example: a non-normal window titled "  "
// counts as a helper; the same window titled "Menu" does not.
bool isTransientForegroundHelperApplication(const std::string& processName,
                                            const std::optional<std::string>& bundleIdentifier, bool regularPolicy,
                                            const std::string& windowTitle, std::int64_t processIdentifier,
                                            std::int64_t currentProcessIdentifier) {
    if (processIdentifier != 0 && processIdentifier == currentProcessIdentifier)
        return true;
    const auto bundle = normalized(bundleIdentifier.value_or(""));
    // Besides exact matches, any identifier starting with the listed prefix counts.
    if (!bundle.empty() && (listed(kHelperBundles, bundle) || startsWith(bundle, "com.clipy-app.clipy")))
        return true;
    const bool untitled = trimmed(windowTitle).empty();
    if (bundle == "com.logi.optionsplus" && untitled)
        return true;
    const auto process = normalized(processName);
    if (!process.empty() && listed(kHelperProcesses, process))
        return true;
    return !regularPolicy && untitled;
}

// Prefers the executable's file stem, then the WM_CLASS class, then the instance: "/usr/bin/xterm"
// gives "xterm"; with no path, applicationId "XTerm" is used.
std::string frontmostProcessName(const WindowInfo& application) {
    if (!application.executablePath.empty()) {
        const auto stem = std::filesystem::path(application.executablePath).stem().string();
        if (!stem.empty())
            return stem;
    }
    if (!application.applicationId.empty())
        return application.applicationId;
    return application.instanceName;
}

std::string frontmostWindowTitle(const WindowInfo& application) {
    return application.title;
}

// Exact matches after ASCII lowercasing; no trimming, so surrounding spaces defeat the match.
bool isWordEditorApplication(const std::string& name, const std::string& bundleIdentifier) {
    const auto bundle = toLowerAscii(bundleIdentifier);
    const auto lowerName = toLowerAscii(name);
    return bundle == "com.microsoft.word" || bundle == "com.microsoft.outlook" || lowerName == "microsoft word" ||
           lowerName == "microsoft outlook" || lowerName == "word" || lowerName == "outlook";
}

// True for an exact listed identifier (either list) or WM_CLASS name, or when either string
// contains one of the fixed words; "gnome-terminal" matches both ways, "Konsole" only through the
// list.
bool isPasteSensitiveTerminalApplication(const std::string& name, const std::string& bundleIdentifier) {
    static constexpr std::array kBundles{"com.mitchellh.ghostty", "com.apple.terminal",     "com.googlecode.iterm2",
                                         "dev.warp.warp-stable",  "com.github.wez.wezterm", "net.kovidgoyal.kitty",
                                         "org.alacritty"};
    // The terminals of this desktop by their WM_CLASS.
    static constexpr std::array kLinuxTerminals{"xterm",
                                                "uxterm",
                                                "konsole",
                                                "gnome-terminal",
                                                "gnome-terminal-server",
                                                "xfce4-terminal",
                                                "tilix",
                                                "terminator",
                                                "urxvt",
                                                "rxvt",
                                                "st",
                                                "st-256color",
                                                "foot",
                                                "kitty",
                                                "alacritty",
                                                "wezterm",
                                                "org.wezfurlong.wezterm",
                                                "ghostty"};
    const auto bundle = toLowerAscii(bundleIdentifier);
    const auto lowerName = toLowerAscii(name);
    if (listed(kBundles, bundle) || listed(kLinuxTerminals, bundle) || listed(kLinuxTerminals, lowerName))
        return true;
    // The substring fallback catches any name or identifier containing, for example, "terminal".
    for (const char* word : {"ghostty", "terminal", "iterm", "warp", "wezterm", "kitty", "alacritty"})
        if (contains(lowerName, word) || contains(bundle, word))
            return true;
    return false;
}

// The current process id lets our own windows count as helpers.
ForegroundTargetTracker::ForegroundTargetTracker(WindowSystem& windows, std::int64_t currentProcessIdentifier)
    : windows_(windows), currentProcessIdentifier_(currentProcessIdentifier) {}

ForegroundTargetTracker::~ForegroundTargetTracker() {
    // Stops the watch, and unwatch returns only once the handler, which captures this, is no
    // longer running.
    stopObserving();
}

bool ForegroundTargetTracker::isTransientHelper(const WindowInfo& application) const {
    // The window's instance name is passed where an identifier is expected, and its normal flag
    // stands for the regular policy.
    return isTransientForegroundHelperApplication(frontmostProcessName(application), application.instanceName,
                                                  application.normal, frontmostWindowTitle(application),
                                                  application.processId, currentProcessIdentifier_);
}

// With a positive pid, kill with signal 0 probes the process: success, or EPERM for a process we
// may not signal, means it exists. Without a pid the window must still be in the window manager's
// client list.
bool ForegroundTargetTracker::alive(const WindowInfo& application) {
    if (application.processId > 0)
        return ::kill(static_cast<pid_t>(application.processId), 0) == 0 || errno == EPERM;
    const auto list = windows_.windows();
    return std::any_of(list.begin(), list.end(), [&](const WindowInfo& w) { return w.id == application.id; });
}

void ForegroundTargetTracker::startObserving() {
    {
        std::lock_guard lock(mutex_);
        if (observing_)
            return;
        observing_ = true;
    }
    windows_.watchActiveWindow([this](const std::optional<WindowInfo>& window) { recordCandidateApplication(window); });
    recordCandidateApplication(windows_.activeWindow());
}

void ForegroundTargetTracker::stopObserving() {
    {
        std::lock_guard lock(mutex_);
        if (!observing_)
            return;
        observing_ = false;
    }
    windows_.unwatch();
}

void ForegroundTargetTracker::recordCandidateApplication(const std::optional<WindowInfo>& application) {
    // Empty reports and helpers leave the last valid application as it was.
    if (!application || isTransientHelper(*application))
        return;
    std::lock_guard lock(mutex_);
    lastValidApplication_ = application;
}

// A real window in front becomes both targets; with a helper or nothing in front, the recording
// target copies the last valid application, which may be none.
void ForegroundTargetTracker::captureRecordingTarget() {
    const auto front = windows_.activeWindow();
    const bool helper = !front || isTransientHelper(*front);
    std::lock_guard lock(mutex_);
    if (!helper) {
        lastValidApplication_ = front;
        recordingTargetApplication_ = front;
    } else {
        recordingTargetApplication_ = lastValidApplication_;
    }
}

// The newest hold of the calling thread wins. The outer optional tells whether a hold exists; the
// inner one may be empty, a hold that captured no target, which the caller returns as is instead
// of looking up again.
std::optional<std::optional<WindowInfo>> ForegroundTargetTracker::heldForThisThread() {
    std::lock_guard lock(mutex_);
    const auto self = std::this_thread::get_id();
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        if (it->thread == self)
            return it->target;
    return std::nullopt;
}

std::optional<WindowInfo> ForegroundTargetTracker::resolveTargetApplication() {
    if (auto held = heldForThisThread())
        return std::move(*held);
    return lookUpTarget();
}

// Fallback order: a non-helper active window (also remembered), the recording target if alive, the
// last valid application if alive, and finally whatever is active, helper or none. The active
// window is read again at the end, so it may differ from the first read.
std::optional<WindowInfo> ForegroundTargetTracker::lookUpTarget() {
    const auto front = windows_.activeWindow();
    if (front && !isTransientHelper(*front)) {
        std::lock_guard lock(mutex_);
        lastValidApplication_ = front;
        return front;
    }
    std::optional<WindowInfo> recording, last;
    {
        std::lock_guard lock(mutex_);
        recording = recordingTargetApplication_;
        last = lastValidApplication_;
    }
    if (recording && alive(*recording))
        return recording;
    if (last && alive(*last))
        return last;
    return windows_.activeWindow();
}

// Acts only when a helper is in front and a living, distinct, non-helper target exists; anything
// else leaves focus alone.
void ForegroundTargetTracker::restoreFocusBeforePasteIfNeeded(QuilloraLogger* logger) {
    const auto helper = windows_.activeWindow();
    if (!helper || !isTransientHelper(*helper))
        return;
    const auto target = resolveTargetApplication();
    if (!target || !alive(*target) || target->processId == helper->processId || target->id == helper->id ||
        isTransientHelper(*target))
        return;
    // Waits at most 50 ms and ignores the result; the log line is written either way.
    windows_.activate(target->id, std::chrono::milliseconds(50));
    if (logger)
        logger->info("MacForegroundTargetTracker restored focus from transient helper before paste. helperProcess=" +
                     frontmostProcessName(*helper) + ", helperBundle=" + helper->instanceName + ", helperPID=" +
                     std::to_string(helper->processId) + ", targetProcess=" + frontmostProcessName(*target) +
                     ", targetBundle=" + target->instanceName + ", targetPID=" + std::to_string(target->processId));
}

namespace {

// No target yields empty strings and a zero process id. The class goes in as the localized name
// and the instance as the bundle identifier.
ForegroundTargetDiagnostics diagnosticsOf(const std::optional<WindowInfo>& target) {
    ForegroundTargetDiagnostics diagnostics;
    if (!target)
        return diagnostics;
    diagnostics.processName = frontmostProcessName(*target);
    diagnostics.localizedName = target->applicationId;
    diagnostics.bundleIdentifier = target->instanceName;
    diagnostics.executablePath = target->executablePath;
    diagnostics.processIdentifier = target->processId;
    diagnostics.windowTitle = frontmostWindowTitle(*target);
    return diagnostics;
}

} // namespace

// Goes through resolveTargetApplication, so a hold on this thread decides the diagnostics.
ForegroundTargetDiagnostics ForegroundTargetTracker::captureDiagnostics() {
    return diagnosticsOf(resolveTargetApplication());
}

// Uses lookUpTarget, bypassing any earlier hold, then records the result under a fresh serial for
// this thread.
ForegroundTargetTracker::HeldDiagnostics ForegroundTargetTracker::captureAndHoldTarget() {
    auto target = lookUpTarget();
    auto diagnostics = diagnosticsOf(target);
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(mutex_);
        serial = ++nextHoldSerial_;
        held_.push_back({serial, std::this_thread::get_id(), std::move(target)});
    }
    // A null shared_ptr with a deleter still runs that deleter when the last copy goes, removing
    // exactly this serial's entry, so nested holds release independently. The deleter captures
    // this: the tracker must outlive every hold.
    std::shared_ptr<const void> hold(nullptr, [this, serial](const void*) {
        std::lock_guard lock(mutex_);
        std::erase_if(held_, [serial](const Held& entry) { return entry.serial == serial; });
    });
    return {std::move(diagnostics), std::move(hold)};
}

} // namespace quillora
