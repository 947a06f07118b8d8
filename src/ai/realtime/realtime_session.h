#pragma once

#include "config/app_config.h"
#include "credentials/core/provider_kind.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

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
    // cumulative text; throws on failure or CancellationError when `stop` is requested.
    virtual std::string finish(double completionTimeoutSeconds, std::stop_token stop) = 0;
    // Aborts: tasks stop and the socket closes. Never throws.
    virtual void cancel() = 0;
    // Asks the session to stop quietly.
    virtual void requestQuietStop() = 0;
    // Read after finish.
    virtual bool noSpeechDetected() const = 0;
    virtual bool metaFinalTranscriptDropped() const = 0;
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
};

using RealtimeSessionFactory = std::function<std::unique_ptr<RealtimeSession>(RealtimeSessionParameters)>;

} // namespace quillora
