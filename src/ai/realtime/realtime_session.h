#pragma once

#include "config/app_config.h"
#include "credentials/core/provider_kind.h"
#include "util/cancellation.h"
#include "util/monotonic_clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

class QuilloraLogger;
class RealtimeWebSocketTransportFactory;
class RealtimeHTTPTransport;

// End-of-stream policy for Azure Voice Live: trailing silence, then a quiet tail.
struct RealtimeTailSettlePolicy {
    double trailingSilenceSeconds = 2.5;
    double quietPeriod = 1.5;
    bool operator==(const RealtimeTailSettlePolicy&) const = default;
};

// End-of-stream policy for Meta: trailing silence, then a settle phase before the end-of-stream message.
struct MetaRealtimeTailPolicy {
    double trailingSilenceSeconds = 1.5;
    double settleQuietPeriod = 0.6;
    double settleDeadline = 2.0;
    bool operator==(const MetaRealtimeTailPolicy&) const = default;
};

// The pauses and bounds of a session; tests shorten them.
struct RealtimeSessionTimings {
    // How long a session may try to connect: counted from start(), and afresh from the drop of a connection that
    // delivered some of the transcript. A connection that only completed its handshake earns no new window.
    std::chrono::milliseconds reconnectWindow{10'000};
    std::chrono::milliseconds reconnectPause{500}; // at least this between the end of one attempt and the next
    // Once finish() is called no new attempt starts; one still under way is given up after this long. None: it
    // runs to its own limit (a replay calls finish() right after handing over its audio, before any connection).
    std::optional<std::chrono::milliseconds> connectingGraceAfterRelease;
    std::chrono::milliseconds commitPoll{100};           // one poll of the commit wait
    std::chrono::milliseconds outstandingItemGrace{250}; // extra wait for committed items still open
    std::chrono::milliseconds compatibleQuietPeriod{1000};
    std::chrono::milliseconds finishCheckInterval{50}; // Gemini and Meta end-of-stream checks
    std::chrono::milliseconds geminiDrainQuiet{750};
    std::chrono::milliseconds setupAcknowledgementTimeout{10'000};
    std::chrono::milliseconds compatibleAcknowledgementDeadline{5'000};
    std::chrono::milliseconds requestTimeout{60'000};
};

// A recording streamed to a realtime speech service while the user speaks, reduced to one cumulative transcript.
// Its operations run one at a time on the session's own strand; callers never wait on its socket.
class RealtimeSession {
public:
    virtual ~RealtimeSession() = default;

    // Begins connecting unless a connection attempt runs; audio appended meanwhile is queued. Returns at once.
    virtual void start() = 0;
    // One captured block (interleaved PCM16); resampled to 24 kHz mono and queued or sent. Never throws.
    virtual void append(const std::vector<int16_t>& samples, double sampleRate, int channels) = 0;
    // Ends the audio stream, waits at most `completionTimeoutSeconds` for the final transcript and returns the
    // cumulative text; throws on failure or CancellationError when `stop` is requested. From the call on the
    // session reconnects no more: without a working connection it throws, so the caller can fall back at once.
    virtual std::string finish(double completionTimeoutSeconds, std::stop_token stop) = 0;
    // Aborts: tasks stop and the socket closes. Never throws.
    virtual void cancel() = 0;
    // Asks the session to stop quietly.
    virtual void requestQuietStop() = 0;
    // Opens the provider's socket, completes its setup (plus one confirmation where connecting proves too
    // little) and closes; throws the connection, handshake or protocol failure, CancellationError on `stop`.
    virtual void testConnection(std::stop_token stop) = 0;
    // Read after finish.
    virtual bool noSpeechDetected() const = 0;
    virtual bool metaFinalTranscriptDropped() const = 0;
    // Whether the service sent any transcript event (a blank one included): a service that never did has not
    // heard the recording at all.
    virtual bool receivedTranscriptEvent() const = 0;
};

// What a session is created with.
struct RealtimeSessionParameters {
    std::string apiKey;
    std::string apiBase;
    ProviderKind providerKind = ProviderKind::openAiCompatible;
    std::string model;
    std::string language;
    RealtimeTranscriptionOptions options;
    std::function<void(const std::string& cumulativeTranscript)> onTranscript;
    std::function<void(bool degraded)> onConnectionDegraded;
    // Where the session logs; none logs nothing.
    std::shared_ptr<QuilloraLogger> logger;
    // Open the sockets and make the client-secret request; none gives the production transports.
    std::shared_ptr<RealtimeWebSocketTransportFactory> webSocketFactory;
    std::shared_ptr<RealtimeHTTPTransport> httpTransport;
    RealtimeTailSettlePolicy tailSettlePolicy;
    MetaRealtimeTailPolicy metaTailPolicy;
    RealtimeSessionTimings timings;
    // QUILLORA_OFFLINE; empty reads the process environment when a connection starts.
    std::function<bool()> offlineMode;
    // The connection window and the spacing of connection attempts; none: the steady clock.
    std::shared_ptr<const MonotonicClock> clock;
    // The pauses between connection attempts and the grace for outstanding items; none: real waits.
    std::shared_ptr<Sleeper> sleeper;
};

using RealtimeSessionFactory = std::function<std::unique_ptr<RealtimeSession>(RealtimeSessionParameters)>;

// Builds RealtimeTranscriptionSession objects; parameters without transports get Beast WebSockets and the
// application's HTTP client, and without a logger get `logger`.
RealtimeSessionFactory makeRealtimeSessionFactory(std::shared_ptr<QuilloraLogger> logger = nullptr);

} // namespace quillora
