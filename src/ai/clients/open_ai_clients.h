#pragma once

#include "ai/clients/connection_prewarm.h"
#include "ai/clients/http_client.h"
#include "ai/clients/prompt_correction.h"
#include "ai/clients/request_executor.h"
#include "config/app_config.h"
#include "config/recording_archive.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "util/uuid.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class QuilloraLogger;

// The on-device transcriber: the WAV, its file name, the configured language exactly as configured and the
// run's archive; gives the transcript. It writes its own archive files and log lines.
using OnDeviceTranscriber =
    std::function<std::string(std::string_view wav, std::string_view fileName, std::string_view language,
                              const std::optional<RecordingArchiveSession>& archive, std::stop_token stop)>;

// Transcribes a recording for an Azure speech model that only works in realtime, by replaying it over the
// realtime WebSocket; writes its own request file and log lines.
using RealtimeReplayTranscriber = std::function<std::string(
    const AppConfig& config, const EffectiveOpenAiSettings& settings, std::string_view wav, std::string_view fileName,
    const std::optional<RecordingArchiveSession>& archive, QuilloraLogger& logger, std::stop_token stop)>;

// The on-device speech analyzer is not offered on this system: fails with its message for that case.
std::string onDeviceTranscriptionUnavailable(std::string_view wav, std::string_view fileName, std::string_view language,
                                             const std::optional<RecordingArchiveSession>& archive,
                                             std::stop_token stop);

struct OpenAiClientsOptions {
    OnDeviceTranscriber appleTranscriber;                  // empty: on-device speech is unavailable
    RealtimeReplayTranscriber realtimeReplay;              // empty: realtime-only Azure models fail
    std::function<bool()> offlineMode;                     // QUILLORA_OFFLINE; empty reads the process environment
    UuidSource uuid;                                       // multipart boundaries; empty: makeUuid
    PromptCorrectionPrewarmLog* prewarmThrottle = nullptr; // empty: the process's
    const MonotonicClock* clock = nullptr;                 // prewarm timing; empty: the steady clock
    ToolCallExecutor executeToolCall;                      // the correction's tools; empty: the built-in ones
    OnDevicePromptCorrection onDeviceCorrection;           // empty: the on-device model is unavailable
};

// The application's client for cloud speech-to-text, prompt correction and its connection prewarm. It keeps no state of a
// request: any number of transcriptions may run at once, each blocking its caller's thread. Requests go
// through the shared executor (retries, transports); the correction service uses the same one.
class OpenAiClients {
public:
    // `http` is the pool that `requests` sends through; the prewarm opens its connections there.
    OpenAiClients(const RequestExecutor& requests, const HttpClient& http, QuilloraLogger& logger,
                  OpenAiClientsOptions options = {});

    // Turns one finished recording into text with the configured transcription provider: on the device,
    // by realtime replay, or with one HTTP request (retried by the executor) whose request record and reply
    // body go into the run's archive as "transcription_request.json" and "transcription_response_body.json".
    // A reply saying the audio was too short gives "". Throws QuilloraError for an empty WAV, invalid
    // settings or an unbuildable target; APIHTTPStatusError for a failed status; the executor's transport
    // error; CancellationError when `stop` ends it (nothing more is archived then).
    std::string transcribe(const AppConfig& config, std::string_view wav, std::string_view fileName,
                           const std::optional<RecordingArchiveSession>& archive, std::stop_token stop) const;

    // Rewrites a transcript with the AI-prompt model; see PromptCorrectionService.
    PromptCorrectionResult correct(const PromptCorrectionInput& input, ToolHost& toolHost, std::stop_token stop) const;

    // See ConnectionPrewarmer; returns at once.
    void prewarmPromptCorrectionConnection(const AppConfig& config);

    const RequestExecutor& requests() const { return requests_; }
    QuilloraLogger& logger() const { return logger_; }

private:
    const RequestExecutor& requests_;
    QuilloraLogger& logger_;
    OnDeviceTranscriber appleTranscriber_;
    RealtimeReplayTranscriber realtimeReplay_;
    std::function<bool()> offlineMode_;
    UuidSource uuid_;
    ConnectionPrewarmer prewarmer_;
    PromptCorrectionService corrector_;
};

} // namespace quillora
