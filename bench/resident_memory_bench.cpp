// Resident memory of the built program as its user leaves it: idle after the start, then after 20 dictations
// against the loopback transcription fake, each run over (text typed in, clipboard back) before the next.
#include "e2e/desktop_settings.h"
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "support/x_text_window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillora::test;

constexpr int kDictations = 20;
constexpr const char* kIdle = "INFO Recording state changed. current=idle";
// A figure is taken a moment after the run's text arrived, as its user would look: the work queued behind the
// end of a run (the HUD hiding, and what the program gives back then) is over by then, while a sample taken at
// once races it and swings by megabytes.
constexpr auto kSettle = std::chrono::seconds(1);

// A "kB" field of /proc/<pid>/status ("VmRSS", "RssAnon", "RssFile") in MB (10^6 bytes, as the figures are
// quoted).
double statusMegabytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024.0 / 1e6;
    return 0;
}

// Resident kB per mapping (file path, "[heap]", "[stack]", or "[anonymous]"), from /proc/<pid>/smaps.
std::map<std::string, long> residentByMapping(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> residentByName;
    std::string line, name;
    while (std::getline(smaps, line)) {
        const bool header = line.find('-') < line.find(' ') && std::isxdigit(static_cast<unsigned char>(line[0]));
        if (header) {
            const auto path = line.find('/');
            const auto bracket = line.find('[');
            name = path != std::string::npos      ? line.substr(path)
                   : bracket != std::string::npos ? line.substr(bracket)
                                                  : "[anonymous]";
        } else if (line.rfind("Rss:", 0) == 0) {
            residentByName[name] += std::stol(line.substr(4));
        }
    }
    return residentByName;
}

// The mappings that hold the most resident memory, and those that grew the most since `before`, so a change
// shows where it went.
void printLargestMappings(const std::map<std::string, long>& now, const char* when,
                          const std::map<std::string, long>* before = nullptr) {
    const auto print = [](const char* title, const char* when, std::vector<std::pair<long, std::string>> sorted) {
        std::sort(sorted.rbegin(), sorted.rend());
        std::fprintf(stderr, "\nresident %s, %s:\n", when, title);
        for (std::size_t i = 0; i < sorted.size() && i < 25 && sorted[i].first > 0; ++i)
            std::fprintf(stderr, "  %7.1f MB  %s\n", static_cast<double>(sorted[i].first) * 1024.0 / 1e6,
                         sorted[i].second.c_str());
    };
    std::vector<std::pair<long, std::string>> largest, grown;
    for (const auto& [mapping, kb] : now) {
        largest.emplace_back(kb, mapping);
        if (before) {
            const auto was = before->find(mapping);
            grown.emplace_back(kb - (was == before->end() ? 0 : was->second), mapping);
        }
    }
    print("largest mappings", when, std::move(largest));
    if (before)
        print("largest growth since idle", when, std::move(grown));
}

void ResidentMemoryAfterDictations(benchmark::State& state) {
    try {
        QuilloraDesktop desktop;
        desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello world"})"));
        desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-bench");
        // Another build, measured the same way (an older commit's, side by side).
        if (const char* other = std::getenv("QUILLORA_BENCH_PROGRAM"); other && *other)
            desktop.setProgram(other);
        desktop.start();
        // Idle is after the start's own work behind the icon (the sound server's answers, the assistant's decision).
        if (!desktop.waitForLog("INFO Audio input devices refreshed. source=startup"))
            throw std::runtime_error("the start did not finish\n" + desktop.diagnostics());
        // The finished HUD hides at once, so each dictation is over, as the user sees it, when its run is.
        mergeLocalSettings(desktop, {{"AiPrompt", {{"Enabled", false}}}, {"OutputPreviewDisplayMs", 0}});
        XTextWindow target(desktop.x(), "Quillora Memory Target");
        const auto pid = desktop.program().pid();
        for (auto _ : state) {
            state.counters["idle_MB"] = statusMegabytes(pid, "VmRSS");
            const auto idle = residentByMapping(pid);
            printLargestMappings(idle, "at idle");
            for (int i = 0; i < kDictations; ++i) {
                const auto runs = desktop.countLog(kIdle);
                const auto before = target.text();
                desktop.dictate("hello world");
                if (!eventually([&] { return desktop.countLog(kIdle) > runs && target.text() != before; },
                                std::chrono::seconds(20))) {
                    state.SkipWithError(
                        ("dictation " + std::to_string(i + 1) + " did not end\n" + desktop.diagnostics()).c_str());
                    return;
                }
                if (i == 0) {
                    std::this_thread::sleep_for(kSettle);
                    state.counters["after1_MB"] = statusMegabytes(pid, "VmRSS");
                }
            }
            std::this_thread::sleep_for(kSettle);
            // Anonymous memory is the heap and the stacks; file pages are the libraries and data files read so far.
            state.counters["after20_MB"] = statusMegabytes(pid, "VmRSS");
            state.counters["after20_anon_MB"] = statusMegabytes(pid, "RssAnon");
            state.counters["after20_file_MB"] = statusMegabytes(pid, "RssFile");
            printLargestMappings(residentByMapping(pid), "after the dictations", &idle);
        }
        desktop.terminate();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(ResidentMemoryAfterDictations)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
