// The idle program on a desktop: the tray icon shown, the hotkeys live, nothing happening. Every wake-up of any of
// its threads is a context switch, so the switches counted in /proc/<pid>/task/*/status over a minute of idle are
// its wake-ups. Reported per second and per thread (by thread name), so a thread that polls shows itself.
#include "e2e/quillora_desktop.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace quillora::test;

constexpr auto kIdle = std::chrono::seconds(60);

// Context switches (voluntary and not) of every thread of `pid`, by thread name ("name/tid").
std::map<std::string, long> switchesByThread(pid_t pid) {
    std::map<std::string, long> result;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        result[name + "/" + task.path().filename().string()] = switches;
    }
    return result;
}

void IdleWakeups(benchmark::State& state) {
    try {
        QuilloraDesktop desktop;
        desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-bench");
        // Another build, measured the same way (an older commit's, side by side).
        if (const char* other = std::getenv("QUILLORA_BENCH_PROGRAM"); other && *other)
            desktop.setProgram(other);
        desktop.start(); // returns once the status item is shown and the hotkeys are live
        // The start's own work behind the icon (the sound server's answers, the assistant's decision, the account)
        // is not idling: the minute begins once it is over.
        if (!desktop.waitForLog("INFO Audio input devices refreshed. source=startup"))
            throw std::runtime_error("the start did not finish\n" + desktop.diagnostics());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (auto _ : state) {
            const auto before = switchesByThread(desktop.program().pid());
            // The measure is a minute of nothing: this is the one place a plain wait is the point.
            std::this_thread::sleep_for(kIdle);
            const auto after = switchesByThread(desktop.program().pid());
            long total = 0;
            std::ostringstream perThread;
            for (const auto& [thread, count] : after) {
                const auto start = before.count(thread) ? before.at(thread) : 0;
                total += count - start;
                if (count - start > 0)
                    perThread << "  " << thread << ": " << (count - start) << "\n";
            }
            state.counters["wakeups_per_s"] = static_cast<double>(total) / static_cast<double>(kIdle.count());
            std::fprintf(stderr, "\nwake-ups over %lld s of idle, by thread:\n%s",
                         static_cast<long long>(kIdle.count()), perThread.str().c_str());
        }
        desktop.terminate();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(IdleWakeups)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
