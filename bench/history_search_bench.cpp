// A history search over 5,000 archived runs, as each keystroke in the history window asks for one: the store that
// reads every run folder again, the index the window keeps between keystrokes, and the window itself.
#include "bench/history_archive.h"
#include "bench/qt_application.h"
#include "config/quillora_logger.h"
#include "history/history_search_index.h"
#include "history/history_service.h"
#include "history/window/history_window_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <chrono>

namespace {

using namespace quillora;

constexpr int kSearchRuns = 5'000;
constexpr std::size_t kPage = 21; // a page of the list and the one more that tells whether more exist

const std::filesystem::path& recordings() {
    static const std::filesystem::path folder = bench::archive(kSearchRuns).recordings();
    return folder;
}

// Each keystroke changes the query, as typing does.
const char* query(int keystroke) {
    return keystroke % 2 ? "needl" : "needle";
}

// The store alone, reading every run folder on every call (what each keystroke cost before the index).
void BM_HistorySearch5000StoreReadsEveryRun(benchmark::State& state) {
    const HistoryService history(recordings());
    int keystroke = 0;
    for (auto _ : state)
        if (history.search(query(keystroke++), kPage, HistoryRatingFilter::all).size() != kPage)
            state.SkipWithError("the search found the wrong runs");
}
BENCHMARK(BM_HistorySearch5000StoreReadsEveryRun)->Unit(benchmark::kMillisecond);

// The index once built: each keystroke lists the folder, checks each run's times and reads only the page it returns.
void BM_HistorySearch5000Index(benchmark::State& state) {
    HistorySearchIndex index(recordings());
    index.refresh();
    int keystroke = 0;
    for (auto _ : state)
        if (index.search(query(keystroke++), kPage, HistoryRatingFilter::all).size() != kPage)
            state.SkipWithError("the search found the wrong runs");
    // Every run found, not only a page: the whole archive's matches, newest first.
    if (index.search("needle", kSearchRuns, HistoryRatingFilter::all).size() != kSearchRuns / 100)
        state.SkipWithError("the index found the wrong runs");
}
BENCHMARK(BM_HistorySearch5000Index)->Unit(benchmark::kMillisecond);

// The first search of a window (or the window's reading ahead once its first page shows): the whole archive.
void BM_HistorySearch5000IndexFirstSearch(benchmark::State& state) {
    for (auto _ : state) {
        HistorySearchIndex index(recordings());
        benchmark::DoNotOptimize(index.search("needle", kPage, HistoryRatingFilter::all));
    }
}
BENCHMARK(BM_HistorySearch5000IndexFirstSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

// The window: from a keystroke in the search field to the list showing its result. Keystrokes come further apart
// than the window's refresh throttle (0.1 s), so each one is searched on its own rather than held back.
void BM_HistoryWindow5000SearchKeystroke(benchmark::State& state) {
    bench::application();
    PathsEnvironment environment;
    environment.configBase = recordings().parent_path() / "config";
    QuilloraPaths paths = QuilloraPaths::discover(environment);
    paths.ensure();
    paths.recordingsDir = recordings();
    QuilloraLogger logger(paths, std::string("bench"));
    PromptStore prompts(paths);
    prompts.ensureDefaults();
    HistoryWindowDependencies dependencies;
    dependencies.paths = paths;
    dependencies.prompts = &prompts;
    dependencies.logger = &logger;
    HistoryWindowController controller(std::move(dependencies));
    int loads = 0;
    QObject::connect(&controller, &HistoryWindowController::historyLoadApplied, [&] { ++loads; });
    const auto runEventsUntil = [](auto done) {
        while (!done())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    controller.show();
    runEventsUntil([&] { return !controller.isRefreshPending(); });
    auto* search = controller.window()->findChild<QLineEdit*>("historySearchField");
    QElapsedTimer sinceLast;
    const auto keystroke = [&](const char* text) {
        runEventsUntil([&] { return sinceLast.isValid() ? sinceLast.elapsed() > 120 : true; });
        const int before = loads;
        QElapsedTimer timer;
        timer.start();
        search->setText(text);
        runEventsUntil([&] { return loads != before && !controller.isRefreshPending(); });
        sinceLast.start();
        return timer.nsecsElapsed();
    };
    // The first keystroke finds the index read ahead, or reads it itself.
    state.counters["firstKeystrokeMs"] = double(keystroke("needle")) / 1e6;
    int count = 0;
    for (auto _ : state)
        state.SetIterationTime(double(keystroke(query(++count))) / 1e9);
    if (controller.rows().empty())
        state.SkipWithError("the window listed nothing");
}
BENCHMARK(BM_HistoryWindow5000SearchKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace
