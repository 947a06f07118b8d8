// The benchmarks' entry. One flag is ours: it turns the process into the probe that measures the first
// transcription of a fresh process (started by that benchmark for each of its iterations).
#include <benchmark/benchmark.h>

#ifdef QUILLORA_BENCH_CLIENTS
#include "bench/clients_first_request.h"
#endif

#include "util/process_heap.h"

#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    // As the application does at start-up.
    quillora::keepFreedHeapResident();
#ifdef QUILLORA_BENCH_CLIENTS
    using namespace quillora::bench;
    if (argc == 2 && std::string_view(argv[1]).starts_with(kFirstRequestProbeFlag)) {
        const std::string_view spec = std::string_view(argv[1]).substr(kFirstRequestProbeFlag.size());
        const auto colon = spec.find(':');
        const Format format = spec.substr(0, colon) == "gemini" ? Format::geminiJson : Format::multipart;
        return runFirstRequestProbe(format, std::atol(std::string(spec.substr(colon + 1)).c_str()));
    }
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
