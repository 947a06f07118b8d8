// The history window opens onto a page of the archive and follows every keystroke of its search, without the
// GUI thread ever waiting on the disk.
#include "bench/history_archive.h"
#include "bench/qt_application.h"
#include "config/quillora_logger.h"
#include "history/window/history_window_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <chrono>

namespace {

using namespace quillora;

// The longest the GUI thread went without running its events while a measurement ran.
class StallWatch {
public:
    StallWatch() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto gap = clock_.restart();
            if (gap > longest_)
                longest_ = gap;
        });
        clock_.start();
        timer_.start();
    }
    qint64 longestMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

struct Window {
    Window() {
        bench::application();
        PathsEnvironment environment;
        environment.configBase = bench::archive().recordings().parent_path() / "config";
        paths = QuilloraPaths::discover(environment);
        paths.ensure();
        paths.recordingsDir = bench::archive().recordings();
        logger = std::make_unique<QuilloraLogger>(paths, std::string("bench"));
        prompts = std::make_unique<PromptStore>(paths);
        prompts->ensureDefaults();
        HistoryWindowDependencies dependencies;
        dependencies.paths = paths;
        dependencies.prompts = prompts.get();
        dependencies.logger = logger.get();
        controller = std::make_unique<HistoryWindowController>(std::move(dependencies));
    }
    QString status() const { return controller->window()->findChild<QLabel*>("historyStatus")->text(); }
    // Runs events until the latest load has been applied; `paint` paints the whole window at once after it.
    void waitForList(bool paint = false) {
        while (status() == "載入歷史記錄中…")
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (paint)
            controller->window()->repaint();
    }

    QuilloraPaths paths;
    std::unique_ptr<QuilloraLogger> logger;
    std::unique_ptr<PromptStore> prompts;
    std::unique_ptr<HistoryWindowController> controller;
};

void BM_HistoryWindowFirstPage(benchmark::State& state) {
    qint64 stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Window window;
        window.waitForList();
        StallWatch watch;
        state.ResumeTiming();
        window.controller->show();
        window.waitForList(true);
        state.PauseTiming();
        stall = std::max(stall, watch.longestMs());
        window.controller.reset();
        state.ResumeTiming();
    }
    state.counters["maxGuiStallMs"] = static_cast<double>(stall);
}
BENCHMARK(BM_HistoryWindowFirstPage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HistoryWindowSearchKeystroke(benchmark::State& state) {
    Window window;
    window.controller->show();
    window.waitForList();
    auto* search = window.controller->window()->findChild<QLineEdit*>("historySearchField");
    StallWatch watch;
    int loads = 0;
    QObject::connect(window.controller.get(), &HistoryWindowController::historyLoadApplied, [&] { ++loads; });
    bool needle = false;
    for (auto _ : state) {
        // Alternating texts: each keystroke changes the query, as typing does. The throttle may hold a keystroke
        // back until its interval is over; it counts until the list shows its result.
        const int before = loads;
        search->setText(needle ? "needl" : "needle");
        needle = !needle;
        while (loads == before)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.counters["maxGuiStallMs"] = static_cast<double>(watch.longestMs());
    state.counters["loadsPerKeystroke"] = static_cast<double>(loads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HistoryWindowSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
