#pragma once

#include "ai/realtime/realtime_session.h"
#include "ai/realtime/realtime_transcript_reducer.h"
#include "ai/realtime/realtime_transcription_provider.h"
#include "ai/realtime/realtime_websocket_transport.h"
#include "ai/realtime/streaming_pcm_resampler.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillora {

// One streaming transcription (a dictation, a replay or a connection test) over one of the six realtime
// protocol styles.
//
// It is an actor: start, append, finish and testConnection run one at a time, in call order, on the
// session's own strand thread, so callers never wait on its socket (finish and testConnection wait for
// their own result). The receive loop of the current socket runs on a thread of its own and hands each
// server event to the session under the session's lock; a strand job releases that lock at every wait
// (socket sends, sleeps), so the events keep arriving while finish polls.
class RealtimeTranscriptionSession final : public RealtimeSession {
public:
    using Clock = std::chrono::steady_clock;

    explicit RealtimeTranscriptionSession(RealtimeSessionParameters parameters);
    ~RealtimeTranscriptionSession() override;
    RealtimeTranscriptionSession(const RealtimeTranscriptionSession&) = delete;
    RealtimeTranscriptionSession& operator=(const RealtimeTranscriptionSession&) = delete;

    void start() override;
    void append(const std::vector<int16_t>& samples, double sampleRate, int channels) override;
    std::string finish(double completionTimeoutSeconds, std::stop_token stop) override;
    void cancel() override;
    void requestQuietStop() override;
    bool noSpeechDetected() const override { return noSpeechDetected_; }
    bool receivedTranscriptEvent() const override { return transcriptEventReceived_; }
    bool metaFinalTranscriptDropped() const override { return metaFinalTranscriptDropped_; }

    void testConnection(std::stop_token stop = {}) override;

    RealtimeTranscriptionProvider provider() const;

    // Retry rules: network-level failures are retried; errors with a message for the user never are.
    static bool shouldAttemptReconnect(const std::exception_ptr& error);
    static std::exception_ptr wrapConnectionFailure(const std::exception_ptr& error);
    static bool isMetaGracefulClose(const std::exception_ptr& error, int closeCode);

private:
    using Lock = std::unique_lock<std::mutex>;
    using Socket = std::shared_ptr<RealtimeWebSocketTransport>;

    // Strand.
    void post(std::function<void()> job);
    // `whileWaiting` runs on the caller's thread at every check of the job's progress.
    template <class Result>
    Result runOnStrand(std::function<Result()> job, const std::stop_token& stop,
                       const std::function<void()>& whileWaiting = {});
    void strandLoop();

    // Operations on the strand.
    void appendOnStrand(const std::vector<int16_t>& samples, double sampleRate, int channels);
    void ensureConnected();
    void runConnectionAttempt();
    void establishConnection();
    void establishOpenAIConnection();
    void establishOpenAICompatibleConnection();
    void establishAzureVoiceLiveConnection();
    void establishAzureMAIRealtimeConnection();
    void establishGeminiConnection();
    void establishMetaConnection();
    Socket openSocket(const HttpRequest& request);
    Socket openWithSetup(HttpRequest request, const nlohmann::json& setup); // opens, then sends the setup
    void finishSetup(const Socket& socket);
    void flushPendingAudio();
    void sendJSON(const nlohmann::json& object);
    void send(const Socket& socket, const RealtimeWebSocketMessage& message);
    RealtimeWebSocketMessage receiveMessage(std::chrono::milliseconds timeout, const std::string& timeoutMessage,
                                            const std::string& missingMessage);
    void close();
    void closeIgnoringErrors() noexcept;
    bool attemptReconnect(const std::exception_ptr& cause);
    void endConnectingAfterReleaseGrace();
    void noteNotReconnectingAfterRelease(); // the caller holds mutex_
    std::string finishOnStrand(double completionTimeoutSeconds, const std::stop_token& stop);
    std::string commitWait(double completionTimeoutSeconds, bool tailSettle, Clock::time_point finishStart,
                           const std::stop_token& stop);
    std::string geminiFinish(const std::stop_token& stop);
    std::string metaFinish(const std::stop_token& stop);
    void appendTrailingSilence(double seconds);
    void testConnectionOnStrand(const std::stop_token& stop);

    // Receive side.
    void startReceiveLoop(const Socket& socket);
    // One receive loop's controls. `stopped` ends it; with `keepReceived` it first handles the events its socket
    // had already received, so a reconnect loses nothing that arrived before a drop. `ended` is guarded by mutex_.
    struct ReceiveLoopControl {
        std::atomic<bool> stopped{false};
        std::atomic<bool> keepReceived{false};
        bool ended = false;
    };
    void receiveLoop(Socket socket, std::shared_ptr<ReceiveLoopControl> control);
    void drainReceived(const Socket& socket);
    void handleEvent(const nlohmann::json& event);
    void endReceiveLoop(const std::exception_ptr& error, const Socket& socket, const std::atomic<bool>& stopped);

