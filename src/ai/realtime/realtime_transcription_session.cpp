/*
 * Runs one realtime transcription session over a WebSocket for whichever of the six protocol
 * styles the settings select. start, append, finish and testConnection post jobs to a single
 * strand thread, so connecting, sending audio and finishing run one at a time in posting order.
 * cancel and requestQuietStop act at once through stop sources and flags. Each connection has a
 * receive thread that feeds server events into the shared reducer and the commit bookkeeping under
 * mutex_, and records in failure_ why it ended, which the strand reads on its next step. Drops a
 * reconnect may cure are retried within one reconnect window, and finishing waits per style for
 * the transcript's tail before closing the socket.
 */
#include "ai/realtime/realtime_transcription_session.h"

#include "ai/realtime/realtime_endpoint_diagnostics.h"
#include "ai/realtime/realtime_endpoint_urls.h"
#include "ai/realtime/realtime_error_messages.h"
#include "ai/realtime/realtime_setup_payloads.h"
#include "ai/realtime/realtime_transport_errors.h"
#include "config/quillora_logger.h"
#include "config/settings_environment.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "credentials/endpoint_resolver.h"
#include "util/base64.h"
#include "util/cancellation.h"
#include "util/exception_description.h"
#include "util/json_reading.h"
#include "util/text.h"
#include "util/url.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <sstream>

namespace quillora {

namespace {

using nlohmann::json;
using Provider = RealtimeTranscriptionProvider;
// Levels passed to log(), which maps them to LogLevel.
constexpr int kInfo = 0;
constexpr int kWarn = 1;
constexpr int kError = 2;

long long millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string describe(const std::exception_ptr& error) { return error ? exceptionDescription(error) : "none"; }

std::string doubleText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Counts the members of a that b lacks, for example committed items not yet completed.
std::size_t setDifferenceSize(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t count = 0;
    for (const auto& item : a) count += b.count(item) == 0;
    return count;
}

// These four styles use input_audio_buffer messages, so close() sends them a clear before closing.
bool isOpenAIStyle(Provider provider) {
    return provider == Provider::openAI || provider == Provider::openAICompatible ||
           provider == Provider::azureVoiceLive || provider == Provider::azureMAIRealtime;
}

// parseJson throws on bad text; valid JSON that is not an object, such as an array, is refused
// here too.
json parseEvent(const RealtimeWebSocketMessage& message) {
    json event = parseJson(message.payload); // a parse error ends the caller's step
    if (!event.is_object()) throw QuilloraError("Realtime transcription WebSocket returned an invalid JSON event");
    return event;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Writes 16-bit samples as little-endian bytes whatever the host byte order: -2 (0xFFFE) becomes
// bytes FE FF.
std::string littleEndianBytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    bytes.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

// Wraps a transport-level exception in a QuilloraError that keeps its text.
std::exception_ptr interruptedConnection(const std::exception& error) {
    return std::make_exception_ptr(
        QuilloraError(std::string("Realtime transcription connection was interrupted: ") + error.what()));
}

void requireSetting(std::string_view value, const char* message) {
    if (trimmed(value).empty()) throw QuilloraError(message);
}

} // namespace

// A missing WebSocket factory, HTTP transport, clock or sleeper is replaced with the real
// implementation. strand_ starts the strand thread, which runs strandLoop until the destructor
// stops it.
RealtimeTranscriptionSession::RealtimeTranscriptionSession(RealtimeSessionParameters parameters)
    : apiKey_(std::move(parameters.apiKey)), apiBase_(std::move(parameters.apiBase)),
      providerKind_(parameters.providerKind), model_(std::move(parameters.model)),
      language_(std::move(parameters.language)), options_(std::move(parameters.options)),
      logger_(std::move(parameters.logger)), onTranscript_(std::move(parameters.onTranscript)),
      onConnectionDegraded_(std::move(parameters.onConnectionDegraded)),
      webSocketFactory_(parameters.webSocketFactory ? std::move(parameters.webSocketFactory)
                                                    : std::make_shared<BeastWebSocketTransportFactory>()),
      httpTransport_(parameters.httpTransport
                         ? std::move(parameters.httpTransport)
                         : std::make_shared<HttpClientRealtimeHTTPTransport>(std::make_shared<HttpClient>())),
      tailSettlePolicy_(parameters.tailSettlePolicy), metaTailPolicy_(parameters.metaTailPolicy),
      timings_(parameters.timings), offlineMode_(std::move(parameters.offlineMode)),
      clock_(parameters.clock ? std::move(parameters.clock) : std::make_shared<SteadyMonotonicClock>()),
      sleeper_(parameters.sleeper ? std::move(parameters.sleeper) : std::make_shared<RealSleeper>()),
      strand_([this] { strandLoop(); }) {}

// The order matters. cancel comes first so sockets and waits are released. Next the strand stops,
// its queued jobs are dropped and it is joined, so no new work starts. The receive threads are
// joined last, outside mutex_, because a loop still ending takes mutex_.
RealtimeTranscriptionSession::~RealtimeTranscriptionSession() {
    cancel();
    {
        std::lock_guard lock(strandMutex_);
        strandStopping_ = true;
        jobs_.clear();
    }
    strandChanged_.notify_all();
    strand_.join();
    std::vector<std::thread> loops;
    {
        std::lock_guard lock(mutex_);
        loops.swap(receiveThreads_);
    }
    for (auto& loop : loops) loop.join();
}

// ---------------------------------------------------------------------------------------------------- strand

void RealtimeTranscriptionSession::post(std::function<void()> job) {
    {
        std::lock_guard lock(strandMutex_);
        // Once stopping, posted jobs are dropped; a runOnStrand caller sees strandStopping_ and
        // throws CancellationError instead of waiting for them.
        if (strandStopping_) return;
        jobs_.push_back(std::move(job));
    }
    strandChanged_.notify_all();
}

void RealtimeTranscriptionSession::strandLoop() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(strandMutex_);
            strandChanged_.wait(lock, [this] { return strandStopping_ || !jobs_.empty(); });
            // Stopping wins over queued jobs, which the destructor has already cleared.
            if (strandStopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so it can post further jobs and waiting callers can still
        // read strandStopping_.
        job();
    }
}

// Runs job on the strand and blocks the caller until it ends, returning its value or rethrowing
// its exception through the promise. The wait is polled every 20 ms, so a stop request or strand
// shutdown ends it with CancellationError even while the job is queued or running. whileWaiting
// runs on the caller's thread between polls.
template <class Result>
Result RealtimeTranscriptionSession::runOnStrand(std::function<Result()> job, const std::stop_token& stop,
                                                 const std::function<void()>& whileWaiting) {
    // The promise is shared with the posted job, so a job that ends after its caller gave up can
    // still store its result.
    auto promise = std::make_shared<std::promise<Result>>();
    auto result = promise->get_future();
    post([job = std::move(job), promise] {
        try {
            if constexpr (std::is_void_v<Result>) {
                job();
                promise->set_value();
            } else {
                promise->set_value(job());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        // A job still queued behind a stuck one must not keep a stopping caller.
        if (stop.stop_requested()) throw CancellationError();
        {
            std::lock_guard lock(strandMutex_);
            if (strandStopping_)
                throw CancellationError();
        }
        if (whileWaiting)
            whileWaiting();
    }
    return result.get();
}

// ------------------------------------------------------------------------------------------- public surface

RealtimeTranscriptionProvider RealtimeTranscriptionSession::provider() const {
    // Recomputed from the stored settings on each call, not cached.
    return realtimeTranscriptionProvider(providerKind_, model_, apiBase_);
}

std::string RealtimeTranscriptionSession::providerName() const { return std::string(toString(provider())); }

void RealtimeTranscriptionSession::start() {
    {
        std::lock_guard lock(mutex_);
        // Only the first call posts a connection attempt.
        if (connectionStarted_) return;
        connectionStarted_ = true;
        // The dictation started now: a service that never lets us in, or lets us in and gives nothing, costs it
        // one window in all, the first attempt and every reconnect together.
        if (!reconnectDeadline_)
            reconnectDeadline_ = now() + timings_.reconnectWindow;
    }
    post([this] { runConnectionAttempt(); });
}

void RealtimeTranscriptionSession::append(const std::vector<int16_t>& samples, double sampleRate, int channels) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
    }
    // The samples are copied into the job, so the caller may reuse its buffer at once; a cancelled
    // session posts nothing.
    post([this, samples, sampleRate, channels] { appendOnStrand(samples, sampleRate, channels); });
}

std::string RealtimeTranscriptionSession::finish(double completionTimeoutSeconds, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // Only the first finish records the release time; the release grace and the rule against
        // reconnecting after release measure from it.
        if (!releasedAt_)
            releasedAt_ = now();
    }
    // The whole recording is on hand now, and a file transcription of it beats waiting for a connection: a pause
    // before the next attempt ends here, and no attempt follows it.
    reconnectStop_.request_stop();
    changed_.notify_all();
    // While the caller waits, endConnectingAfterReleaseGrace runs on its thread at each poll, so
    // it can end an attempt still connecting on the strand.
    return runOnStrand<std::string>(
        [this, completionTimeoutSeconds, stop] { return finishOnStrand(completionTimeoutSeconds, stop); }, stop,
        [this] { endConnectingAfterReleaseGrace(); });
}

void RealtimeTranscriptionSession::testConnection(std::stop_token stop) {
    runOnStrand<void>([this, stop] { testConnectionOnStrand(stop); }, stop);
}

void RealtimeTranscriptionSession::requestQuietStop() {
    {
        std::lock_guard lock(mutex_);
        // The session then ends with whatever text has arrived instead of an error; the finishing
        // and reconnect loops check the flag on their next pass.
        quietStopRequested_ = true;
    }
    reconnectStop_.request_stop();
    changed_.notify_all();
}

void RealtimeTranscriptionSession::cancel() {
    Socket socket;
    // Callable from any thread without the strand. These stop sources end HTTP connecting and the
    // finishing pauses; reconnectStop_ below ends a reconnect pause.
    cancelStop_.request_stop();
    connectingStop_.request_stop();
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // A loop flagged as stopped records no failure when its socket is cancelled.
        if (receiveLoop_) receiveLoop_->stopped = true;
        socket = std::move(socket_);
        socket_.reset();
        connectionReady_ = false;
    }
    reconnectStop_.request_stop();
    changed_.notify_all();
    // Cancelled outside the lock with code 1001, which lets a receive thread blocked on this
    // socket return.
    if (socket) socket->cancel(1001);
}

