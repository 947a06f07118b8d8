/*
 * Brings up a shared X session with a trayer panel for desktop tests, reads that panel's geometry
 * back with xwininfo, and starts, waits for and stops helper child processes. spawnProcess builds
 * the child's environment so that each extra "NAME=value" replaces the inherited variable of the
 * same name, then hands it to startService with standard output and error on one file. waitForExit
 * and stopProcess reap children by pid, and stopProcess escalates from SIGTERM to SIGKILL on the
 * child's process group. sharedTrayDesktop keeps one TrayDesktop for the whole program, and its
 * destructor drops the tray client before the session.
 */
#include "tray_desktop.h"

#include "support/eventually.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillora::test {
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                   const std::filesystem::path& outputFile) {
    std::vector<std::string> environment;
    // Each inherited entry is compared with every extra by the name up to and including '='. For
    // example, "PATH=/usr/bin" and the extra "PATH=/tmp/bin" both give "PATH=", so the inherited
    // one is dropped.
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& extra : extraEnvironment)
            if (text.substr(0, text.find('=') + 1) == extra.substr(0, extra.find('=') + 1))
                replaced = true;
        if (!replaced)
            environment.push_back(text);
    }
    // The extras go after the surviving inherited entries, so each overridden name appears only
    // once, with the extra's value.
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // An empty path sends the output to /dev/null. O_APPEND lets several children share one log
    // file, and O_CLOEXEC keeps this descriptor itself from being inherited across exec.
    const int output =
        ::open(outputFile.empty() ? "/dev/null" : outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    try {
        // Our copy of the output descriptor is closed on both paths, whether the start returns or
        // throws.
        const pid_t pid = startService(argv, environment, -1, output, output, true);
        ::close(output);
        return pid;
    } catch (...) {
        ::close(output);
        throw;
    }
}

int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    int result = -1;
    eventually(
        [&] {
            // With WNOHANG, waitpid returns 0 while the child still runs, so the predicate stays
            // false until the child has been reaped.
            if (::waitpid(pid, &status, WNOHANG) != pid)
                return false;
            // A normal exit gives its code, and a signal death gives 128 plus the signal number:
            // exit 0 gives 0, and death by SIGTERM (15) gives 143. If the child is never reaped,
            // result keeps -1.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return result;
}

void stopProcess(pid_t pid) {
    // Non-positive pids are ignored because kill(-0, …) would signal our own process group and
    // kill(-1, …) every process we may signal.
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    // The negative pid signals the whole process group led by the child. After a 3 second grace
    // period, SIGKILL follows, and a blocking waitpid then reaps the child.
    if (waitForExit(pid, std::chrono::seconds(3)) < 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string runAndRead(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    // If the pipe cannot be made, the program is not run and the result is an empty string.
    if (::pipe(pipeEnds) != 0)
        return {};
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end is closed so
    // that the child does not hold it.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up on PATH. On a nonzero result nothing was started, so there is
    // nothing to read or reap and the output stays empty.
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (failed == 0) {
        char buffer[4096];
        // Reading continues until end-of-file or an error; each chunk is appended with its exact
        // length.
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, n);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(pipeEnds[0]);
    return output;
}

TrayDesktop& sharedTrayDesktop() {
    // The function-local static is built on first call, with thread-safe initialisation, and
    // destroyed at program exit.
    static TrayDesktop desktop;
    return desktop;
}

TrayDesktop::TrayDesktop() : session_(std::make_unique<XSession>(XSession::WindowManager::None)) {
    tray_ = session_->startClient({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                   "24", "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"});
    // The panel is looked up by the window name "panel", the same name trayGeometry passes to
    // xwininfo. Failure reports both the tray client's and the session's descriptions.
    if (!session_->waitForWindow("panel"))
        throw std::runtime_error("trayer did not map its window; trayer: " + tray_->describe() + "\n" +
                                 session_->describe());
}

TrayDesktop::~TrayDesktop() {
    // The tray client is dropped before the X session it runs on.
    tray_.reset();
    session_.reset();
}

TrayDesktop::Geometry TrayDesktop::trayGeometry() const {
    const std::string out = runAndRead({"xwininfo", "-name", "panel", "-display", display()});
    Geometry geometry;
    // Each value is parsed with atoi right after its label; atoi skips leading spaces, so "
    // Width: 48" gives 48. A label missing from the output (for example when xwininfo finds no
    // window) gives 0.
    auto number = [&](const std::string& label) {
        const auto at = out.find(label);
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + label.size());
    };
    geometry.x = number("Absolute upper-left X:");
    geometry.y = number("Absolute upper-left Y:");
    geometry.width = number("Width:");
    geometry.height = number("Height:");
    return geometry;
}

} // namespace quillora::test
