// Resident memory of the built program as its user leaves it: idle after the start, then after 20 dictations
// against the loopback transcription fake, each run over (text typed in, clipboard back) before the next.
#include "e2e/desktop_settings.h"
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "support/x_text_window.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using namespace quillora::test;

constexpr int kDictations = 20;
constexpr const char* kIdle = "INFO Recording state changed. current=idle";

// VmRSS of `pid` in MB (10^6 bytes, as the figures are quoted).
double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0 / 1e6;
    return 0;
}

void ResidentMemoryAfterDictations(benchmark::State& state) {
    try {
        QuilloraDesktop desktop;
        desktop.transcription().otherwise(FakeReply(200, R"({"text":"hello world"})"));
        desktop.environment().push_back("QUILLORA_TRANSCRIPTION_API_KEY=sk-bench");
        desktop.start();
        mergeLocalSettings(desktop, {{"AiPrompt", {{"Enabled", false}}}});
        XTextWindow target(desktop.x(), "Quillora Memory Target");
        const auto pid = desktop.program().pid();
        for (auto _ : state) {
            state.counters["idle_MB"] = residentMegabytes(pid);
            for (int i = 0; i < kDictations; ++i) {
                const auto runs = desktop.countLog(kIdle);
                const auto before = target.text();
                desktop.dictate("hello world");
                if (!eventually([&] { return desktop.countLog(kIdle) > runs && target.text() != before; },
                                std::chrono::seconds(20))) {
                    state.SkipWithError(("dictation " + std::to_string(i + 1) + " did not end\n" +
                                         desktop.diagnostics())
                                            .c_str());
                    return;
                }
            }
            state.counters["after20_MB"] = residentMegabytes(pid);
        }
        desktop.terminate();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(ResidentMemoryAfterDictations)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
