/*
 * Replays an archived PCM16 WAV through a realtime transcription session, either to retranscribe a
 * history run or as a batch transcriber for Azure MAI models. Both public calls decode and bound
 * the audio, fill RealtimeSessionParameters from the config, then hand a ReplayPlan and a finisher
 * to Shared::run. Shared::run streams the samples in chunks, finishes the session and retries
 * failures that isRetryableRealtimeTranscriptionError judges transient, with exponential backoff
 * through the injected Sleeper. Shared sits behind a shared pointer, so copies of RealtimeReplay
 * use the same session factory and sleeper.
 */
#include "history/realtime_replay.h"

#include "ai/clients/http_client.h"
#include "ai/realtime/realtime_endpoint_diagnostics.h"
#include "ai/realtime/realtime_endpoint_urls.h"
#include "ai/realtime/realtime_setup_payloads.h"
#include "ai/realtime/realtime_transcription_provider.h"
#include "ai/realtime/realtime_transport_errors.h"
#include "config/quillora_logger.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/quillora_error.h"
#include "credentials/endpoint_resolver.h"
#include "credentials/core/redacted_error_text.h"
#include "util/atomic_file.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <boost/system/system_error.hpp>
#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <system_error>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The loop counter runs 0 to 3, so a replay makes at most four attempts; a failure on the fourth
// is rethrown whatever its kind.
constexpr int kMaxRetries = 3;
// Pause after each paced chunk. Chunks hold 100 ms of audio, so pacing sends at most about five
// times faster than real time.
constexpr auto kHistoryPause = 20ms;
// Seconds handed to RealtimeSession::finish for the history replay; the Azure MAI replay waits
// longer.
constexpr double kHistoryCompletionSeconds = 20;
constexpr double kAzureCompletionSeconds = 180;
// Retry delays for the history replay double from this base: 500, 1000 and 2000 ms before the
// second, third and fourth attempts.
constexpr auto kHistoryRetryBase = 500ms;
// The session resamples to 24 kHz mono; a file declaring a tiny rate would grow without bound on the way.
constexpr double kWireSampleRate = 24000;
// Two hours, in seconds; decodeReplayable compares it against the audio's length in 24 kHz frames.
constexpr double kMaxReplaySeconds = 2 * 60 * 60;

// Lower-case fragments that forbid a retry. They are checked before the transport kind, so even a
// network error whose text carries one is not retried.
constexpr std::array<std::string_view, 15> kNeverRetryMarkers{"deploymentnotfound",
                                                              "operationnotsupported",
                                                              "invalid_request_error",
                                                              "invalid_api_key",
                                                              "authentication_error",
                                                              "permission_error",
                                                              "not_found_error",
                                                              "close 1008",
                                                              "rejected the configuration",
                                                              "status 400",
                                                              "status 401",
                                                              "status 403",
                                                              "status 404",
                                                              "status 422",
                                                              "is required"};
// Lower-case fragments that make an error retryable when it is not of a transport type.
constexpr std::array<std::string_view, 21> kRetryMarkers{
    "service_unavailable", "unavailable",   "server_error",      "overloaded", "rate_limit",
    "temporary capacity",  "close 1011",    "close 1013",        "timed out",  "connection was interrupted",
    "closed without",      "closed before", "connection failed", "websocket",  "status 408",
    "status 425",          "status 429",    "status 500",        "status 502", "status 503",
    "status 504"};

// Plain substring search. The caller lowercases the text first, and every marker is already lower
// case.
template <std::size_t N> bool containsAny(const std::string& text, const std::array<std::string_view, N>& markers) {
    for (const auto marker : markers)
        if (text.find(marker) != std::string::npos)
            return true;
    return false;
}

// Rounds to the nearest whole hertz, e.g. 44100.4 gives 44100; used for chunk sizes, logs and
// diagnostics.
long roundedRate(double sampleRate) {
    return std::lround(sampleRate);
}

// A non-owning handle: the session lives inside the call that owns the logger reference.
std::shared_ptr<QuilloraLogger> borrowed(QuilloraLogger& logger) {
    // Aliasing constructor with an empty owner: the pointer refers to the logger but owns nothing,
    // so releasing it never deletes the logger.
    return std::shared_ptr<QuilloraLogger>(std::shared_ptr<QuilloraLogger>(), &logger);
}

// Decodes the WAV and refuses audio longer than two hours. Example: mono, 8,000,000 samples at
// 1000 Hz is 8000 s, above 7200 s, so it throws. A zero channel count or rate skips the check.
PCM16WaveData decodeReplayable(std::string_view wav) {
    auto audio = decodePCM16Wave(wav);
    if (audio.channels > 0 && audio.sampleRate > 0) {
        // Computed in double so odd sample counts are not truncated by integer division.
        const double frames = static_cast<double>(audio.samples.size()) / audio.channels;
        if (frames * kWireSampleRate / audio.sampleRate > kMaxReplaySeconds * kWireSampleRate)
            throw QuilloraError("錄音檔的取樣率過低，轉成 24 kHz 後會超過兩小時，無法重播。");
    }
    return audio;
}

