// Downloading and verifying a 100 MB update package from a loopback HTTPS peer: the wall time of one
// downloadUpdate, and how far the process's resident memory peaks above where it stood before. The peer
// generates the bytes as it sends them, so only the client's buffers count.
#ifdef QUILLORA_BENCH_CLIENTS

#include "ai/clients/http_client.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "update/update_download.h"
#include "util/sha256.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quillora::bench {

namespace {

constexpr std::size_t kPackageBytes = 100 * 1000 * 1000;
constexpr std::size_t kChunk = 256 * 1024;

// A deterministic, poorly compressible pattern, the same for the peer and for the expected digest.
std::string chunkAt(std::size_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (offset / kChunk);
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return bytes;
}

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return 0;
}

// Resets the peak resident size to the current one.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_UpdateDownload100MB(benchmark::State& state) {
    const auto& certificate = test::testCertificate();
    httplib::SSLServer server(certificate.certificate.c_str(), certificate.privateKey.c_str());
    server.Get("/pkg/quillora.tar.gz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(kPackageBytes, "application/gzip",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          const std::size_t length = std::min(kChunk, kPackageBytes - offset);
                                          const std::string bytes = chunkAt(offset, length);
                                          return sink.write(bytes.data(), bytes.size());
                                      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    Sha256Hasher hasher;
    for (std::size_t offset = 0; offset < kPackageBytes; offset += kChunk) {
        hasher.update(chunkAt(offset, std::min(kChunk, kPackageBytes - offset)));
    }
    AvailableUpdate update;
    update.version = "1.4.0";
    update.downloadURL = "https://downloads.norvalelearn.com/pkg/quillora.tar.gz";
    update.sha256 = hasher.finishHex();

    HttpClientOptions options;
    options.connectTo = {"downloads.norvalelearn.com:443:127.0.0.1:" + std::to_string(port)};
    options.caFile = certificate.certificate;
    HttpClient client(options);
    test::TempDir home;

    double peakGrowthMB = 0;
    for (auto _ : state) {
        const long before = statusKilobytes("VmRSS");
        resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        downloadUpdate(update, home / "updates", client, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        peakGrowthMB = std::max(peakGrowthMB, (statusKilobytes("VmHWM") - before) / 1024.0);
    }
    state.counters["peak_rss_growth_MB"] = peakGrowthMB;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
    server.stop();
    serving.join();
}

} // namespace

BENCHMARK(BM_UpdateDownload100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace quillora::bench

#endif