    // Helpers.
    // A wait cut short by a quiet stop or cancel keeps what arrived; one ended by a failure throws it. The Lock
    // forms take mutex_ held and release it.
    std::string closeReturningText();
    std::string closeReturningText(Lock& lock);
    [[noreturn]] void closeThrowingFailure(const std::exception_ptr& failure);
    [[noreturn]] void closeThrowingFailure(Lock& lock);
    bool quietStopRequestedNow() const;
    std::string itemCounts() const; // for log lines; the caller holds mutex_
    void pause(std::chrono::milliseconds duration, const std::stop_token& stop); // throws CancellationError
    void log(int level, const std::string& message) const;
    // A connection's failure is an ERROR the first time it occurs in this session and a WARN when it repeats
    // (`failure` is its description), so a service that breaks every connection the same way does not fill the
    // log with errors.
    void logConnectionFailure(const std::string& failure, const std::string& message);
    bool connectionFailureLogged(const std::string& failure);
    std::string providerName() const;
    std::string cumulativeText() const;
    bool offline() const;
    Clock::time_point now() const { return clock_->now(); }
    void stopReceiveLoop();

    const std::string apiKey_;
    const std::string apiBase_;
    const ProviderKind providerKind_;
    const std::string model_;
    const std::string language_;
    const RealtimeTranscriptionOptions options_;
    const std::shared_ptr<QuilloraLogger> logger_;
    const std::function<void(const std::string&)> onTranscript_;
    const std::function<void(bool)> onConnectionDegraded_;
    const std::shared_ptr<RealtimeWebSocketTransportFactory> webSocketFactory_;
    const std::shared_ptr<RealtimeHTTPTransport> httpTransport_;
    const RealtimeTailSettlePolicy tailSettlePolicy_;
    const MetaRealtimeTailPolicy metaTailPolicy_;
    const RealtimeSessionTimings timings_;
    const std::function<bool()> offlineMode_;
    const std::shared_ptr<const MonotonicClock> clock_;
    const std::shared_ptr<Sleeper> sleeper_;

    // Requested by cancel(): ends every pause of a strand job.
    std::stop_source cancelStop_;
    // Requested by cancel(), requestQuietStop() and finish(): ends the pause before the next connection attempt.
    std::stop_source reconnectStop_;
    // Requested by cancel() and by the end of the grace after the release: ends a client-secret request.
    std::stop_source connectingStop_;
    std::mutex loggedFailuresMutex_;
    std::set<std::string> loggedFailures_;

    // Everything below is guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Socket socket_;
    bool connectionStarted_ = false;
    std::exception_ptr connectionError_;
    std::shared_ptr<ReceiveLoopControl> receiveLoop_;
    std::vector<std::thread> receiveThreads_;
    bool connectionReady_ = false;
    std::deque<std::string> pendingAudio_;
    bool audioQueueClosed_ = false;
    StreamingPCMResampler resampler_;
    RealtimeTranscriptReducer reducer_;
    std::exception_ptr failure_;
    int commitGeneration_ = 0;
    std::optional<std::string> lastCommittedItemID_;
    std::set<std::string> completedItemIDs_;
    int emptyCommitGeneration_ = 0;
    std::set<std::string> committedItemIDs_;
    int blankCompletedItemCount_ = 0;
    std::set<std::string> speechItemIDs_;
    bool sessionUpdateAcknowledged_ = false;
    std::optional<Clock::time_point> lastServerTranscriptEventAt_;
    std::atomic<bool> noSpeechDetected_{false};
    std::atomic<bool> transcriptEventReceived_{false};
    bool geminiTurnCompleted_ = false;
    std::optional<Clock::time_point> geminiLastServerEventAt_;
    bool metaFinalTranscriptReceived_ = false;
    bool metaNormalCloseReceived_ = false;
    bool metaEndStreamSent_ = false;
    bool metaConnectedBefore_ = false;
    std::atomic<bool> metaFinalTranscriptDropped_{false};
    bool cancelled_ = false;
    std::optional<Clock::time_point> reconnectDeadline_;
    // The current connection delivered some of the transcript: its drop earns a new window.
    bool transcriptSinceConnected_ = false;
    bool attemptRunning_ = false;
    int connectionAttempts_ = 0;
    // finish() was called (the session clock's time): no new attempt starts.
    std::optional<Clock::time_point> releasedAt_;
    bool attemptEndedByRelease_ = false;
    bool loggedNotReconnecting_ = false;
    std::optional<Clock::time_point> lastAttemptEndedAt_; // the session clock's time
    bool loggedUnrecoverableSendFailure_ = false;
    bool quietStopRequested_ = false;

    // The strand.
    std::mutex strandMutex_;
    std::condition_variable strandChanged_;
    std::deque<std::function<void()>> jobs_;
    bool strandStopping_ = false;
    std::thread strand_;
};

} // namespace quillora