// How one variant paces, waits and announces its retries.
struct ReplayPlan {
    // When true, run sleeps kHistoryPause between chunks, but never after the last chunk.
    bool paced = false;
    // Passed to finish as the wait for the final text.
    double completionSeconds = 0;
    // Delay before the first retry; it doubles on each later retry.
    std::chrono::nanoseconds retryBase{};
    // Log text placed before the retry number; the rest of the warning is appended by run.
    std::string warnPrefix;
};

} // namespace

struct RealtimeReplay::Shared {
    RealtimeSessionFactory sessions;
    std::shared_ptr<Sleeper> sleeper;

    // The attempts of one replay; `finished` turns a session's text into the result (and may fail the attempt).
    std::string run(const ReplayPlan& plan, const RealtimeSessionParameters& parameters, const PCM16WaveData& audio,
                    QuilloraLogger& logger, const std::stop_token& stop,
                    const std::function<std::string(RealtimeSession&, const std::string&, int)>& finished) const {
        // A stop requested before the first attempt ends the call before any session is made.
        throwIfStopped(stop);
        // Chunk size in interleaved samples, equal to 100 ms of audio. For example, 48000 Hz
        // stereo gives 2 × 4800 = 9600 samples. The max keeps at least one frame per chunk when
        // the rate is under 10 Hz and the division gives 0.
        const std::size_t chunk = static_cast<std::size_t>(
            std::max<long>(audio.channels, audio.channels * (roundedRate(audio.sampleRate) / 10)));
        // counter counts failed attempts; counter + 1 is passed to the finisher as the attempt
        // number.
        for (int counter = 0;; ++counter) {
            std::unique_ptr<RealtimeSession> session;
            try {
                // Each attempt builds a fresh session and replays the audio from the first sample.
                session = sessions(parameters);
                session->start();
                for (std::size_t position = 0; position < audio.samples.size();) {
                    throwIfStopped(stop);
                    const std::size_t end = std::min(position + chunk, audio.samples.size());
                    session->append(std::vector<int16_t>(audio.samples.begin() + static_cast<std::ptrdiff_t>(position),
                                                         audio.samples.begin() + static_cast<std::ptrdiff_t>(end)),
                                    audio.sampleRate, audio.channels);
                    position = end;
                    if (plan.paced && position < audio.samples.size() && !sleeper->sleep(kHistoryPause, stop))
                        throw CancellationError();
                }
                const std::string text = session->finish(plan.completionSeconds, stop);
                // The finisher runs inside the try, so a throw from it, such as a failed
                // diagnostics write, is handled like a session failure and may be retried.
                auto result = finished(*session, text, counter + 1);
                session.reset();
                return result;
            } catch (...) {
                // The error is captured before cancel and reset run, so the exception rethrown
                // later is still the attempt's own error.
                const auto error = std::current_exception();
                if (session)
                    session->cancel();
                session.reset();
                throwIfStopped(stop);
                // Gives up on the last allowed attempt, or when the classifier refuses; the
                // original exception propagates unchanged.
                if (counter == kMaxRetries || !isRetryableRealtimeTranscriptionError(error, stop))
                    std::rethrow_exception(error);
                // retryBase × 2^counter, in milliseconds. With a 500 ms base and counter 2 this is
                // 2000 ms.
                const auto delay =
                    std::chrono::duration_cast<std::chrono::milliseconds>(plan.retryBase * (1LL << counter));
                logger.warn(
                    plan.warnPrefix + std::to_string(counter + 1) + ", maxRetries=" + std::to_string(kMaxRetries) +
                    ", delayMs=" + std::to_string(delay.count()) + ", error=" + redactedErrorDescription(error));
                // A false return from the sleeper means the wait was interrupted, which ends the
                // replay as a cancellation instead of retrying.
                if (!sleeper->sleep(delay, stop))
                    throw CancellationError();
                throwIfStopped(stop);
            }
        }
    }
};

// Empty dependencies fall back to the real session factory and a real sleeper; tests can inject
// either one.
RealtimeReplay::RealtimeReplay(Dependencies dependencies) {
    auto shared = std::make_shared<Shared>();
    shared->sessions = dependencies.sessions ? std::move(dependencies.sessions) : makeRealtimeSessionFactory();
    shared->sleeper = dependencies.sleeper ? std::move(dependencies.sleeper) : std::make_shared<RealSleeper>();
    shared_ = std::move(shared);
}

