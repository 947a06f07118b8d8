/*
 * Runs a shell script, or a script file, as a child process and returns its output, or throws with
 * that output. runShell spawns the shell in a new process group with stdin from /dev/null, an
 * environment without credential variables, and a random run-mark variable. It then polls both
 * pipes through Capture while checking for exit or cancellation. endRun finds every process of the
 * run through /proc (by process group, by the mark in its environment, and by descent) and sends
 * TERM, then KILL, so background jobs do not outlive the call.
 */
#include "output/shell_runner.h"

#include "credentials/core/credential_variables.h"
#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillora {
namespace {

using Clock = std::chrono::steady_clock;

// One nonblocking pipe end and the bytes read from it, keeping at most cap bytes. Bytes past the
// cap are still read and then dropped, so the child never blocks on a full pipe; cut records that
// this happened.
struct Capture {
    int fd = -1;
    std::string bytes;
    bool cut = false;
    std::size_t cap = 0;

    // Reads what is there; answers false at end of file.
    bool drain() {
        char buffer[65536];
        while (true) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // room is clamped at 0 so the subtraction never wraps. For example, with cap 10, 8
                // bytes kept and 5 read, keep is 2 and cut is set.
                const auto room = cap > bytes.size() ? cap - bytes.size() : 0;
                const auto keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
                bytes.append(buffer, keep);
                if (keep < static_cast<std::size_t>(n))
                    cut = true;
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            // EAGAIN means the pipe is empty but still open, so drain answers true. Any other
            // error is treated like end of file.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    std::string text() const {
        std::string value = bytes;
        // A cut may split a character: step back to a whole one so the text stays valid UTF-8.
        if (cut)
            while (!value.empty() && !isValidUtf8(value))
                value.pop_back();
        // Output that was not cut and is not valid UTF-8 yields an empty text rather than raw
        // bytes.
        if (!isValidUtf8(value))
            return {};
        auto result = trimmed(value);
        if (cut)
            result += "\n[output cut at " + std::to_string(cap) + " bytes]";
        return result;
    }
};

// The variable that marks every process a run starts. A child that leaves the process group (setsid, a
// daemon's double fork) keeps its environment, so the mark still finds it once its parent is gone.
constexpr const char* kRunMarkName = "SHELL_TOOL_RUN";

// The pid plus three random 32-bit values keeps the marks of concurrent runs apart.
std::string newRunMark() {
    std::random_device random;
    char text[64];
    std::snprintf(text, sizeof text, "%d-%08x%08x%08x", static_cast<int>(::getpid()), random(), random(), random());
    return text;
}

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool zombie = false;
};

// Parses /proc/<pid>/stat. The result is nullopt when the process is gone or the line cannot be
// parsed, and callers treat that as not alive.
std::optional<ProcessEntry> readProcess(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The name in parentheses may hold blanks and parentheses itself: the fields start after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    ProcessEntry entry;
    entry.pid = pid;
    if (!(fields >> state >> entry.parent >> entry.group))
        return std::nullopt;
    // States Z and X count as ended, so such processes are neither signalled nor counted as alive.
    entry.zombie = state == 'Z' || state == 'X';
    return entry;
}

// Matches the whole NAME=value entry in the NUL-separated environment. An unreadable file yields
// false.
bool carriesMark(pid_t pid, const std::string& entry) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0'))
        if (variable == entry)
            return true;
    return false;
}

// Every living process of the run: the shell's process group, whatever carries the run's mark, and all their
// descendants, found through the process tree.
std::vector<pid_t> processesOfRun(pid_t group, const std::string& markEntry) {
    std::vector<ProcessEntry> all;
    std::error_code error;
    // The error_code overload keeps a failure to open /proc from throwing; the iteration is then
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only all-digit entries name processes; entries such as self are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto process = readProcess(static_cast<pid_t>(std::stol(name))))
            all.push_back(*process);
    }
    std::set<pid_t> members;
    const pid_t self = ::getpid();
    for (const auto& process : all) {
        if (process.pid == self || process.zombie)
            continue;
        // Only the user's own processes can hold the mark (and only theirs can be read).
        struct stat info {};
        const std::string folder = "/proc/" + std::to_string(process.pid);
        const bool own = ::stat(folder.c_str(), &info) == 0 && info.st_uid == ::getuid();
        if (process.group == group || (own && carriesMark(process.pid, markEntry)))
            members.insert(process.pid);
    }
    // Repeats until no pass adds anything, because /proc order need not list parents before
    // children. A grandchild listed before its parent joins on the second pass.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& process : all)
            if (!process.zombie && process.pid != self && !members.contains(process.pid) &&
                members.contains(process.parent)) {
                members.insert(process.pid);
                grew = true;
            }
    }
    return {members.begin(), members.end()};
}

bool anyAlive(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        const auto process = readProcess(pid);
        if (process && !process->zombie)
            return true;
    }
    return false;
}

