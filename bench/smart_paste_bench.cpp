// Smart paste into a real X11 text window under Xvfb: from the call to the text being in the window. The restore of
// the user's clipboard happens after and is not measured.
#include "os/linux/ewmh_window_system.h"
#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/xcb_clipboard.h"
#include "os/linux/xtest_key_poster.h"
#include "output/desktop_text_input_service.h"

#include "support/x_session.h"
#include "support/x_text_window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace {

using namespace quillora;

// One desktop for every repetition: starting Xvfb and the window is not what is measured.
struct Desktop {
    test::XSession session;
    test::XTextWindow window{session, "bench-target"};
    std::shared_ptr<linux::SyntheticKeyLedger> ledger = std::make_shared<linux::SyntheticKeyLedger>();
    linux::XcbClipboard clipboard;
    linux::XTestKeyPoster poster{ledger};
    linux::EwmhWindowSystem windows;
    ForegroundTargetTracker tracker{windows, ::getpid()};
    PendingPasteboardRestoreCoordinator restores{clipboard, {}};
    std::unique_ptr<DesktopTextInputService> service;
    std::string expected;
    int round = 0;

    Desktop() {
        clipboard.writeText("the user's clipboard");
        DesktopTextInputDependencies deps;
        deps.clipboard = &clipboard;
        deps.poster = &poster;
        deps.tracker = &tracker;
        deps.restores = &restores;
        // Long enough that the window has fetched the text before the user's clipboard comes back.
        deps.restoreDelay = std::chrono::milliseconds(300);
        service = std::make_unique<DesktopTextInputService>(InputMode::duvozOdida, deps);
    }
};

void SmartPasteIntoX11Window(benchmark::State& state) {
    static Desktop desktop;
    std::stop_source stop;
    for (auto _ : state) {
        const auto piece = " round " + std::to_string(++desktop.round) + " 這是測試";
        desktop.expected += piece;
        const auto start = std::chrono::steady_clock::now();
        desktop.service->injectText(piece, stop.get_token());
        while (desktop.window.text() != desktop.expected) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                state.SkipWithError(("the text did not arrive; the window holds: " + desktop.window.text()).c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        desktop.service->waitForPendingInjection(stop.get_token());
    }
}
BENCHMARK(SmartPasteIntoX11Window)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50", [](const std::vector<double>& values) {
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    });

} // namespace