std::string RealtimeReplay::transcribeHistoryArchive(const AppConfig& config, std::string_view wav,
                                                     const RecordingArchiveSession& archive, QuilloraLogger& logger,
                                                     std::stop_token stop) const {
    // Decoding comes first, so an undecodable or overlong file fails before endpoint resolution or
    // the key check.
    const auto audio = decodeReplayable(wav);
    const auto settings = EndpointResolver(config).resolveTranscription();
    const auto& transcription = config.transcription;
    // Only some provider and model combinations need a key; a key made only of whitespace counts
    // as missing.
    if (realtimeTranscriptionRequiresAPIKey(settings, transcription.model) && trimmed(settings.apiKey).empty())
        throw QuilloraError("Realtime transcription 缺少 API 金鑰");

    RealtimeSessionParameters parameters;
    parameters.apiKey = settings.apiKey;
    parameters.apiBase = settings.apiBase;
    parameters.providerKind = settings.providerKind;
    parameters.model = transcription.model;
    parameters.language = transcription.language;
    parameters.options = transcription.realtime;
    // Partial transcripts are ignored; only the text returned by finish becomes the result.
    parameters.onTranscript = [](const std::string&) {};
    parameters.logger = borrowed(logger);

    const ReplayPlan plan{true, kHistoryCompletionSeconds, kHistoryRetryBase,
                          "History realtime archive transcription failed; retrying. retry="};
    // The finisher writes realtime_transcription.json into the run folder before returning, so the
    // result is returned only once that file is written.
    return shared_->run(plan, parameters, audio, logger, stop, [&](RealtimeSession&, const std::string& text, int) {
        const std::string result = trimmed(text);
        writeFileInPlace(archive.path / "realtime_transcription.json",
                         toJsonText(realtimeHistoryRetranscriptionDiagnostics(config, audio), kPrettyJson));
        return result;
    });
}

std::string RealtimeReplay::transcribeViaAzureMAI(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                                  std::string_view wav, std::string_view fileName,
                                                  const std::optional<RecordingArchiveSession>& archive,
                                                  QuilloraLogger& logger, std::stop_token stop,
                                                  std::chrono::nanoseconds retryBaseDelay) const {
    const auto audio = decodeReplayable(wav);
    // The URL depends only on the API base and the model; it is logged and archived only in its
    // log-safe form.
    const std::string url = azureMAIRealtimeWebSocketURL(settings.apiBase, settings.model);
    if (trimmed(settings.apiKey).empty()) {
        // Picks which key the error message names: a Norvale learn endpoint, or a model whose
        // trimmed, lowercased name starts with "norvale-".
        const bool norvale =
            isNorvaleLearnEndpoint(settings.apiBase) || startsWith(toLowerUnicode(trimmed(settings.model)), "norvale-");
        throw QuilloraError(std::string("Realtime transcription 必須設定 ") +
                            (norvale ? "諾維教育訓練 API 金鑰" : "Azure Speech API 金鑰"));
    }
    // The URL as any log or archive may show it: a key carried in its query never leaves this call.
    const std::string safeURL = logSafeEndpoint(url);
    logger.info("Transcription request starting. provider=" + std::string(toString(settings.providerKind)) +
                ", apiBase=" + logSafeEndpoint(settings.apiBase) + ", model=" + settings.model +
                ", operation=realtime_replay, requestUri=" + safeURL + ", authMode=" +
                (isNorvaleAPIBase(url) ? "norvale-api-key" : "api-key") + ", wavBytes=" + std::to_string(wav.size()) +
                ", sourceSampleRate=" + std::to_string(roundedRate(audio.sampleRate)) +
                ", sourceChannels=" + std::to_string(audio.channels) + ", encoding=azure_mai_realtime_replay");
    // The request record is written only when an archive is given, and it is written best effort.
    // It stores safeURL, never the raw URL.
    if (archive) {
        nlohmann::json request{{"uri", safeURL},
                               {"model", settings.model},
                               {"fileName", std::string(fileName)},
                               {"wavBytes", wav.size()},
                               {"encoding", "azure_mai_realtime_replay"}};
        // Language is recorded only when it is not blank after trimming.
        if (const auto language = trimmed(config.transcription.language); !language.empty())
            request["language"] = language;
        archive->writeJSONBestEffort("transcription_request.json", request, logger);
    }

    RealtimeSessionParameters parameters;
    parameters.apiKey = settings.apiKey;
    parameters.apiBase = settings.apiBase;
    parameters.providerKind = settings.providerKind;
    parameters.model = settings.model;
    parameters.language = config.transcription.language;
    parameters.options = config.transcription.realtime;
    parameters.onTranscript = [](const std::string&) {};
    parameters.logger = borrowed(logger);

    // Unpaced, with a 180 s completion wait and the caller's retry base.
    const ReplayPlan plan{false, kAzureCompletionSeconds, retryBaseDelay,
                          "Azure MAI Realtime replay transcription failed; retrying. retry="};
    return shared_->run(
        plan, parameters, audio, logger, stop, [&](RealtimeSession& session, const std::string& text, int attempt) {
            std::string result = trimmed(text);
            // Logs the attempt number, the grapheme count and the no-speech flag, never the
            // transcribed text itself.
            logger.info("Azure MAI Realtime replay transcription completed. attempt=" + std::to_string(attempt) +
                        ", chars=" + std::to_string(graphemeCount(result)) +
                        ", noSpeech=" + (session.noSpeechDetected() ? "true" : "false"));
            return result;
        });
}

