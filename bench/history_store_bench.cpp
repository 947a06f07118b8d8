// The history window lists a page on every opening and searches on every keystroke, over the whole archive.
#include "bench/history_archive.h"
#include "history/history_service.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using quillora::bench::archive;
using quillora::bench::kRuns;

// Only the `latest` call is timed. The service is built once from the archive's recordings before
// the loop, and every rating is admitted on each call.
void BM_HistoryLatestPage(benchmark::State& state) {
    const quillora::HistoryService history(archive().recordings());
    for (auto _ : state)
        benchmark::DoNotOptimize(history.latest(21, quillora::HistoryRatingFilter::all));
}
BENCHMARK(BM_HistoryLatestPage)->Unit(benchmark::kMillisecond);

void BM_HistorySearchOnePercent(benchmark::State& state) {
    const quillora::HistoryService history(archive().recordings());
    std::size_t found = 0;
    for (auto _ : state)
        found = history.search("NEEDLE", 1000, quillora::HistoryRatingFilter::all).size();
    // The check runs once, after timing, on the last iteration's result, so it adds nothing to the
    // measured time. The expected count uses integer division: kRuns of 1050 would expect 10. A
    // wrong count marks the benchmark as errored instead of reporting a time for a search that
    // found the wrong runs.
    if (found != kRuns / 100)
        state.SkipWithError("the search found the wrong runs");
}
BENCHMARK(BM_HistorySearchOnePercent)->Unit(benchmark::kMillisecond);

} // namespace