// ------------------------------------------------------------------------------------------------ audio path

void RealtimeTranscriptionSession::appendOnStrand(const std::vector<int16_t>& samples, double sampleRate,
                                                  int channels) {
    {
        std::lock_guard lock(mutex_);
        // Once audioQueueClosed_ is set after an unrecoverable failure, later audio is discarded.
        if (cancelled_ || audioQueueClosed_) return;
        const auto converted = resampler_.push(samples, sampleRate, channels);
        // Resampling is done under the lock so chunks keep their order in pendingAudio_. An empty
        // result adds nothing and skips the send.
        if (converted.empty()) return;
        pendingAudio_.push_back(littleEndianBytes(converted));
    }
    std::exception_ptr error;
    try {
        // Connects on demand; a failure_ recorded by the receive loop surfaces here, so a drop is
        // handled on the next audio chunk.
        ensureConnected();
        flushPendingAudio();
        std::lock_guard lock(mutex_);
        // A successful send rearms the one-time log of an unrecoverable failure.
        loggedUnrecoverableSendFailure_ = false;
        return;
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        // A cancel or quiet stop keeps the error for finish but neither reconnects nor logs.
        if (cancelled_ || quietStopRequested_) {
            failure_ = error;
            return;
        }
    }
    const bool retryable = shouldAttemptReconnect(error);
    // A successful reconnect has already flushed the queued audio onto the new socket through
    // finishSetup.
    if (retryable && attemptReconnect(error))
        return;
    bool logLine = false;
    {
        std::lock_guard lock(mutex_);
        // A retryable failure whose reconnect failed was already logged by attemptReconnect. An
        // unrecoverable one is logged once until a send succeeds again.
        if (!retryable && !loggedUnrecoverableSendFailure_) {
            loggedUnrecoverableSendFailure_ = true;
            logLine = true;
        }
        failure_ = error;
        // Nothing can send this audio any more: stop holding it.
        audioQueueClosed_ = true;
        pendingAudio_.clear();
    }
    if (logLine) {
        log(kError, "Realtime transcription audio send failed and cannot be retried. provider=" + providerName() +
                        ", error=" + describe(error));
    }
}

void RealtimeTranscriptionSession::flushPendingAudio() {
    Socket socket;
    std::deque<std::string> buffers;
    {
        // With no socket yet, audio stays queued for finishSetup to flush. The queue is taken
        // under the lock and sent outside it, so mutex_ is not held while the socket blocks.
        std::lock_guard lock(mutex_);
        if (!socket_) return;
        socket = socket_;
        buffers.swap(pendingAudio_);
    }
    const auto style = provider();
    while (!buffers.empty()) {
        const std::string& buffer = buffers.front();
        try {
            // Meta gets raw PCM frames in binary messages; Gemini and the OpenAI-shaped styles get
            // base64 inside JSON.
            if (style == Provider::metaAI) {
                send(socket, RealtimeWebSocketMessage::binary(buffer));
            } else if (style == Provider::gemini) {
                sendJSON(json{{"realtimeInput",
                               {{"mediaChunks",
                                 json::array({{{"mimeType", "audio/pcm;rate=24000"}, {"data", base64Encoded(buffer)}}})}}}});
            } else {
                sendJSON(json{{"type", "input_audio_buffer.append"}, {"audio", base64Encoded(buffer)}});
            }
        } catch (...) {
            // The buffers not confirmed as sent go back to the front: a reconnect sends them on the new socket.
            std::lock_guard lock(mutex_);
            // Pushed to the front in reverse, which restores the original order ahead of audio
            // appended meanwhile. Nothing is put back once the queue was closed.
            if (!audioQueueClosed_) {
                for (auto it = buffers.rbegin(); it != buffers.rend(); ++it) pendingAudio_.push_front(std::move(*it));
            }
            throw;
        }
        // A buffer leaves the local list only after its send returned, so the one that failed is
        // among those put back.
        buffers.pop_front();
    }
}

void RealtimeTranscriptionSession::send(const Socket& socket, const RealtimeWebSocketMessage& message) {
    if (!socket) throw QuilloraError("Realtime transcription WebSocket is unavailable");
    socket->send(message);
}

void RealtimeTranscriptionSession::sendJSON(const json& object) {
    Socket socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    // Reads socket_ at call time, so the message goes to whatever connection is current.
    if (!socket) throw QuilloraError("Realtime transcription WebSocket is unavailable");
    socket->send(RealtimeWebSocketMessage::text(object.dump()));
}

// ------------------------------------------------------------------------------------------------ connecting

