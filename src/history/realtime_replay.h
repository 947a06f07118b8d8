#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/realtime/realtime_session.h"
#include "capture/pcm_wave.h"
#include "config/app_config.h"
#include "config/recording_archive.h"
#include "credentials/core/effective_open_ai_settings.h"
#include "util/cancellation.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class QuilloraLogger;

// Feeds a finished WAV recording through a realtime transcription session as if it were being spoken and
// returns the final transcript, retrying the whole replay (a new session, from the first sample) up to three
// times when a failure looks transient. A call owns at most one live session at a time; the object keeps no
// state between calls, so calls may run at once on different threads.
class RealtimeReplay {
public:
    struct Dependencies {
        RealtimeSessionFactory sessions;  // empty: the production sessions (makeRealtimeSessionFactory)
        std::shared_ptr<Sleeper> sleeper; // the pauses between chunks and before retries; empty: real waits
    };

    explicit RealtimeReplay(Dependencies dependencies = {});

    // Re-transcription of a history entry: 100 ms chunks, each but the last followed by a 20 ms pause, a 20 s
    // completion wait and "realtime_transcription.json" written into `archive`. Retries after 500, 1000, 2000 ms.
    std::string transcribeHistoryArchive(const AppConfig& config, std::string_view wav,
                                         const RecordingArchiveSession& archive, QuilloraLogger& logger,
                                         std::stop_token stop) const;
    // A batch transcription for a realtime-only Azure model: unpaced chunks, a 180 s completion wait and
    // "transcription_request.json" (best effort) when an archive is given. Retries after base × 1, 2, 4.
    std::string transcribeViaAzureMAI(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                      std::string_view wav, std::string_view fileName,
                                      const std::optional<RecordingArchiveSession>& archive, QuilloraLogger& logger,
                                      std::stop_token stop,
                                      std::chrono::nanoseconds retryBaseDelay = std::chrono::milliseconds(500)) const;

    // The second entry point in the form the batch client takes (`OpenAiClientsOptions::realtimeReplay`).
    RealtimeReplayTranscriber batchTranscriber() const;

private:
    struct Shared;
    std::shared_ptr<const Shared> shared_;
};

// Whether a failed replay attempt may be repeated: transient HTTP statuses, transport and system errors, and
// texts that name a passing failure; never a cancellation or a refused configuration or credential.
bool isRetryableRealtimeTranscriptionError(const std::exception_ptr& error, const std::stop_token& stop = {});

// The content of "realtime_transcription.json" for a history replay (17 keys).
nlohmann::json realtimeHistoryRetranscriptionDiagnostics(const AppConfig& config, const PCM16WaveData& audio);

} // namespace quillora
