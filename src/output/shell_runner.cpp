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
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillora {
namespace {

using Clock = std::chrono::steady_clock;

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
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    std::string text() const {
        std::string value = bytes;
        // A cut may split a character: step back to a whole one so the text stays valid UTF-8.
        if (cut)
            while (!value.empty() && !isValidUtf8(value))
                value.pop_back();
        if (!isValidUtf8(value))
            return {};
        auto result = trimmed(value);
        if (cut)
            result += "\n[output cut at " + std::to_string(cap) + " bytes]";
        return result;
    }
};

void endGroup(pid_t pid) {
    ::kill(-pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    std::stop_source never;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL); // grandchildren that outlived the shell
            return;
        }
        sleepFor(std::chrono::milliseconds(5), never.get_token());
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

} // namespace

std::string runShell(const std::optional<std::string>& script, const std::optional<std::string>& scriptPath,
                     const Environment& environment, std::stop_token stop, std::size_t outputCap) {
    const auto trimmedScript = script ? std::optional(trimmed(*script)) : std::nullopt;
    const auto trimmedPath = scriptPath ? std::optional(trimmed(*scriptPath)) : std::nullopt;
    if (trimmedScript && trimmedPath)
        throw QuilloraError("run_shell requires exactly one of script or script_path");
    std::vector<std::string> arguments;
    if (trimmedScript) {
        if (trimmedScript->empty())
            throw QuilloraError("run_shell requires script or script_path");
        arguments = {"-lc", *trimmedScript};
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
    throwIfStopped(stop);

    const auto shellEntry = environment.find("SHELL");
    const std::string shell =
        shellEntry != environment.end() && !shellEntry->second.empty() && shellEntry->second.front() == '/'
            ? shellEntry->second
            : "/bin/bash";
    std::vector<std::string> env;
    for (const auto& [name, value] : withoutCredentialVariables(environment))
        env.push_back(name + "=" + value);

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
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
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
    Capture output{out[0], {}, false, outputCap};
    Capture errors{err[0], {}, false, outputCap};
    const auto closeAll = [&] {
        ::close(out[0]);
        ::close(err[0]);
    };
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
        if (stop.stop_requested()) {
            if (!status)
                endGroup(pid);
            closeAll();
            throw CancellationError();
        }
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        ::poll(fds, 2, 50);
        if (outOpen)
            outOpen = output.drain();
        if (errOpen)
            errOpen = errors.drain();
        if (!status) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                exitedAt = Clock::now();
            }
        }
        // A background job of the script may keep the pipes open: once the shell is gone, what is left is read
        // for a moment and the rest is not waited for.
        if (status && ((!outOpen && !errOpen) || Clock::now() - *exitedAt > std::chrono::milliseconds(200)))
            break;
    }
    closeAll();
    const auto report = "\nstdout:\n" + output.text() + "\nstderr:\n" + errors.text();
    if (*status == 0)
        return "Shell command completed with exit code 0." + report;
    throw QuilloraError("run_shell failed with status " + std::to_string(*status) + "." + report);
}

} // namespace quillora