void RealtimeTranscriptionSession::runConnectionAttempt() {
    {
        std::lock_guard lock(mutex_);
        // The outcome is recorded rather than thrown. connectionError_ holds the attempt's
        // exception or null, and lastAttemptEndedAt_ spaces the next reconnect attempt.
        // attemptRunning_ tells endConnectingAfterReleaseGrace that a connect is under way.
        attemptRunning_ = true;
        ++connectionAttempts_;
    }
    std::exception_ptr error;
    try {
        establishConnection();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    attemptRunning_ = false;
    connectionError_ = error;
    lastAttemptEndedAt_ = now();
}

void RealtimeTranscriptionSession::endConnectingAfterReleaseGrace() {
    Socket opening;
    {
        std::lock_guard lock(mutex_);
        // Acts only while an attempt is still connecting after the recording was released, and
        // only once per session, through attemptEndedByRelease_.
        if (!releasedAt_ || !attemptRunning_ || connectionReady_ || attemptEndedByRelease_ || cancelled_)
            return;
        // An unset grace disables this. Otherwise the release must be at least that old; a 2000 ms
        // grace, say, leaves an attempt 2 s after finish began.
        if (!timings_.connectingGraceAfterRelease || now() - *releasedAt_ < *timings_.connectingGraceAfterRelease)
            return;
        // The attempt's HTTP work is stopped and its opening socket cancelled with code 1006.
        attemptEndedByRelease_ = true;
        opening = socket_;
    }
    connectingStop_.request_stop();
    if (opening)
        opening->cancel(1006);
}

// A recorded failure that a reconnect may cure (the receive loop saw the socket drop) is thrown as it is, so
// the caller reconnects; every other recorded failure is thrown wrapped, and is never retried.
static void rethrowRecordedFailure(const std::exception_ptr& failure) {
    if (RealtimeTranscriptionSession::shouldAttemptReconnect(failure)) std::rethrow_exception(failure);
    std::rethrow_exception(RealtimeTranscriptionSession::wrapConnectionFailure(failure));
}

void RealtimeTranscriptionSession::ensureConnected() {
    {
        std::lock_guard lock(mutex_);
        // A recorded failure is rethrown before the ready check, so a connection the receive loop
        // saw fail is not taken as ready.
        if (failure_) rethrowRecordedFailure(failure_);
        if (socket_ && connectionReady_) return;
    }
    bool attemptNow = false;
    {
        std::lock_guard lock(mutex_);
        // When no attempt was started, one runs here on the strand. This happens for append or
        // finish without start, or after a failed reconnect reset the flag.
        if (!connectionStarted_) {
            connectionStarted_ = true;
            attemptNow = true;
        }
    }
    // On the strand a started attempt has already run (it was posted before this job).
    if (attemptNow) runConnectionAttempt();
    std::lock_guard lock(mutex_);
    // The attempt's own exception is rethrown unwrapped, so the caller's shouldAttemptReconnect
    // sees its real type.
    if (connectionError_) std::rethrow_exception(connectionError_);
    if (failure_) rethrowRecordedFailure(failure_);
    if (!socket_ || !connectionReady_) throw QuilloraError("Realtime transcription WebSocket is unavailable");
}

void RealtimeTranscriptionSession::establishConnection() {
    try {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) throw QuilloraError("Realtime transcription WebSocket is unavailable");
        }
        switch (provider()) {
        case Provider::gemini: establishGeminiConnection(); break;
        case Provider::metaAI: establishMetaConnection(); break;
        case Provider::azureVoiceLive: establishAzureVoiceLiveConnection(); break;
        case Provider::azureMAIRealtime: establishAzureMAIRealtimeConnection(); break;
        case Provider::openAICompatible: establishOpenAICompatibleConnection(); break;
        case Provider::openAI: establishOpenAIConnection(); break;
        }
    } catch (...) {
        auto error = std::current_exception();
        {
            std::lock_guard lock(mutex_);
            // When the release grace ended the attempt, its error is replaced by a network error
            // naming the grace in milliseconds.
            if (attemptEndedByRelease_) {
                error = std::make_exception_ptr(RealtimeNetworkError(
                    "still not connected " + std::to_string(timings_.connectingGraceAfterRelease->count()) +
                    " ms after the recording ended"));
            }
        }
        const auto description = describe(error);
        // logConnectionFailure logs each distinct description as an error the first time and as a
        // warning after that.
        logConnectionFailure(description, "Realtime transcription connection setup failed. provider=" + providerName() +
                                              ", model=" + model_ + ", error=" + description);
        std::rethrow_exception(error);
    }
}

RealtimeTranscriptionSession::Socket RealtimeTranscriptionSession::openSocket(const HttpRequest& request) {
    // The URL is checked against offline mode before any transport is made.
    requireOfflineAllowedRealtimeURL(request.url, offline());
    Socket socket(webSocketFactory_->makeTransport(request));
    Socket previous;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            socket->cancel(1001);
            throw QuilloraError("Realtime transcription WebSocket is unavailable");
        }
        // The new socket becomes socket_ before resume, so cancel() can reach it during its
        // handshake. A cancel that came earlier cancels it at once with 1001.
        previous = std::move(socket_);
        socket_ = socket;
    }
    // A socket left by a failed attempt is not used again.
    if (previous) previous->cancel(1006);
    socket->resume();
    return socket;
}

RealtimeTranscriptionSession::Socket RealtimeTranscriptionSession::openWithSetup(HttpRequest request,
                                                                                const json& setup) {
    // A server that takes the connection and never answers the upgrade must not hold the dictation longer than
    // a reconnect may take: the batch fallback starts after that.
    auto limit = std::min(timings_.requestTimeout, timings_.reconnectWindow);
    {
        std::lock_guard lock(mutex_);
        if (reconnectDeadline_) {
            // Rounded up: a limit that ends before the window would leave it a sliver for one more attempt.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*reconnectDeadline_ - now());
            // Example: requestTimeout 10 s, window 30 s, 4.2 s left gives a 4200 ms limit. With
            // the deadline already passed the limit is 1 ms, never zero or negative.
            limit = std::clamp(left, std::chrono::milliseconds(1), limit);
        }
    }
    request.timeout = limit;
    auto socket = openSocket(request);
    // The setup message goes out right after the socket opens, before any reply is read.
    sendJSON(setup);
    return socket;
}

void RealtimeTranscriptionSession::finishSetup(const Socket& socket) {
    {
        std::lock_guard lock(mutex_);
        // Refuses a socket that is no longer current, replaced by a cancel or a newer attempt.
        if (socket_ != socket) throw QuilloraError("Realtime transcription WebSocket is unavailable");
        // Marking ready before the flush lets the audio queued while connecting go out first, and
        // the receive loop starts only after it. transcriptSinceConnected_ restarts the
        // reconnect-window rule for this connection.
        connectionReady_ = true;
        transcriptSinceConnected_ = false;
    }
    flushPendingAudio();
    startReceiveLoop(socket);
}

void RealtimeTranscriptionSession::establishOpenAIConnection() {
    requireSetting(apiKey_, "Realtime transcription requires an OpenAI API key");
    requireSetting(model_, "Realtime transcription requires a transcription model");
    // The key goes to the OpenAI host only: a base that names another host (an Azure or other provider's
    // key) is refused before anything is sent.
    const auto base = trimmed(apiBase_);
    if (!base.empty()) {
        const auto url = Url::parse(base);
        if (!url || url->lowercasedHost() != provider_hosts::kOpenAIAPIHost) {
            throw QuilloraError("Realtime transcription for this API Base is not supported: the OpenAI realtime "
                                "service only accepts keys for " + std::string(provider_hosts::kOpenAIAPIHost));
        }
    }
    // The client-secret URL is checked against offline mode before the key is sent to it.
    requireOfflineAllowedRealtimeURL(realtimeClientSecretURL(), offline());

    const json update = realtimeSessionUpdatePayload(model_, options_);
    HttpRequest secretRequest;
    secretRequest.url = realtimeClientSecretURL();
    secretRequest.method = "POST";
    secretRequest.timeout = timings_.requestTimeout;
    secretRequest.headers.set("Authorization", "Bearer " + trimmed(apiKey_));
    secretRequest.headers.set("Content-Type", "application/json");
    // The secret request carries the same session object that is later sent as session.update on
    // the socket.
    secretRequest.body = json{{"session", update.at("session")}}.dump();
    const auto response = httpTransport_->data(secretRequest, connectingStop_.get_token());
    // The body is quoted only when it is valid UTF-8; otherwise the message ends after the colon.
    if (response.status < 200 || response.status > 299) {
        throw APIHTTPStatusError(response.status, "Realtime client secret endpoint returned status " +
                                                      std::to_string(response.status) + ": " +
                                                      (isValidUtf8(response.body) ? response.body : std::string()));
    }
    const json reply = parseJson(response.body);
    std::optional<std::string> secret;
    if (reply.is_object()) {
        // The secret is read from top-level value, then client_secret.value, then client_secret as
        // a plain string, in that order.
        secret = stringMember(reply, "value");
        if (!secret) {
            if (const auto it = reply.find("client_secret"); it != reply.end()) {
                if (it->is_object()) secret = stringMember(*it, "value");
                else if (it->is_string()) secret = it->get<std::string>();
            }
        }
    }
    if (!secret || trimmed(*secret).empty()) throw QuilloraError("Realtime client secret response did not include value");

    HttpRequest request;
    request.url = realtimeTranscriptionWebSocketURL();
    // The socket authenticates with the returned secret, not with the API key.
    request.headers.set("Authorization", "Bearer " + *secret);
    finishSetup(openWithSetup(std::move(request), update));
}

void RealtimeTranscriptionSession::establishOpenAICompatibleConnection() {
    requireSetting(model_, "Realtime transcription requires a transcription model");
    HttpRequest request;
    request.url = openAICompatibleRealtimeWebSocketURL(apiBase_);
    // A compatible server needs no key; an empty key sends no Authorization header.
    if (const auto key = trimmed(apiKey_); !key.empty()) request.headers.set("Authorization", "Bearer " + key);
    finishSetup(openWithSetup(std::move(request), openAICompatibleRealtimeSessionUpdatePayload(model_, language_, options_)));
}

