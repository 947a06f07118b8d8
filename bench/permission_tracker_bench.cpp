// One refresh of the settings window tracker as the guidance panel runs it 30 times a second: the window manager's
// client list, the active window, and the tracker's choice, under Xvfb with openbox and 30 client windows.
#include "os/linux/ewmh_window_system.h"
#include "permissions/settings_window_tracking.h"
#include "support/x_session.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

// The 31 clients are 30 xterms titled client0 to client29, placed 20 px apart (x = 0, 20, … 580),
// and one whose class is QuilloraSoundStandIn.
void BM_PermissionTrackerRefresh(benchmark::State& state) {
    using namespace quillora;
    test::XSession session(test::XSession::WindowManager::Openbox);
    std::vector<std::unique_ptr<test::SpawnedProcess>> clients;
    for (int i = 0; i < 30; ++i)
        clients.push_back(session.startClient({"xterm", "-geometry", "30x8+" + std::to_string(20 * i) + "+40",
                                               "-title", "client" + std::to_string(i)}));
    clients.push_back(session.startClient(
        {"xterm", "-class", "QuilloraSoundStandIn", "-title", "SoundStandIn", "-geometry", "100x30+100+100"}));
    if (!session.waitForWindow("SoundStandIn") || !session.waitForWindow("client29")) {
        state.SkipWithError("the X clients did not come up");
        return;
    }
    linux::EwmhWindowSystem windows;
    SettingsWindowTracking tracking;
    tracking.start([](const WindowInfo& w) { return w.applicationId == "QuilloraSoundStandIn"; });
    std::vector<double> millis;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto list = windows.windows();
        benchmark::DoNotOptimize(windows.activeWindow());
        benchmark::DoNotOptimize(tracking.refresh(list));
        // Each sample covers the client list, the active-window query and the tracker's refresh,
        // all timed by this code's own clock, for the median below.
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(millis.begin(), millis.end());
    // The median is the sorted sample at index size / 2. For 300 samples that is index 150, the
    // upper of the two middle values. An empty run reports 0.
    state.counters["p50_ms"] = millis.empty() ? 0 : millis[millis.size() / 2];
    // The list is read once more after timing, so the counter shows how many windows each refresh
    // saw.
    state.counters["windows"] = double(windows.windows().size());
}
BENCHMARK(BM_PermissionTrackerRefresh)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
