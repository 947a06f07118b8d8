// Start and end of the built program as its user meets them, on a whole desktop (Xvfb, openbox, a tray host, a
// private PulseAudio and Secret Service) past the first-run assistant: exec to the tray icon embedded in the tray,
// and SIGTERM or the tray menu's 結束 to the process gone. QUILLORA_BENCH_PROGRAM names another build to measure
// (an older commit's, side by side with this one).
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillora::test;
using Clock = std::chrono::steady_clock;

std::filesystem::path measuredProgram() {
    const char* other = std::getenv("QUILLORA_BENCH_PROGRAM");
    return other && *other ? std::filesystem::path(other) : std::filesystem::path(QUILLORA_PROGRAM);
}

// The tray host's panel, read over a connection of the bench's own: it grows by an icon's width when the program's
// icon is embedded, and shrinks back when the icon goes.
class TrayPanel {
public:
    explicit TrayPanel(XSession& x) {
        connection_ = xcb_connect(x.display().c_str(), nullptr);
        const auto panel = x.waitForWindow("panel");
        if (xcb_connection_has_error(connection_) || !panel)
            throw std::runtime_error("no tray panel to watch");
        panel_ = *panel;
        empty_ = width();
    }
    ~TrayPanel() { xcb_disconnect(connection_); }
    int width() {
        auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, panel_), nullptr);
        const int value = reply ? reply->width : 0;
        std::free(reply);
        return value;
    }
    bool holdsIcon() { return width() >= empty_ + 16; }
    // Where a click reaches the program's icon: the panel's right end, where the newest icon sits.
    std::pair<int, int> iconCentre() {
        auto* reply = xcb_translate_coordinates_reply(
            connection_,
            xcb_translate_coordinates(connection_, panel_,
                                      xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root, 0, 0),
            nullptr);
        const int x = reply ? reply->dst_x : 0, y = reply ? reply->dst_y : 0;
        std::free(reply);
        return {x + width() - 12, y + 12};
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t panel_ = 0;
    int empty_ = 0;
};

// Runs the program on the desktop and answers when its icon is in the tray (milliseconds since exec); the process
// is left running.
double startToTrayIcon(QuilloraDesktop& desktop, TrayPanel& tray, std::unique_ptr<SpawnedProcess>& program) {
    const auto start = Clock::now();
    program =
        std::make_unique<SpawnedProcess>(std::vector<std::string>{measuredProgram().string()}, desktop.environment());
    while (!tray.holdsIcon()) {
        if (Clock::now() - start > std::chrono::seconds(20) || !program->running())
            throw std::runtime_error("the tray icon never appeared\n" + desktop.diagnostics());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void waitForTrayToEmpty(TrayPanel& tray) {
    eventually([&] { return !tray.holdsIcon(); }, std::chrono::seconds(5));
}

// A desktop whose program has started once (its configuration folder made, the assistant marked finished), so
// every measured start is a returning user's.
struct WarmDesktop {
    QuilloraDesktop desktop;
    std::unique_ptr<TrayPanel> tray;
    WarmDesktop() {
        desktop.setProgram(measuredProgram());
        desktop.start();
        desktop.terminate();
        tray = std::make_unique<TrayPanel>(desktop.x());
        waitForTrayToEmpty(*tray);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void ExecToTrayIcon(benchmark::State& state) {
    try {
        WarmDesktop warm;
        std::vector<double> times;
        for (auto _ : state) {
            std::unique_ptr<SpawnedProcess> program;
            const double ms = startToTrayIcon(warm.desktop, *warm.tray, program);
            state.SetIterationTime(ms / 1000.0);
            times.push_back(ms);
            // Settled before it goes, so the next start finds a quiet desktop.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(program->pid(), SIGTERM);
            program->wait(10000);
            waitForTrayToEmpty(*warm.tray);
        }
        state.counters["median_ms"] = median(times);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(ExecToTrayIcon)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// SIGTERM at idle (a log-out) to the process gone; the clipboard hand-over and the cleanup run on the way.
void SigtermToExit(benchmark::State& state) {
    try {
        WarmDesktop warm;
        std::vector<double> times;
        for (auto _ : state) {
            std::unique_ptr<SpawnedProcess> program;
            startToTrayIcon(warm.desktop, *warm.tray, program);
            std::this_thread::sleep_for(std::chrono::seconds(1)); // idle, past the start's own work
            const auto signalled = Clock::now();
            ::kill(program->pid(), SIGTERM);
            if (program->wait(20000) != 0) {
                state.SkipWithError(("SIGTERM did not end the program cleanly\n" + warm.desktop.diagnostics()).c_str());
                return;
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
            state.SetIterationTime(ms / 1000.0);
            times.push_back(ms);
            waitForTrayToEmpty(*warm.tray);
        }
        state.counters["median_ms"] = median(times);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(SigtermToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The tray menu's last item, 結束 Quillora, chosen with the keyboard: from its Return to the process gone.
void TrayQuitToExit(benchmark::State& state) {
    try {
        WarmDesktop warm;
        auto& x = warm.desktop.x();
        const auto run = [&x](const std::vector<std::string>& argv) { x.startClient(argv)->wait(5000); };
        std::vector<double> times;
        for (auto _ : state) {
            std::unique_ptr<SpawnedProcess> program;
            startToTrayIcon(warm.desktop, *warm.tray, program);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const auto [iconX, iconY] = warm.tray->iconCentre();
            run({"xdotool", "mousemove", std::to_string(iconX), std::to_string(iconY), "click", "1"});
            // The menu takes the keyboard once it is up; Up from no item chooses the last one.
            if (!x.waitForWindow("quillora", std::chrono::seconds(5))) {
                state.SkipWithError("the tray menu did not open");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            run({"xdotool", "key", "Up"});
            const auto chosen = Clock::now();
            run({"xdotool", "key", "Return"});
            if (program->wait(20000) != 0) {
                state.SkipWithError(("結束 did not end the program cleanly\n" + warm.desktop.diagnostics()).c_str());
                return;
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - chosen).count();
            state.SetIterationTime(ms / 1000.0);
            times.push_back(ms);
            waitForTrayToEmpty(*warm.tray);
        }
        state.counters["median_ms"] = median(times);
        state.counters["quit_from_menu"] =
            static_cast<double>(warm.desktop.countLog("INFO Application termination requested. reason=menu bar 結束"));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(TrayQuitToExit)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