void RealtimeTranscriptionSession::establishAzureVoiceLiveConnection() {
    requireSetting(apiKey_, "Realtime transcription requires an Azure Speech API key");
    requireSetting(model_, "Azure Voice Live realtime requires a MAI-Transcribe transcription model");
    finishSetup(openWithSetup(azureRealtimeRequest(azureVoiceLiveWebSocketURL(apiBase_), trimmed(apiKey_)),
                              azureVoiceLiveSessionUpdatePayload(model_, language_, options_)));
}

void RealtimeTranscriptionSession::establishAzureMAIRealtimeConnection() {
    requireSetting(apiKey_, "Realtime transcription requires an Azure Speech API key");
    requireSetting(model_,
                   "Azure MAI Realtime requires the MAI-Transcribe-2-Streaming deployment name as the transcription model");
    finishSetup(openWithSetup(azureRealtimeRequest(azureMAIRealtimeWebSocketURL(apiBase_, model_), trimmed(apiKey_)),
                              azureMAIRealtimeSessionUpdatePayload(model_, language_, options_)));
}

void RealtimeTranscriptionSession::establishGeminiConnection() {
    requireSetting(apiKey_, "Realtime transcription requires a Gemini API key");
    requireSetting(model_, "Realtime transcription requires a transcription model");
    HttpRequest request;
    // The URL is built from the key and must parse before any socket is made.
    request.url = geminiLiveWebSocketURL(apiKey_);
    if (!Url::parse(request.url)) throw QuilloraError("Invalid Gemini Live WebSocket URL");
    const auto socket = openWithSetup(std::move(request), geminiLiveSessionSetupPayload(model_, options_));
    RealtimeWebSocketMessage message;
    try {
        message = receiveMessage(timings_.setupAcknowledgementTimeout,
                                 "Gemini Live WebSocket setup acknowledgement timed out",
                                 "Gemini Live WebSocket setup acknowledgement was not received");
    } catch (...) {
        // When the socket closed, the failure is reported with its close code and reason. Code 0
        // means no close was seen, and then the original error passes through.
        const int code = socket->closeCode();
        if (code == 0) throw;
        std::string text = "Gemini Live WebSocket setup failed (close " + std::to_string(code) + ")";
        if (const auto reason = socket->closeReason(); reason && !trimmed(*reason).empty()) {
            text += ": " + trimmed(*reason);
        }
        throw QuilloraError(text);
    }
    const json event = parseEvent(message);
    // An error object in the first reply fails setup with the server's message; any reply without
    // setupComplete fails too.
    if (const auto it = event.find("error"); it != event.end() && it->is_object()) {
        throw QuilloraError("Gemini Live API error: " +
                            stringMember(*it, "message").value_or("Unknown Gemini Live API error"));
    }
    if (!event.contains("setupComplete")) {
        throw QuilloraError("Gemini Live WebSocket setup acknowledgement did not include setupComplete");
    }
    finishSetup(socket);
}

void RealtimeTranscriptionSession::establishMetaConnection() {
    requireSetting(apiKey_, "Realtime transcription requires a Meta MODEL_API_KEY");
    requireSetting(model_, "Realtime transcription requires a Meta Muse Voice model");
    HttpRequest request;
    request.url = metaRealtimeWebSocketURL(apiBase_);
    {
        std::lock_guard lock(mutex_);
        // The end-of-stream state is reset for each connection. From the second Meta connection
        // on, the reducer starts a new item, so the previous connection's text is kept.
        metaFinalTranscriptReceived_ = false;
        metaNormalCloseReceived_ = false;
        metaEndStreamSent_ = false;
        if (metaConnectedBefore_) reducer_.startNewMetaConnection();
        metaConnectedBefore_ = true;
    }
    const auto socket = openWithSetup(std::move(request), metaRealtimeHandshakePayload(apiKey_, model_, language_, options_));
    const auto message = receiveMessage(timings_.setupAcknowledgementTimeout,
                                        "Meta Muse Voice Realtime authorization acknowledgement timed out",
                                        "Meta Muse Voice Realtime authorization acknowledgement was not received");
    const json event = parseEvent(message);
    // The first reply must carry a non-blank sessionId, or the authorization counts as refused.
    const auto sessionId = stringMember(event, "sessionId");
    if (!sessionId || trimmed(*sessionId).empty()) {
        throw QuilloraError("Meta Muse Voice Realtime authorization acknowledgement did not include sessionId");
    }
    log(kInfo, "Meta Muse Voice Realtime authorization acknowledged. sessionId=" + *sessionId);
    finishSetup(socket);
}

RealtimeWebSocketMessage RealtimeTranscriptionSession::receiveMessage(std::chrono::milliseconds timeout,
                                                                      const std::string& timeoutMessage,
                                                                      const std::string& missingMessage) {
    Socket socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (!socket) throw QuilloraError("Realtime transcription WebSocket is unavailable");
    // Reads the current socket once and waits on it up to timeout.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw QuilloraError(timeoutMessage);
        if (auto message = socket->receive(left)) return *message;
        // A receive that returns nothing before the deadline means the socket gave up, reported as
        // missing. Reaching the deadline is reported as timed out on the next pass.
        if (Clock::now() < deadline) throw QuilloraError(missingMessage);
    }
}

// ----------------------------------------------------------------------------------------- closing and retries

void RealtimeTranscriptionSession::stopReceiveLoop() {
    std::lock_guard lock(mutex_);
    // Only flags the loop; it ends at its next 100 ms receive tick or when its socket is
    // cancelled.
    if (receiveLoop_) receiveLoop_->stopped = true;
}

void RealtimeTranscriptionSession::close() {
    stopReceiveLoop();
    Socket socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    std::exception_ptr clearError;
    // The OpenAI-shaped styles are sent input_audio_buffer.clear before the socket is closed with
    // 1000.
    if (socket && isOpenAIStyle(provider())) {
        try {
            socket->send(RealtimeWebSocketMessage::text(R"({"type":"input_audio_buffer.clear"})"));
        } catch (...) {
            clearError = std::current_exception();
        }
    }
    // The socket is closed even when the clear failed: a failed clear must not leave it open.
    if (socket) socket->cancel(1000);
    {
        std::lock_guard lock(mutex_);
        // socket_ is cleared only if it is still the socket just closed, so one set by a newer
        // attempt is left alone.
        if (socket_ == socket) socket_.reset();
        connectionReady_ = false;
    }
    // The clear's error surfaces only after the socket is closed and the session marked not ready.
    if (clearError) std::rethrow_exception(clearError);
}

void RealtimeTranscriptionSession::closeIgnoringErrors() noexcept {
    try {
        close();
    } catch (...) {
    }
}