// Ends everything the run started: TERM to all of it, then after 0.1 s KILL to whatever is left (found again,
// so what was started meanwhile goes too). Reaps the shell unless that already happened.
void endRun(pid_t shell, const std::string& markEntry, bool shellReaped) {
    // The shell pid serves as the group id, since the spawn made the shell leader of its own
    // group.
    std::vector<pid_t> targets = processesOfRun(shell, markEntry);
    // With nothing left and the shell already reaped, there is nothing to signal or wait for.
    if (targets.empty() && shellReaped)
        return;
    for (pid_t pid : targets)
        ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    // A token that is never stopped lets sleepFor act as a plain 5 ms sleep.
    std::stop_source never;
    int status = 0;
    while (Clock::now() < deadline) {
        if (!shellReaped && ::waitpid(shell, &status, WNOHANG) == shell)
            shellReaped = true;
        // The grace period ends early once the shell is reaped and every process that got TERM has
        // ended.
        if (shellReaped && !anyAlive(targets))
            break;
        sleepFor(std::chrono::milliseconds(5), never.get_token());
    }
    // The second scan catches processes forked during the grace period; ended ones are left out by
    // the zombie check.
    targets = processesOfRun(shell, markEntry);
    for (pid_t pid : targets)
        ::kill(pid, SIGKILL);
    // A blocking wait: after KILL the shell cannot keep running, and reaping keeps it from
    // remaining a zombie.
    if (!shellReaped)
        ::waitpid(shell, &status, 0);
}

} // namespace

std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                     const Environment& environment, std::stop_token stop, std::size_t outputCap) {
    const auto trimmedScript = script ? std::optional(trimmed(*script)) : std::nullopt;
    const auto trimmedPath = scriptPath ? std::optional(trimmed(*scriptPath)) : std::nullopt;
    // Giving both is an error. Giving neither, or one that trims to empty, throws the "requires"
    // error below.
    if (trimmedScript && trimmedPath)
        throw QuilloraError("run_shell requires exactly one of script or script_path");
    std::vector<std::string> arguments;
    if (trimmedScript) {
        if (trimmedScript->empty())
            throw QuilloraError("run_shell requires script or script_path");
        // Not a login shell: a profile could export again the variables removed below.
        arguments = {"-c", *trimmedScript};
    } else if (trimmedPath) {
        if (trimmedPath->empty())
            throw QuilloraError("run_shell requires script or script_path");
        std::error_code error;
        if (!std::filesystem::is_regular_file(*trimmedPath, error))
            throw QuilloraError("run_shell script_path does not point to an existing file: " + *trimmedPath);
        arguments = {*trimmedPath};
    } else {
        throw QuilloraError("run_shell requires script or script_path");
    }
    // Checked before anything is spawned, so a run that was already cancelled starts no process.
    throwIfStopped(stop);

    // SHELL is used only when it is an absolute path; otherwise /bin/bash runs the script.
    const auto shellEntry = environment.find("SHELL");
    const std::string shell =
        shellEntry != environment.end() && !shellEntry->second.empty() && shellEntry->second.front() == '/'
            ? shellEntry->second
            : "/bin/bash";
    const std::string markEntry = std::string(kRunMarkName) + "=" + newRunMark();
    std::vector<std::string> env;
    // Any SHELL_TOOL_RUN already present is dropped, so each process of the run carries only this
    // run's mark.
    for (const auto& [name, value] : withoutCredentialVariables(environment))
        if (name != kRunMarkName)
            env.push_back(name + "=" + value);
    env.push_back(markEntry);

    // O_CLOEXEC keeps these ends out of the child except through the dup2 actions, whose
    // duplicated descriptors lose the flag.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and SIGPIPE at its default action, whatever this
    // process has set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child leader of a new group whose id is its own pid, which endRun and
    // processesOfRun rely on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv{const_cast<char*>(shell.c_str())};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input);
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are closed in this process, so a drain reports end of file once no process of
    // the run still holds them.
    Capture output{out[0], {}, false, outputCap};
    Capture errors{err[0], {}, false, outputCap};
    const auto closeAll = [&] {
        ::close(out[0]);
        ::close(err[0]);
    };
    // A failed spawn leaves no child, so only the read ends need closing.
    if (spawnError != 0) {
        closeAll();
        throw std::system_error(spawnError, std::generic_category(), "cannot start " + shell);
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);

    bool outOpen = true, errOpen = true;
    std::optional<int> status;
    std::optional<Clock::time_point> exitedAt;
    while (true) {
        // Cancellation ends the whole run before throwing. It passes whether the shell is already
        // reaped, so the shell is not waited for twice.
        if (stop.stop_requested()) {
            endRun(pid, markEntry, status.has_value());
            closeAll();
            throw CancellationError();
        }
        // A negative fd makes poll ignore a closed stream. The 50 ms timeout bounds how late a
        // stop or an exit is noticed.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        ::poll(fds, 2, 50);
        if (outOpen)
            outOpen = output.drain();
        if (errOpen)
            errOpen = errors.drain();
        if (!status) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                // A shell killed by a signal reports 128 plus the signal number; SIGKILL (9) gives
                // 137.
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                exitedAt = Clock::now();
            }
        }
        // A background job of the script may keep the pipes open: once the shell is gone, what is left is read
        // for a moment and the rest is not waited for.
        if (status && ((!outOpen && !errOpen) || Clock::now() - *exitedAt > std::chrono::milliseconds(200)))
            break;
    }
    // Runs after a normal exit too, so background jobs the script left behind are ended.
    endRun(pid, markEntry, true);
    closeAll();
    const auto report = "\nstdout:\n" + output.text() + "\nstderr:\n" + errors.text();
    // Only exit status 0 returns normally; any other status throws with the same stdout and stderr
    // report.
    if (*status == 0)
        return "Shell command completed with exit code 0." + report;
    throw QuilloraError("run_shell failed with status " + std::to_string(*status) + "." + report);
}

} // namespace quillora