RealtimeReplayTranscriber RealtimeReplay::batchTranscriber() const {
    // Captures a copy of the replay, which shares Shared, so the returned function stays usable
    // after this object is gone. The call omits retryBaseDelay, so the declared default is used.
    return [replay = *this](const AppConfig& config, const EffectiveOpenAiSettings& settings, std::string_view wav,
                            std::string_view fileName, const std::optional<RecordingArchiveSession>& archive,
                            QuilloraLogger& logger, std::stop_token stop) {
        return replay.transcribeViaAzureMAI(config, settings, wav, fileName, archive, logger, stop);
    };
}

bool isRetryableRealtimeTranscriptionError(const std::exception_ptr& error, const std::stop_token& stop) {
    // A requested stop or a null error is never retried.
    if (stop.stop_requested() || !error)
        return false;
    enum class Kind { other, transport };
    Kind kind = Kind::other;
    std::string description;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return false;
    } catch (const APIHTTPStatusError& e) {
        const auto code = e.statusCode();
        // HTTP status decides alone: 408, 425, 429 and 500–599 retry; any other code does not,
        // whatever the message says.
        return code == 408 || code == 425 || code == 429 || (code >= 500 && code <= 599);
    } catch (const HttpTransportError& e) {
        // A transfer aborted by a callback is not retried.
        if (e.code() == CURLE_ABORTED_BY_CALLBACK)
            return false;
        // Transport failures retry unless their text carries a never-retry marker.
        kind = Kind::transport;
        description = e.what();
    } catch (const RealtimeNetworkError& e) {
        kind = Kind::transport;
        description = e.what();
    } catch (const boost::system::system_error& e) {
        // Cancelled operations from either error-code family are never retried.
        if (e.code() == boost::system::errc::operation_canceled)
            return false;
        kind = Kind::transport;
        description = e.what();
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::operation_canceled)
            return false;
        kind = Kind::transport;
        description = e.what();
    } catch (const std::exception& e) {
        // Any other exception retries only when its message holds a retry marker; e.g.
        // "Server_Error" lowercases to "server_error".
        description = e.what();
    } catch (...) {
        // Exceptions of unknown type are never retried.
        return false;
    }
    // Lowercased so markers match regardless of case, e.g. "Status 503" becomes "status 503".
    const std::string lowered = toLowerUnicode(description);
    if (containsAny(lowered, kNeverRetryMarkers))
        return false;
    if (kind == Kind::transport)
        return true;
    return containsAny(lowered, kRetryMarkers);
}

// Builds the diagnostics record for a history retranscription. The wire format is fixed at 24 kHz
// mono PCM16, while the source values come from the decoded file.
nlohmann::json realtimeHistoryRetranscriptionDiagnostics(const AppConfig& config, const PCM16WaveData& audio) {
    const auto settings = EndpointResolver(config).resolveTranscription();
    const auto& transcription = config.transcription;
    const auto endpoint = realtimeEndpointDiagnostics(
        realtimeTranscriptionProvider(settings.providerKind, transcription.model, settings.apiBase), settings.apiBase);
    // Meta AI providers always record push_to_talk; other providers record the turn detection that
    // model and options resolve to.
    const std::string turnDetection =
        settings.providerKind == ProviderKind::metaAI
            ? std::string("push_to_talk")
            : effectiveRealtimeTurnDetection(transcription.model, transcription.realtime.turnDetection);
    return {{"enabled", true},
            {"provider", endpoint.provider},
            {"protocol", endpoint.protocolName},
            {"endpoint", endpoint.endpoint},
            {"websocket", endpoint.webSocket},
            {"model", transcription.model},
            {"audioFormat", "pcm16"},
            {"sampleRate", 24000},
            {"channels", 1},
            {"replayedFromArchivedWave", true},
            {"sourceSampleRate", roundedRate(audio.sampleRate)},
            {"sourceChannels", audio.channels},
            {"sourceSampleCount", audio.samples.size()},
            {"turnDetection", turnDetection},
            {"outputMode", "history_retranscription"},
            {"toolsSkipped", true},
            {"foregroundInjectionSuppressed", true}};
}

} // namespace quillora