// Cancellation and transport-level errors are retryable. QuilloraError (setup refusals and error
// events), HTTP status errors and anything unknown are final.
bool RealtimeTranscriptionSession::shouldAttemptReconnect(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const QuilloraError&) {
        return false;
    } catch (const APIHTTPStatusError&) {
        return false;
    } catch (const CancellationError&) {
        return true;
    } catch (const RealtimeNetworkError&) {
        return true;
    } catch (const HttpTransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Final and unknown errors pass through unchanged. Retryable ones become a QuilloraError that says
// the connection was interrupted and keeps the cause's text.
std::exception_ptr RealtimeTranscriptionSession::wrapConnectionFailure(const std::exception_ptr& error) {
    if (!error) return error;
    try {
        std::rethrow_exception(error);
    } catch (const QuilloraError&) {
        return error;
    } catch (const CancellationError& e) {
        return interruptedConnection(e);
    } catch (const RealtimeNetworkError& e) {
        return interruptedConnection(e);
    } catch (const HttpTransportError& e) {
        return interruptedConnection(e);
    } catch (...) {
        return error;
    }
}

// Close code 1000, or an error whose text mentions a graceful close in any case, counts as
// graceful.
bool RealtimeTranscriptionSession::isMetaGracefulClose(const std::exception_ptr& error, int closeCode) {
    if (closeCode == 1000) return true;
    return error && contains(toLowerUnicode(describe(error)), "connection closed gracefully");
}

void RealtimeTranscriptionSession::noteNotReconnectingAfterRelease() {
    if (loggedNotReconnecting_)
        return;
    // Logged once per session; attemptReconnect calls this with mutex_ held.
    loggedNotReconnecting_ = true;
    log(kInfo, "Realtime transcription is not reconnecting: the recording has ended. provider=" + providerName() +
                   ", connectionAttempts=" + std::to_string(connectionAttempts_));
}

bool RealtimeTranscriptionSession::attemptReconnect(const std::exception_ptr& cause) {
    // A drop noticed by a send is logged nowhere else; one the receive loop or a failed attempt logged is not
    // logged again here.
    if (const auto description = describe(cause); !connectionFailureLogged(description)) {
        logConnectionFailure(description, "Realtime transcription connection failed. provider=" + providerName() +
                                              ", error=" + description);
    }
    Socket old;
    {
        std::lock_guard lock(mutex_);
        // A cancelled session never reconnects. After the recording is released no reconnect is
        // tried either, and the caller gets false.
        if (cancelled_) return false;
        if (releasedAt_) {
            noteNotReconnectingAfterRelease();
            return false;
        }
    }
    if (onConnectionDegraded_) onConnectionDegraded_(true);
    log(kWarn, "Realtime transcription connection dropped; reconnecting within " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timings_.reconnectWindow).count()) +
                   "s. provider=" + providerName());
    {
        Lock lock(mutex_);
        old = std::move(socket_);
        socket_.reset();
        connectionReady_ = false;
        // Resetting connectionStarted_ and connectionError_ keeps ensureConnected from rethrowing
        // the old attempt's error or treating the old connection as started.
        connectionStarted_ = false;
        connectionError_ = nullptr;
        // The old loop hands on what its socket had already received (a transcript that arrived just before the
        // drop) before anything comes from a new socket, so nothing is lost and the order holds.
        if (const auto loop = receiveLoop_) {
            // keepReceived makes the old loop drain its socket before ending.
            loop->keepReceived = true;
            loop->stopped = true;
            // Waits on changed_, which releases mutex_ while it waits, until the old receive
            // thread sets ended. That thread sets ended only after draining, which needs mutex_ in
            // handleEvent.
            changed_.wait(lock, [&loop] { return loop->ended; });
        }
        // Only a connection that delivered some of the transcript earns the next drop a window of its own: one
        // that merely completed its handshake proves nothing, and a server that drops each one would never let
        // the window run out.
        if (transcriptSinceConnected_ || !reconnectDeadline_)
            reconnectDeadline_ = now() + timings_.reconnectWindow;
        // Reset so only transcript from the next connection earns a fresh window.
        transcriptSinceConnected_ = false;
    }
    if (old) old->cancel(1006);

    bool result = false;
    int attempts = 0;
    while (true) {
        Clock::duration wait{};
        {
            std::lock_guard lock(mutex_);
            const auto at = now();
            // A release stops retries here only if no quiet stop or cancel happened; those break
            // further down without the release log line.
            if (releasedAt_ && !quietStopRequested_ && !cancelled_) {
                noteNotReconnectingAfterRelease();
                break;
            }
            // reconnectDeadline_ is always set by this point, by start, an earlier reconnect or
            // the lines above.
            if (at >= *reconnectDeadline_) {
                logConnectionFailure("reconnect budget exhausted",
                                     "Realtime transcription reconnect budget exhausted after " +
                                         std::to_string(attempts) + " attempt(s). provider=" + providerName());
                break;
            }
            if (quietStopRequested_ || cancelled_) break;
            // Attempts are spaced from the end of the last one, a successful one included: a server that takes
            // every connection and drops it at once is not hammered.
            if (lastAttemptEndedAt_)
                wait = *lastAttemptEndedAt_ + timings_.reconnectPause - at;
            if (wait <= Clock::duration::zero()) {
                // failure_ is cleared only right before an attempt runs, so the old drop does not
                // fail it. connectionStarted_ marks that attempt as started.
                failure_ = nullptr;
                connectionStarted_ = true;
            }
        }
        if (wait > Clock::duration::zero()) {
            // Ended early by a quiet stop, a cancel or the release, which the next pass sees.
            sleeper_->sleep(std::chrono::ceil<std::chrono::milliseconds>(wait), reconnectStop_.get_token());
            continue;
        }
        ++attempts;
        runConnectionAttempt();
        {
            std::lock_guard lock(mutex_);
            // Success needs no error, a current socket and setup finished, which also flushed
            // queued audio and started a new receive loop.
            if (!connectionError_ && socket_ && connectionReady_) {
                loggedUnrecoverableSendFailure_ = false;
                result = true;
            } else {
                // A failed attempt's error stays in failure_ until the next attempt clears it. The
                // flags are reset for another try.
                if (connectionError_) failure_ = connectionError_;
                connectionStarted_ = false;
                connectionError_ = nullptr;
                // A socket the failed attempt left behind is closed, never reused.
                if (socket_) {
                    // Taken out under the lock and cancelled with 1006 outside it.
                    old = std::move(socket_);
                    socket_.reset();
                }
            }
        }
        if (old) {
            old->cancel(1006);
            old.reset();
        }
        if (result) {
            log(kInfo, "Realtime transcription reconnected after " + std::to_string(attempts) +
                           " attempt(s). provider=" + providerName());
            break;
        }
    }
    if (onConnectionDegraded_) onConnectionDegraded_(false);
    return result;
}

// -------------------------------------------------------------------------------------------- receive side

void RealtimeTranscriptionSession::startReceiveLoop(const Socket& socket) {
    // Each connection gets its own control block. The previous loop is flagged to stop, and every
    // thread is kept in receiveThreads_ for the destructor to join.
    auto control = std::make_shared<ReceiveLoopControl>();
    std::lock_guard lock(mutex_);
    if (receiveLoop_) receiveLoop_->stopped = true;
    receiveLoop_ = control;
    receiveThreads_.emplace_back([this, socket, control] { receiveLoop(socket, control); });
}

void RealtimeTranscriptionSession::receiveLoop(Socket socket, std::shared_ptr<ReceiveLoopControl> control) {
    // Ends when flagged, or after the first exception.
    while (!control->stopped) {
        std::optional<RealtimeWebSocketMessage> message;
        try {
            // A bounded wait, so a stopped loop ends even on a silent socket.
            message = socket->receive(std::chrono::milliseconds(100));
            if (!message) continue;
            // An event that throws, such as an error event or bad JSON, ends the loop just as a
            // socket failure does.
            handleEvent(parseEvent(*message));
        } catch (...) {
            // control->stopped is passed so that a loop stopped on purpose records no failure.
            endReceiveLoop(std::current_exception(), socket, control->stopped);
            break;
        }
    }
    // Only a loop handed over by attemptReconnect drains what its socket had already buffered.
    if (control->keepReceived) drainReceived(socket);
    {
        std::lock_guard lock(mutex_);
        // ended is set under mutex_ so attemptReconnect's predicate sees it together with the
        // notify.
        control->ended = true;
    }
    changed_.notify_all();
}

void RealtimeTranscriptionSession::drainReceived(const Socket& socket) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
    }
    // A zero timeout takes only messages already buffered, and the drain stops at the first empty
    // receive or the first error.
    try {
        while (auto message = socket->receive(std::chrono::milliseconds(0))) handleEvent(parseEvent(*message));
    } catch (...) {
        // The socket is being given up: its failure, or a bad event, is not the new connection's concern.
    }
}

