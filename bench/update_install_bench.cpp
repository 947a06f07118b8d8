// An update's downtime on a desktop of its own (Xvfb, openbox, trayer): from the moment the old Quillora has
// exited after "安裝更新項目" to the moment the new version holds the single-instance lock. The installer
// script's wait for the old process and the new program's start up to its lock are what is measured.
#if defined(QUILLORA_BENCH_CLIENTS) && defined(QUILLORA_PROGRAM)

#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "update/desktop/update_desktop.h"
#include "support/build_paths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace quillora::bench {

namespace {

using namespace std::chrono_literals;

void BM_UpdateInstallDowntime(benchmark::State& state) {
    for (auto _ : state) {
        test::QuilloraDesktop desktop;
        test::ProcessesBelowGuard relaunched{desktop.home()};
        test::FakeHttpPeer storage(test::FakeHttpPeer::Transport::https);
        test::prepareInstalledUpdate(desktop, storage);
        desktop.start();
        const auto window = desktop.x().waitForWindow("Quillora 更新可用", 20s);
        if (!window) {
            state.SkipWithError("the update prompt did not show");
            return;
        }
        desktop.x().startClient({"xdotool", "windowactivate", "--sync", std::to_string(*window)})->wait(5000);
        desktop.pressKey("key", "Return");
        // Polled every millisecond: the exit, then the lock taken again.
        while (desktop.program().wait(1) < 0) {
        }
        const auto exited = std::chrono::steady_clock::now();
        const auto folder = desktop.configFolder();
        const auto limit = exited + 30s;
        while (!test::instanceLockHeld(folder) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        const auto locked = std::chrono::steady_clock::now();
        if (locked >= limit) {
            state.SkipWithError("the new version did not take the lock");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(locked - exited).count());
    }
}

} // namespace

BENCHMARK(BM_UpdateInstallDowntime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace quillora::bench

#endif
