// Start of the built program on a desktop of its own (Xvfb and trayer): time from exec to the tray icon
// embedded in the tray, and resident memory after five seconds idle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

int trayWidth(const std::string& display) {
    const std::string info = output("xwininfo -display " + display + " -name panel 2>/dev/null");
    const auto at = info.find("Width:");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void ExecToTrayIcon(benchmark::State& state) {
    const std::string display = ":" + std::to_string(90 + ::getpid() % 50);
    const pid_t server = spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
                             {"DISPLAY=" + display});
    for (int i = 0; i < 100 && trayWidth(display) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("quillora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::vector<std::string> variables{"DISPLAY=" + display, "HOME=" + home.string(),
                                             "XDG_CONFIG_HOME=" + (home / "config").string(), "QT_QPA_PLATFORM=xcb",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
                                             "PULSE_SERVER=unix:" + (home / "no-sound").string(),
                                             "QUILLORA_UPDATE_CHECK_ON_STARTUP=false"};
    double rssMegabytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t app = spawn({QUILLORA_BINARY}, variables);
        while (trayWidth(display) < 16) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
                state.SkipWithError("the tray icon never appeared");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        rssMegabytes = residentKilobytes(app) / 1024.0;
        stop(app);
        for (int i = 0; i < 100 && trayWidth(display) >= 16; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.counters["rss_after_5s_idle_MB"] = rssMegabytes;
    stop(tray);
    stop(server);
    std::filesystem::remove_all(home);
}
BENCHMARK(ExecToTrayIcon)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