// Runs on a receive thread. Meta error events, failed transcription items and error objects throw,
// which ends the loop, before any transcript is applied. An empty-commit error is the exception:
// it is counted so commitWait can resolve. Logging and the transcript callback run outside mutex_.
void RealtimeTranscriptionSession::handleEvent(const json& event) {
    const auto style = provider();
    const auto label = realtimeEndpointDiagnostics(style, "").provider;
    const auto type = stringMember(event, "type");
    const auto now = Clock::now();

    if (style == Provider::metaAI) {
        if (const auto message = metaRealtimeErrorMessage(event)) {
            log(kError, "Meta Muse Voice Realtime error event: " + *message);
            throw QuilloraError("Meta Muse Voice Realtime error: " + *message);
        }
    }
    if (type == "conversation.item.input_audio_transcription.failed") {
        const auto message = realtimeTranscriptionFailedMessage(label, event);
        log(kError, "Realtime transcription failed event: " + message);
        throw QuilloraError(message);
    }
    if (const auto it = event.find("error"); it != event.end() && it->is_object()) {
        // input_audio_buffer_commit_empty does not end the loop. It bumps emptyCommitGeneration_,
        // which commitWait compares against its baseline.
        if (stringMember(*it, "code") == "input_audio_buffer_commit_empty") {
            {
                std::lock_guard lock(mutex_);
                ++emptyCommitGeneration_;
                lastServerTranscriptEventAt_ = now;
            }
            changed_.notify_all();
            log(kWarn, "Realtime transcription commit rejected as empty; the server detected no speech turn. provider=" +
                           providerName() + ", model=" + model_);
            return;
        }
        log(kError, "Realtime API error event: " + it->dump());
        throw QuilloraError(realtimeErrorEventMessage(label, *it));
    }
    // For Gemini, serverContent is logged here and sets the quiet-time and turn-completion fields
    // geminiFinish waits on. Its text is still applied by the reducer below.
    if (const auto it = event.find("serverContent"); it != event.end() && it->is_object()) {
        const auto& content = *it;
        bool completed = false;
        if (const auto input = content.find("inputTranscription"); input != content.end() && input->is_object()) {
            if (const auto text = stringMember(*input, "text")) {
                log(kInfo, "Gemini Live serverContent.inputTranscription: '" + *text + "'");
            }
        }
        if (const auto turn = content.find("modelTurn"); turn != content.end() && turn->is_object()) {
            if (const auto parts = turn->find("parts"); parts != turn->end() && parts->is_array()) {
                std::string joined;
                for (const auto& part : *parts) {
                    if (part.is_object()) joined += stringMember(part, "text").value_or("");
                }
                if (!joined.empty()) log(kInfo, "Gemini Live serverContent.modelTurn: '" + joined + "'");
            }
        }
        // Either turnComplete or generationComplete marks the Gemini turn done.
        if (content.value("turnComplete", json()) == json(true)) {
            log(kInfo, "Gemini Live serverContent.turnComplete: true");
            completed = true;
        }
        if (content.value("generationComplete", json()) == json(true)) {
            log(kInfo, "Gemini Live serverContent.generationComplete: true");
            completed = true;
        }
        if (content.value("interrupted", json()) == json(true)) log(kWarn, "Gemini Live serverContent.interrupted: true");
        std::lock_guard lock(mutex_);
        geminiLastServerEventAt_ = now;
        if (completed) geminiTurnCompleted_ = true;
    }
    std::optional<std::string> cumulative;
    {
        std::lock_guard lock(mutex_);
        if (type == "session.updated" || type == "transcription_session.updated") sessionUpdateAcknowledged_ = true;
        const auto itemID = stringMember(event, "item_id");
        // For the compatible style, item ids from speech_started and delta events count as open
        // items that commitWait waits to see completed.
        if (style == Provider::openAICompatible && itemID &&
            (type == "input_audio_buffer.speech_started" ||
             type == "conversation.item.input_audio_transcription.delta")) {
            speechItemIDs_.insert(*itemID);
            lastServerTranscriptEventAt_ = now;
        }
        // A committed event bumps commitGeneration_ and records the item, but is not passed to the
        // reducer.
        if (type == "input_audio_buffer.committed" && itemID) {
            lastCommittedItemID_ = *itemID;
            committedItemIDs_.insert(*itemID);
            ++commitGeneration_;
            lastServerTranscriptEventAt_ = now;
        } else {
            cumulative = reducer_.apply(event);
            if (cumulative) {
                transcriptEventReceived_ = true;
                // Any transcript on this connection earns the next drop a fresh reconnect window.
                transcriptSinceConnected_ = true;
                lastServerTranscriptEventAt_ = now;
                if (style == Provider::metaAI) {
                    if (const auto meta = metaRealtimeTranscriptEvent(event); meta && meta->isFinal) {
                        metaFinalTranscriptReceived_ = true;
                    }
                }
                if (type == "conversation.item.input_audio_transcription.completed" && itemID) {
                    completedItemIDs_.insert(*itemID);
                    const auto transcript = stringMember(event, "transcript");
                    // Completed items with a missing or blank transcript are only counted, for the
                    // settle logs.
                    if (!transcript || trimmed(*transcript).empty()) ++blankCompletedItemCount_;
                }
            }
        }
    }
    changed_.notify_all();
    // The callback runs on the receive thread, after the lock is released.
    if (cumulative && onTranscript_) onTranscript_(*cumulative);
}

// Decides what the end of a receive loop means. For Meta, an end after a final transcript, or a
// graceful close after endStream, is the normal close metaFinish waits for. A graceful close
// before endStream is a failure unless the loop was stopped or cancelled. For everything else, an
// intentional stop or a cancel records nothing, and any other end stores the error in failure_ for
// the strand.
void RealtimeTranscriptionSession::endReceiveLoop(const std::exception_ptr& error, const Socket& socket,
                                                  const std::atomic<bool>& stopped) {
    const bool meta = provider() == Provider::metaAI;
    // The close code is read before locking, as the socket call does not need mutex_.
    const int closeCode = socket->closeCode();
    Lock lock(mutex_);
    if (meta && metaFinalTranscriptReceived_) {
        metaNormalCloseReceived_ = true;
        lock.unlock();
        changed_.notify_all();
        log(kInfo, "Meta Muse Voice Realtime receive loop ended after final transcript received.");
        return;
    }
    if (meta && isMetaGracefulClose(error, closeCode)) {
        if (metaEndStreamSent_) {
            metaNormalCloseReceived_ = true;
            lock.unlock();
            changed_.notify_all();
            log(kInfo, "Meta Muse Voice Realtime connection closed gracefully after endStream.");
            return;
        }
        if (cancelled_ || stopped) return;
        failure_ = std::make_exception_ptr(QuilloraError("Meta Muse Voice WebSocket closed before endStream"));
        lock.unlock();
        changed_.notify_all();
        logConnectionFailure("closed before endStream", "Meta Muse Voice WebSocket closed before endStream.");
        return;
    }
    // A stopped loop, such as one replaced by a reconnect, must not plant a failure for the new
    // connection.
    if (stopped || cancelled_) return;
    failure_ = error;
    lock.unlock();
    changed_.notify_all();
    const auto description = describe(error);
    logConnectionFailure(description, "Realtime transcription receive loop ended. provider=" + providerName() +
                                          ", closeCode=" + std::to_string(closeCode) + ", closeReason=" +
                                          socket->closeReason().value_or("<none>") + ", error=" + description);
}

// ------------------------------------------------------------------------------------------------ finishing

void RealtimeTranscriptionSession::pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    // Short slices, so a stop request ends the pause promptly.
    const auto until = Clock::now() + duration;
    // cancelStop_ counts too, so cancel() ends every finishing pause with CancellationError.
    while (true) {
        if (stop.stop_requested() || cancelStop_.stop_requested()) throw CancellationError();
        const auto now = Clock::now();
        if (now >= until) return;
        // Sleeps in slices of at most 5 ms.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(5)));
    }
}

// Example: 0.75 s gives 18000 samples, queued as a 12000-sample and a 6000-sample buffer of zero
// bytes (24000 and 12000 bytes). Zero or negative seconds add nothing.
void RealtimeTranscriptionSession::appendTrailingSilence(double seconds) {
    const auto count = static_cast<long long>(seconds * 24000);
    if (count < 1) return;
    {
        std::lock_guard lock(mutex_);
        for (long long left = count; left > 0;) {
            const auto chunk = std::min<long long>(left, 12000);
            pendingAudio_.emplace_back(static_cast<std::size_t>(chunk * 2), '\0');
            left -= chunk;
        }
    }
    try {
        flushPendingAudio();
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // On failure this silence and any other queued audio are dropped, and finishing goes
            // on. The send failure itself is not recorded.
            pendingAudio_.clear();
        }
        log(kWarn, "Realtime transcription trailing silence could not be sent; committing without it. provider=" +
                       providerName() + ", error=" + describe(std::current_exception()));
    }
}

std::string RealtimeTranscriptionSession::finishOnStrand(double completionTimeoutSeconds, const std::stop_token& stop) {
    // Reset at each finish, so an earlier finish or a connection test does not leave it set.
    noSpeechDetected_ = false;
    const auto finishStart = Clock::now();
    std::exception_ptr error;
    try {
        // Any audio still queued goes out before the end-of-stream or commit message.
        ensureConnected();
        flushPendingAudio();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        {
            std::lock_guard lock(mutex_);
            // A quiet stop returns the text so far rather than reconnecting or failing.
            if (quietStopRequested_) return reducer_.cumulativeText();
        }
        const bool reconnected = shouldAttemptReconnect(error) && attemptReconnect(error);
        // closeThrowingFailure never returns. A successful reconnect has resent the queued audio,
        // so the per-style finish below still runs.
        if (!reconnected) closeThrowingFailure(error);
    }
    switch (provider()) {
    case Provider::gemini: return geminiFinish(stop);
    case Provider::metaAI:
        // Meta and Voice Live first get trailing silence per their own policies. Voice Live then
        // waits for the tail to settle after the commit; every other style only waits for the
        // commit to resolve.
        appendTrailingSilence(metaTailPolicy_.trailingSilenceSeconds);
        return metaFinish(stop);
    case Provider::azureVoiceLive:
        appendTrailingSilence(tailSettlePolicy_.trailingSilenceSeconds);
        return commitWait(completionTimeoutSeconds, true, finishStart, stop);
    default: return commitWait(completionTimeoutSeconds, false, finishStart, stop);
    }
}

