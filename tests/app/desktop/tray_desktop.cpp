#include "tray_desktop.h"

#include "support/eventually.h"

#include <csignal>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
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
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& extra : extraEnvironment)
            if (text.substr(0, text.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
        if (!replaced) environment.push_back(text);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = outputFile.empty() ? "/dev/null" : outputFile.string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    int result = -1;
    eventually(
        [&] {
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return result;
}

void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    if (waitForExit(pid, std::chrono::seconds(3)) < 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string runAndRead(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (failed == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(pipeEnds[0]);
    return output;
}

TrayDesktop& sharedTrayDesktop() {
    static TrayDesktop desktop;
    return desktop;
}

TrayDesktop::TrayDesktop() {
    int displayPipe[2];
    if (::pipe(displayPipe) != 0) throw std::runtime_error("pipe");
    const std::string fd = std::to_string(displayPipe[1]);
    std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, displayPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (::posix_spawnp(&server_, "Xvfb", &actions, &attributes, args.data(), environ) != 0)
        throw std::runtime_error("cannot start Xvfb");
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(displayPipe[1]);
    std::string number;
    pollfd watched{displayPipe[0], POLLIN, 0};
    while (::poll(&watched, 1, 10000) > 0) {
        char c;
        if (::read(displayPipe[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(displayPipe[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not report its display");
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");

    tray_ = spawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                          "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"});
    if (!eventually([&] { return trayGeometry().width > 0; }, std::chrono::seconds(10)))
        throw std::runtime_error("trayer did not map its window");
}

TrayDesktop::~TrayDesktop() {
    stopProcess(tray_);
    stopProcess(server_);
    ::unsetenv("DISPLAY");
}

TrayDesktop::Geometry TrayDesktop::trayGeometry() const {
    const std::string out = runAndRead({"xwininfo", "-name", "panel", "-display", display_});
    Geometry geometry;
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
