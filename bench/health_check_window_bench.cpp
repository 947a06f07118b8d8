// The health check panel opens from the tray and redraws on every snapshot of its run: how long until the panel
// shows its first snapshot, and what one snapshot costs with many prompts.
#include "bench/qt_application.h"
#include "health/window/connection_test_window_opener.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

using namespace quillora;

HealthCheckState snapshot(std::size_t rows, HealthCheckStatus status) {
    HealthCheckState state;
    state.prefStatus = HealthCheckStatus::success;
    state.promptStatus = HealthCheckStatus::warning;
    state.promptWarning = "提示詞 7: 未知或廢棄的 YAML 欄位：Foo";
    for (std::size_t i = 0; i < rows; ++i) {
        HealthCheckItem item{"id-" + std::to_string(i), "提示詞 " + std::to_string(i), status, std::nullopt,
                             std::nullopt};
        if (i % 5 == 3)
            item.error = "HTTP 502；詳細錯誤請查看 Log 檔案。";
        if (i % 7 == 2)
            item.warning = "已將轉錄端點改為 api.groq.com，但未設定 QUILLORA_TRANSCRIPTION_API_KEY_ENV";
        state.profileItems.push_back(std::move(item));
    }
    return state;
}

// A run that reports its first snapshot at once and then waits for its stop, as a live test would.
HealthCheckState firstSnapshotThenWait(const HealthCheckUpdate& onUpdate, std::stop_token stop) {
    onUpdate(snapshot(3, HealthCheckStatus::pending));
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
    HealthCheckState final;
    final.overallFinished = true;
    final.aborted = true;
    return final;
}

ConnectionTestWindowController::Dependencies dependencies() {
    QuilloraPaths paths;
    paths.localDir = std::filesystem::temp_directory_path();
    return {paths, firstSnapshotThenWait, nullptr, nullptr};
}

// From the tray's request to the panel painted with the run's first snapshot.
void BM_HealthCheckPanelOpenToFirstSnapshot(benchmark::State& state) {
    auto& app = bench::application();
    for (auto _ : state) {
        ConnectionTestWindowOpener opener(dependencies);
        opener.open();
        auto* controller = opener.controller();
        while (controller->currentHealthState().profileItems.size() != 3)
            app.processEvents(QEventLoop::AllEvents, 1);
        controller->window()->repaint();
        state.PauseTiming();
        opener.close();
        app.processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HealthCheckPanelOpenToFirstSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// One snapshot rendered into a panel that lists 50 prompts (every row changes status).
void BM_HealthCheckSnapshotWith50Rows(benchmark::State& state) {
    auto& app = bench::application();
    ConnectionTestWindowController controller(dependencies(), {});
    controller.window()->show();
    const HealthCheckState states[] = {snapshot(50, HealthCheckStatus::checking),
                                       snapshot(50, HealthCheckStatus::success)};
    controller.updateState(states[1]);
    app.processEvents();
    std::size_t i = 0;
    for (auto _ : state) {
        controller.updateState(states[i++ % 2]);
        controller.window()->repaint();
    }
    controller.closeWindow();
}
BENCHMARK(BM_HealthCheckSnapshotWith50Rows)->Unit(benchmark::kMillisecond);

} // namespace