std::string RealtimeTranscriptionSession::itemCounts() const {
    return ", committedItems=" + std::to_string(committedItemIDs_.size()) +
           ", completedItems=" + std::to_string(completedItemIDs_.size());
}

std::string RealtimeTranscriptionSession::commitWait(double completionTimeoutSeconds, bool tailSettle,
                                                     Clock::time_point finishStart, const std::stop_token& stop) {
    const auto style = provider();
    const auto quietPeriod = std::chrono::duration<double>(tailSettlePolicy_.quietPeriod);
    // Baselines taken before the commit mean that only committed and empty-commit events after it
    // count.
    int commitBaseline = 0;
    int emptyBaseline = 0;
    {
        std::lock_guard lock(mutex_);
        commitBaseline = commitGeneration_;
        emptyBaseline = emptyCommitGeneration_;
    }
    const auto commitSentAt = Clock::now();
    sendJSON(json{{"type", "input_audio_buffer.commit"}});

    // The budget is counted in polls, each followed by a commitPoll pause. A 5 s timeout gives 50
    // polls, and any timeout under 0.05 s still gets one.
    const long long budget = std::max(1LL, std::llround(completionTimeoutSeconds / 0.1));
    long long polls = 0;
    bool committedItemCompleted = false;
    bool emptyCommit = false;
    bool settled = false;
    while (!settled && polls < budget) {
        Lock lock(mutex_);
        if (quietStopRequested_) {
            return closeReturningText(lock);
        }
        // The answer is looked at before a recorded failure: a server may close its socket as soon as it has
        // answered, and that must not cost the transcript.
        committedItemCompleted = commitGeneration_ > commitBaseline && lastCommittedItemID_ &&
                                 completedItemIDs_.count(*lastCommittedItemID_) > 0;
        // Any empty-commit error after the commit resolves it.
        emptyCommit = emptyCommitGeneration_ > emptyBaseline;
        bool resolved = committedItemCompleted || emptyCommit;
        const auto now = Clock::now();
        // Compatible servers may never complete the committed item. The commit counts as answered
        // once every speech or committed item seen is completed, and no transcript event came for
        // compatibleQuietPeriod. The quiet time runs from the later of the commit and the last
        // event.
        if (!resolved && style == Provider::openAICompatible) {
            std::set<std::string> open = speechItemIDs_;
            open.insert(committedItemIDs_.begin(), committedItemIDs_.end());
            const auto reference = std::max(lastServerTranscriptEventAt_.value_or(commitSentAt), commitSentAt);
            if (setDifferenceSize(open, completedItemIDs_) == 0 && now - reference >= timings_.compatibleQuietPeriod) {
                log(kInfo, "Realtime transcription commit treated as answered: no speech item open and the server "
                           "stayed quiet. provider=" + providerName() + ", quietPeriodMs=" +
                               std::to_string(timings_.compatibleQuietPeriod.count()) +
                               ", completedItems=" + std::to_string(completedItemIDs_.size()));
                resolved = true;
            }
        }
        // Without tail settling, a resolved commit waits one outstandingItemGrace, only when
        // committed items are still uncompleted, and then settles.
        if (resolved && !tailSettle) {
            const auto outstanding = setDifferenceSize(committedItemIDs_, completedItemIDs_);
            lock.unlock();
            // A cancel ends the grace early; what arrived is kept either way.
            if (outstanding > 0)
                sleeper_->sleep(timings_.outstandingItemGrace, cancelStop_.get_token());
            lock.lock();
            log(kInfo, "Realtime transcription commit resolved. provider=" + providerName() +
                           ", flushMs=" + std::to_string(millisecondsBetween(finishStart, commitSentAt)) +
                           ", commitToResolvedMs=" + std::to_string(millisecondsBetween(commitSentAt, Clock::now())) +
                           itemCounts() + ", outstandingItems=" + std::to_string(outstanding) +
                           ", emptyCommit=" + flag(emptyCommit) +
                           ", chars=" + std::to_string(graphemeCount(reducer_.cumulativeText())));
            settled = true;
            continue;
        }
        // With tail settling (Voice Live), resolution is not enough: every committed item must be
        // completed and the server quiet for quietPeriod.
        if (resolved && tailSettle) {
            const auto outstanding = setDifferenceSize(committedItemIDs_, completedItemIDs_);
            const auto quiet = now - lastServerTranscriptEventAt_.value_or(commitSentAt);
            // Once the socket has failed nothing more can arrive: the tail is as quiet as it will get.
            if (outstanding == 0 && (quiet >= quietPeriod || failure_)) {
                log(kInfo, "Realtime transcription tail settled. provider=" + providerName() + itemCounts() +
                               ", blankCompletedItems=" + std::to_string(blankCompletedItemCount_) +
                               ", emptyCommit=" + flag(emptyCommit) +
                               ", settleMs=" + std::to_string(millisecondsBetween(commitSentAt, now)) +
                               ", chars=" + std::to_string(graphemeCount(reducer_.cumulativeText())));
                settled = true;
                continue;
            }
        }
        // A final failure throws at once. A retryable one reconnects and keeps waiting for the
        // same commit, and the reconnect counts as one poll.
        if (failure_) {
            const auto failure = failure_;
            lock.unlock();
            if (!shouldAttemptReconnect(failure)) closeThrowingFailure(failure);
            const bool reconnected = attemptReconnect(failure);
            // A quiet stop during the reconnect returns the text so far.
            if (quietStopRequestedNow()) return closeReturningText();
            if (!reconnected) closeThrowingFailure(failure);
            ++polls; // the commit is not sent again; the wait goes on without a pause
            continue;
        }
        lock.unlock();
        pause(timings_.commitPoll, stop);
        ++polls;
    }

    if (settled) {
        // The result is settled: closing is best effort, a server that already closed must not fail it.
        closeIgnoringErrors();
        std::lock_guard lock(mutex_);
        auto text = reducer_.cumulativeText();
        // A blank settled text sets noSpeechDetected_, but it is still returned rather than raised
        // as an error.
        if (trimmed(text).empty()) {
            noSpeechDetected_ = true;
            log(kWarn, "Realtime transcription finished without any speech. provider=" + providerName() +
                           ", model=" + model_ + ", emptyCommit=" + flag(emptyCommit) +
                           ", committedItemCompleted=" + flag(committedItemCompleted));
        }
        return text;
    }

    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = reducer_.cumulativeText();
        const auto chars = std::to_string(graphemeCount(text));
        if (tailSettle) {
            log(kWarn, "Realtime transcription tail did not settle before the completion deadline; returning what "
                       "arrived. provider=" + providerName() + itemCounts() +
                           ", outstandingItems=" + std::to_string(setDifferenceSize(committedItemIDs_, completedItemIDs_)) +
                           ", blankCompletedItems=" + std::to_string(blankCompletedItemCount_) + ", chars=" + chars);
        } else {
            log(kWarn, "Realtime transcription commit did not resolve before the completion deadline. provider=" +
                           providerName() + ", commitToDeadlineMs=" +
                           std::to_string(millisecondsBetween(commitSentAt, Clock::now())) + itemCounts() +
                           ", chars=" + chars);
        }
    }
    closeIgnoringErrors(); // what arrived is kept even when the server already closed
    // An unsettled wait with no text is an error; with some text, that text is returned.
    if (text.empty()) throw QuilloraError("Realtime transcription completion timed out");
    return text;
}

