// Turning release notes into plain text runs on the update check's thread, which quitting waits for: it must
// stay linear in the size of the notes (up to the 1 MiB the download allows), whatever their shape.
#ifdef QUILLORA_BENCH_CLIENTS

#include "update/release_notes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Opening brackets with nothing to close them: every one of them starts a failed link.
void BM_ReleaseNotesUnclosedBrackets(benchmark::State& state) {
    const std::string notes(static_cast<std::size_t>(state.range(0)), '[');
    for (auto _ : state)
        benchmark::DoNotOptimize(quillora::normalizeUpdateReleaseNotesText(notes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReleaseNotesUnclosedBrackets)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Nothing but marks that are removed or replaced everywhere, 1 MiB of each.
void BM_ReleaseNotesOnlyMarks(benchmark::State& state) {
    const char* const marks[] = {"**", "\r\n", "`", "> "};
    const std::string mark = marks[state.range(0)];
    std::string notes;
    while (notes.size() < (1u << 20))
        notes += mark;
    for (auto _ : state)
        benchmark::DoNotOptimize(quillora::normalizeUpdateReleaseNotesText(notes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * notes.size()));
}
BENCHMARK(BM_ReleaseNotesOnlyMarks)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// List items: every line meets the list-marker patterns.
void BM_ReleaseNotesListLines(benchmark::State& state) {
    std::string notes;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        notes += "- x\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(quillora::normalizeUpdateReleaseNotesText(notes));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReleaseNotesListLines)->Arg(2'500)->Arg(250'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Links, images and emphasis mixed as real notes have them, 1 MiB of it.
void BM_ReleaseNotesMixedMegabyte(benchmark::State& state) {
    const std::string block =
        "## 1.4.0\n\n- [x] **快** [docs](https://example.com/a) ![logo](a.png)\n> quoted `code`\n\n";
    std::string notes;
    while (notes.size() < (1u << 20))
        notes += block;
    for (auto _ : state)
        benchmark::DoNotOptimize(quillora::normalizeUpdateReleaseNotesText(notes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * notes.size()));
}
BENCHMARK(BM_ReleaseNotesMixedMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

#endif
