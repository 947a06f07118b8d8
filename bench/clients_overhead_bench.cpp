// The client's own share of one batch transcription: building the body, archiving the request, sending it
// through the executor over a pooled TLS connection, reading and parsing the reply, archiving it and logging.
// The peer answers from 127.0.0.1 at once; the time it spends in its handler (reading the upload, answering)
// is subtracted, so what is left is the client's work plus the loopback's.
#include "ai/clients/open_ai_clients.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "support/fake_http_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using namespace quillora;

struct LoopbackClients {
    test::FakeHttpPeer peer{test::FakeHttpPeer::Transport::https};
    test::TempDir folder;
    QuilloraPaths paths = QuilloraPaths::discover(PathsEnvironment{folder / "config"});
    QuilloraLogger logger{paths, std::string("bench")};
    HttpClient http{options()};
    CurlHttp2Uploader curl;
    RealSleeper sleeper;
    SteadyMonotonicClock clock;
    RequestExecutor requests{http, curl, sleeper, clock};
    OpenAiClients clients{requests, http, logger};
    RecordingArchiveSession archive{folder / "run", true};

    explicit LoopbackClients(std::string reply) {
        std::filesystem::create_directories(archive.path);
        peer.otherwise({200, std::move(reply)});
    }
    HttpClientOptions options() const {
        HttpClientOptions options;
        options.connectTo = {peer.connectTo("api.openai.com"), peer.connectTo("generativelanguage.googleapis.com")};
        options.caFile = test::testCertificate().certificate;
        options.offlineMode = [] { return false; };
        return options;
    }
};

void runTranscriptions(benchmark::State& state, const AppConfig& config, std::string reply) {
    LoopbackClients loopback(std::move(reply));
    // 16 kHz mono PCM16: 32,000 bytes a second of speech.
    const std::string wav(static_cast<std::size_t>(state.range(0)) * 32'000 + 44, '\x01');
    std::optional<RecordingArchiveSession> archive = loopback.archive;
    loopback.clients.transcribe(config, wav, "audio.wav", archive, {}); // opens the pooled connection
    for (auto _ : state) {
        const auto peerBefore = loopback.peer.handlingTime();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(loopback.clients.transcribe(config, wav, "audio.wav", archive, {}));
        const auto total = std::chrono::steady_clock::now() - start;
        const auto peer = loopback.peer.handlingTime() - peerBefore;
        state.SetIterationTime(std::chrono::duration<double>(total - peer).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wav.size()));
}

AppConfig configFor(std::string base, std::string model) {
    AppConfig config;
    config.transcription.apiBase = std::move(base);
    config.transcription.model = std::move(model);
    config.transcription.apiKey = "sk-bench-0123456789abcdef";
    config.transcription.language = "zh-TW";
    return config;
}

// OpenAI-style multipart upload; the argument is seconds of audio.
void BM_TranscriptionOverheadMultipart(benchmark::State& state) {
    runTranscriptions(state, configFor("https://api.openai.com/v1", "whisper-1"),
                      R"({"text":"今天天氣很好，我們出去走走吧。"})");
}
BENCHMARK(BM_TranscriptionOverheadMultipart)->Arg(2)->Arg(30)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Gemini: the audio in Base64 inside a JSON body.
void BM_TranscriptionOverheadGeminiJson(benchmark::State& state) {
    runTranscriptions(state, configFor("https://generativelanguage.googleapis.com", "gemini-2.5-flash"),
                      R"({"candidates":[{"content":{"parts":[{"text":"{\"text\":\"今天天氣很好。\"}"}]}}]})");
}
BENCHMARK(BM_TranscriptionOverheadGeminiJson)->Arg(2)->Arg(30)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