// Sends audioStreamEnd, then waits for a completed turn followed by a quiet drain. A failed send
// is ignored: the wait below then sees failure_ or runs out.
std::string RealtimeTranscriptionSession::geminiFinish(const std::stop_token& stop) {
    log(kInfo, "Gemini Live audio capture finished. Sending audioStreamEnd...");
    {
        std::lock_guard lock(mutex_);
        // Reset so a turn completed before audioStreamEnd does not end the wait.
        geminiTurnCompleted_ = false;
        geminiLastServerEventAt_.reset();
    }
    try {
        sendJSON(json{{"realtimeInput", {{"audioStreamEnd", true}}}});
    } catch (...) {
    }
    // At most 100 checks, each followed by a finishCheckInterval pause.
    for (int check = 0; check < 100; ++check) {
        {
            Lock lock(mutex_);
            if (quietStopRequested_ || cancelled_) {
                return closeReturningText(lock);
            }
            // A completed turn is drained once the server has been quiet for a while, or once its socket has
            // gone (nothing more can arrive), so a server that closes after its turn keeps the transcript.
            const bool turnOver = geminiTurnCompleted_ && geminiLastServerEventAt_;
            if (turnOver && (failure_ || Clock::now() - *geminiLastServerEventAt_ >= timings_.geminiDrainQuiet)) {
                lock.unlock();
                log(kInfo, "Gemini Live final server events drained.");
                closeIgnoringErrors();
                const auto text = cumulativeText();
                log(kInfo, "Gemini Live finalized with transcript: '" + text + "'");
                return text;
            }
            // A failure before the turn is over throws; closeThrowingFailure does not return.
            if (failure_) {
                log(kError, "Gemini Live failure during finish: " + describe(failure_));
                closeThrowingFailure(lock);
            }
        }
        pause(timings_.finishCheckInterval, stop);
    }
    const auto text = cumulativeText();
    log(kWarn, "Gemini Live finish wait timed out after 5s; returning cumulativeText: '" + text + "'");
    closeIgnoringErrors();
    return text;
}

// Works in two phases. First it waits until partials have been quiet for settleQuietPeriod,
// measured from the later of the start and the last transcript event, or until settleDeadline
// passes. Then it sends endStream and waits up to 200 checks for the final transcript or the
// server's normal close.
std::string RealtimeTranscriptionSession::metaFinish(const std::stop_token& stop) {
    const auto settleStart = Clock::now();
    const auto settleDeadline = std::chrono::duration<double>(metaTailPolicy_.settleDeadline);
    const auto settleQuiet = std::chrono::duration<double>(metaTailPolicy_.settleQuietPeriod);
    while (true) {
        {
            Lock lock(mutex_);
            const auto now = Clock::now();
            if (now - settleStart >= settleDeadline) break;
            const auto reference = std::max(lastServerTranscriptEventAt_.value_or(settleStart), settleStart);
            if (now - reference >= settleQuiet) break;
            if (quietStopRequested_ || cancelled_) {
                return closeReturningText(lock);
            }
            if (failure_) closeThrowingFailure(lock);
        }
        pause(timings_.finishCheckInterval, stop);
    }
    {
        std::lock_guard lock(mutex_);
        log(kInfo, "Meta Muse Voice audio capture finished. Sending endStream... trailingSilenceSeconds=" +
                       doubleText(metaTailPolicy_.trailingSilenceSeconds) + ", settleMs=" +
                       std::to_string(millisecondsBetween(settleStart, Clock::now())) +
                       ", partialChars=" + std::to_string(graphemeCount(reducer_.cumulativeText())));
        // Set before sending, so a close that races the send is still taken as graceful by
        // endReceiveLoop.
        metaEndStreamSent_ = true;
    }
    // A failed endStream send throws out of finish.
    sendJSON(json{{"type", "endStream"}});
    for (int check = 0; check < 200; ++check) {
        {
            Lock lock(mutex_);
            // A final transcript returns the reducer's text, which already includes it.
            if (quietStopRequested_ || cancelled_ || metaFinalTranscriptReceived_) {
                return closeReturningText(lock);
            }
            // Closed without the final transcript: the last cumulative partial is kept, and
            // metaFinalTranscriptDropped_ records the drop.
            if (metaNormalCloseReceived_) {
                metaFinalTranscriptDropped_ = true;
                const auto text = reducer_.cumulativeText();
                lock.unlock();
                log(kWarn, "Meta Muse Voice Realtime closed after endStream without delivering the final transcript; "
                           "keeping the last cumulative partial. partialChars=" + std::to_string(graphemeCount(text)));
                closeIgnoringErrors();
                return text;
            }
            if (failure_) closeThrowingFailure(lock);
        }
        pause(timings_.finishCheckInterval, stop);
    }
    closeIgnoringErrors();
    throw QuilloraError("Meta Muse Voice Realtime completion timed out while waiting for a final transcript or normal close");
}

// Connects, then proves the connection per style. MAI realtime sends 24000 zero bytes, half a
// second of 24 kHz 16-bit audio, and runs a full finish with a 20 s timeout. The compatible style
// waits for a session.updated acknowledgement, checking every 50 ms until the deadline. The other
// styles count a finished setup as proof and close.
void RealtimeTranscriptionSession::testConnectionOnStrand(const std::stop_token& stop) {
    ensureConnected();
    switch (provider()) {
    case Provider::azureMAIRealtime:
        {
            std::lock_guard lock(mutex_);
            // Queued for finishOnStrand to flush before its commit.
            pendingAudio_.emplace_back(24000, '\0');
        }
        (void)finishOnStrand(20, stop);
        return;
    // The loop below only ends by returning or throwing, so it never falls through to default.
    case Provider::openAICompatible: {
        const auto deadline = Clock::now() + timings_.compatibleAcknowledgementDeadline;
        while (true) {
            {
                Lock lock(mutex_);
                if (sessionUpdateAcknowledged_) {
                    lock.unlock();
                    close();
                    return;
                }
                if (failure_) closeThrowingFailure(lock);
            }
            if (Clock::now() >= deadline) {
                closeIgnoringErrors();
                throw QuilloraError("自訂 OpenAI 相容 Realtime 伺服器在 " +
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                       timings_.compatibleAcknowledgementDeadline)
                                                       .count()) +
                                    " 秒內沒有回應 session.update；請確認 API 基底網址指向支援 OpenAI Realtime "
                                    "transcription 的 WebSocket 服務。");
            }
            pause(std::chrono::milliseconds(50), stop);
        }
    }
    default: close(); return;
    }
}

// ---------------------------------------------------------------------------------------------------- helpers

std::string RealtimeTranscriptionSession::closeReturningText() {
    closeIgnoringErrors();
    return cumulativeText();
}

// The Lock variants unlock first, because close() and cumulativeText() take mutex_ themselves.
std::string RealtimeTranscriptionSession::closeReturningText(Lock& lock) {
    lock.unlock();
    return closeReturningText();
}

// Always throws; the failure is wrapped, so retryable transport errors reach the caller as a final
// QuilloraError.
void RealtimeTranscriptionSession::closeThrowingFailure(const std::exception_ptr& failure) {
    closeIgnoringErrors();
    std::rethrow_exception(wrapConnectionFailure(failure));
}

void RealtimeTranscriptionSession::closeThrowingFailure(Lock& lock) {
    const auto failure = failure_;
    lock.unlock();
    closeThrowingFailure(failure);
}

bool RealtimeTranscriptionSession::quietStopRequestedNow() const {
    std::lock_guard lock(mutex_);
    return quietStopRequested_;
}

std::string RealtimeTranscriptionSession::cumulativeText() const {
    std::lock_guard lock(mutex_);
    return reducer_.cumulativeText();
}

void RealtimeTranscriptionSession::log(int level, const std::string& message) const {
    if (!logger_) return;
    // A service's error event or refusal may echo the key the session was opened with.
    logger_->write(level == kInfo   ? LogLevel::info
                   : level == kWarn ? LogLevel::warn
                                    : LogLevel::error,
                   maskingAPIKeys(message, {apiKey_}));
}

// Checks by exact description text, the same key logConnectionFailure stores.
bool RealtimeTranscriptionSession::connectionFailureLogged(const std::string& failure) {
    std::lock_guard lock(loggedFailuresMutex_);
    return loggedFailures_.count(failure) > 0;
}

// The first time a description is logged it is an error, and the same description later is logged
// as a warning.
void RealtimeTranscriptionSession::logConnectionFailure(const std::string& failure, const std::string& message) {
    bool first = false;
    {
        std::lock_guard lock(loggedFailuresMutex_);
        first = loggedFailures_.insert(failure).second;
    }
    log(first ? kError : kWarn, message);
}

// An injected offline check overrides the process-wide setting.
bool RealtimeTranscriptionSession::offline() const { return offlineMode_ ? offlineMode_() : processOfflineMode(); }

// The factory's logger is used only when the parameters bring none.
RealtimeSessionFactory makeRealtimeSessionFactory(std::shared_ptr<QuilloraLogger> logger) {
    return [logger](RealtimeSessionParameters parameters) -> std::unique_ptr<RealtimeSession> {
        if (!parameters.logger) parameters.logger = logger;
        return std::make_unique<RealtimeTranscriptionSession>(std::move(parameters));
    };
}

} // namespace quillora
