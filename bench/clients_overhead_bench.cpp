// The client's own share of one batch transcription: building the body, archiving the request, sending it
// through the executor over a pooled TLS connection, reading and parsing the reply, archiving it and logging.
// The peer answers from 127.0.0.1 at once.
//
// The time reported is the CPU time of the calling thread, kernel time included (socket writes, TLS, page
// faults): all of the client's work runs on that thread and none of the peer's does, so nothing is
// subtracted for the peer. The counter `wall_us` is a conservative cross-check: the wall time less only the
// peer's answering after it had read the whole body (its reading overlaps the client's sending and stays in).
#include "bench/clients_first_request.h"

#include "ai/clients/open_ai_clients.h"
#include "ai/clients/transcription_request_bodies.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "support/fake_http_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

extern char** environ;

namespace quillora::bench {

namespace {

using namespace quillora;

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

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
    std::optional<RecordingArchiveSession> archive;

    explicit LoopbackClients(std::string reply) { peer.otherwise({200, std::move(reply)}); }
    HttpClientOptions options() const {
        HttpClientOptions options;
        options.connectTo = {peer.connectTo("api.openai.com"), peer.connectTo("generativelanguage.googleapis.com")};
        options.caFile = test::testCertificate().certificate;
        options.offlineMode = [] { return false; };
        return options;
    }
};

struct Measured {
    std::chrono::nanoseconds cpu;
    std::chrono::nanoseconds wall;
};

Measured measureOne(LoopbackClients& loopback, const AppConfig& config, const std::string& wav) {
    // Each recording has an archive folder of its own, made before its transcription starts; rewriting
    // the files of one folder over and over would time the file system's flush of replaced files instead.
    static int run = 0;
    loopback.archive = RecordingArchiveSession{loopback.folder / ("run-" + std::to_string(++run)), true};
    std::filesystem::create_directories(loopback.archive->path);
    const auto peerBefore = loopback.peer.answeringTime();
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = threadCpuTime();
    benchmark::DoNotOptimize(loopback.clients.transcribe(config, wav, "audio.wav", loopback.archive, {}));
    const auto cpu = threadCpuTime() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    return {cpu, wall - (loopback.peer.answeringTime() - peerBefore)};
}

AppConfig configFor(Format format) {
    AppConfig config;
    const bool gemini = format == Format::geminiJson;
    config.transcription.apiBase = gemini ? "https://generativelanguage.googleapis.com" : "https://api.openai.com/v1";
    config.transcription.model = gemini ? "gemini-2.5-flash" : "whisper-1";
    config.transcription.apiKey = "sk-bench-0123456789abcdef";
    config.transcription.language = "zh-TW";
    return config;
}

std::string replyFor(Format format) {
    return format == Format::geminiJson
               ? R"({"candidates":[{"content":{"parts":[{"text":"{\"text\":\"今天天氣很好。\"}"}]}}]})"
               : R"({"text":"今天天氣很好，我們出去走走吧。"})";
}

// 16 kHz mono PCM16: 32,000 bytes a second of speech.
std::string wavOf(long seconds) {
    return std::string(static_cast<std::size_t>(seconds) * 32'000 + 44, '\x01');
}

void runWarm(benchmark::State& state, Format format) {
    LoopbackClients loopback(replyFor(format));
    const auto config = configFor(format);
    const std::string wav = wavOf(state.range(0));
    measureOne(loopback, config, wav); // opens the pooled connection
    std::chrono::nanoseconds wall{0};
    for (auto _ : state) {
        const auto measured = measureOne(loopback, config, wav);
        wall += measured.wall;
        state.SetIterationTime(std::chrono::duration<double>(measured.cpu).count());
    }
    state.counters["wall_us"] = benchmark::Counter(
        std::chrono::duration<double, std::micro>(wall).count() / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wav.size()));
}

// The first request of a fresh process, measured in a child started for each iteration (see
// runFirstRequestProbe). Its connection is already open, as the application's prewarming leaves it.
void runFirstRequest(benchmark::State& state, Format format) {
    const std::string argument = std::string(kFirstRequestProbeFlag) + (format == Format::geminiJson ? "gemini" : "multipart") +
                                 ":" + std::to_string(state.range(0));
    std::chrono::nanoseconds wall{0};
    for (auto _ : state) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(argument.c_str()), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) throw std::runtime_error("spawn failed");
        std::string output;
        char buffer[256];
        for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        long long cpuNs = 0, wallNs = 0;
        if (std::sscanf(output.c_str(), "%lld %lld", &cpuNs, &wallNs) != 2) {
            state.SkipWithError("the probe gave no figures");
            return;
        }
        wall += std::chrono::nanoseconds(wallNs);
        state.SetIterationTime(static_cast<double>(cpuNs) / 1e9);
    }
    state.counters["wall_us"] = benchmark::Counter(
        std::chrono::duration<double, std::micro>(wall).count() / static_cast<double>(state.iterations()));
}

} // namespace

int runFirstRequestProbe(Format format, long seconds) {
    LoopbackClients loopback(replyFor(format));
    const auto config = configFor(format);
    const std::string wav = wavOf(seconds);
    // Opens the pooled connection with a small request, as prewarming does; no body is built.
    HttpRequest warm;
    warm.url = format == Format::geminiJson ? "https://generativelanguage.googleapis.com/" : "https://api.openai.com/";
    warm.method = "HEAD";
    loopback.http.send(warm, {});
    const auto measured = measureOne(loopback, config, wav);
    std::printf("%lld %lld\n", static_cast<long long>(measured.cpu.count()),
                static_cast<long long>(measured.wall.count()));
    return 0;
}

namespace {

// OpenAI-style multipart upload and Gemini (the audio in Base64 inside a JSON body); the argument is seconds
// of audio.
void BM_TranscriptionOverheadMultipart(benchmark::State& state) { runWarm(state, Format::multipart); }
void BM_TranscriptionOverheadGeminiJson(benchmark::State& state) { runWarm(state, Format::geminiJson); }
void BM_FirstTranscriptionOfAFreshProcessMultipart(benchmark::State& state) {
    runFirstRequest(state, Format::multipart);
}
void BM_FirstTranscriptionOfAFreshProcessGeminiJson(benchmark::State& state) {
    runFirstRequest(state, Format::geminiJson);
}
// Building the body alone, the part of the overhead that grows with the audio besides sending it.
void BM_TranscriptionBodyMultipart(benchmark::State& state) {
    const std::string wav = wavOf(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildOpenAICompatibleTranscriptionBody(
            wav, "audio.wav", "whisper-1", "json", "zh-TW", "QuilloraBoundary0A1B2C3D-0000-4000-8000-00000000ABCD"));
    }
}
void BM_TranscriptionBodyGeminiJson(benchmark::State& state) {
    const std::string wav = wavOf(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(geminiTranscriptionBodyText(wav, "zh-TW", "gemini-2.5-flash"));
}
BENCHMARK(BM_TranscriptionBodyMultipart)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionBodyGeminiJson)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionOverheadMultipart)->Arg(2)->Arg(30)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionOverheadGeminiJson)->Arg(2)->Arg(30)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstTranscriptionOfAFreshProcessMultipart)
    ->Arg(2)->Arg(30)->Iterations(8)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstTranscriptionOfAFreshProcessGeminiJson)
    ->Arg(2)->Arg(30)->Iterations(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace quillora::bench
