#pragma once

#include "ai/clients/open_ai_clients.h"
#include "ai/ondevice/local_assist_preview_kind.h"
#include "ai/ondevice/local_assist_readiness_probe.h"
#include "ai/ondevice/local_assist_run.h"
#include "ai/ondevice/on_device_speech_runtime.h"
#include "ai/realtime/realtime_audio_forwarder.h"
#include "ai/realtime/realtime_session.h"
#include "capture/audio_capture.h"
#include "config/app_config.h"
#include "config/prompt_context_snapshot.h"
#include "config/quillora_logger.h"
#include "config/recording_archive.h"
#include "config/user_prompt_overrides.h"
#include "conversion/output_conversion_pipeline.h"
#include "output/text_input_service.h"
#include "pipeline/active_realtime_run.h"
#include "util/background_task.h"
#include "pipeline/cancellable_recording_draft.h"
#include "pipeline/correction_gate_slot.h"
#include "pipeline/empty_transcription_reason.h"
#include "pipeline/foreground_target_snapshot.h"
#include "pipeline/hud_completion_context.h"
#include "prompts/prompt_store.h"
#include "util/cancellation.h"
#include "util/monotonic_clock.h"
#include "util/time_format.h"

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillora {



// Captures the moment of dictation for the system prompt; may be called from any thread, any number of times.
using PromptContextProvider = std::function<PromptContextSnapshot(const PromptContextOptions&, bool includeImage)>;

// Runs the dictations of the application, one at a time: the state the user sees, the entry points the shell
// calls on its main thread, and the one processing task that turns a stopped recording into delivered text.
//
// One lock guards every field. It is held only to read or write fields, never while calling the capture, the
// mute, the realtime session, the clients, the prompt store or a callback. Callbacks are read under the lock
// and called after it is released, on whatever thread raises them.
class RecordingStateCoordinator {
public:
    enum class State { idle, recording, transcribing, error };

    struct Callbacks {
        std::function<void(State, const std::optional<std::string>&)> onStateChanged;
        std::function<void(const std::string&, bool live)> onTranscriptionCompleted;
        std::function<void(const std::string&, LocalAssistPreviewKind)> onLocalAssistPreview;
        std::function<void(const HUDCompletionContext&)> onCorrectionCompleted;
        std::function<void(bool degraded)> onRealtimeConnectionDegraded;
        std::function<void(EmptyTranscriptionReason)> onEmptyTranscription;
    };

    // Points between two steps of one thread where another thread's entry point can slip in.
    enum class Interleaving {
        processingSpawned,  // tryStopRecording: the processing task runs, its handle is not stored yet
        correctionAnswered, // the correction's outcome is in, its skip gate not yet ended
        cloudTextArrived,   // the local-assist race saw the cloud's text, its skip gate not yet ended
    };

    struct Dependencies {
        AudioCaptureService& audio;
        DefaultOutputMuteControlling& defaultOutputMute;
        OpenAiClients& clients;
        std::function<AppConfig()> configLoader; // loads the settings afresh; may throw
        const RecordingArchiveService& archive;
        const PromptStore& prompts;
        SystemToolServiceFactory inputFactory;
        QuilloraLogger& logger;
        APIKeyLookup apiKeyLookup;                    // keys named by prompt overrides; empty finds none
        RealtimeSessionFactory realtimeSessionFactory; // empty: no realtime transcription
        ForegroundTargetProbe foregroundTarget;       // empty: an empty snapshot
        std::shared_ptr<const Clock> clock;           // history times; empty: the system clock
        std::shared_ptr<OnDeviceSpeechRuntime> onDeviceSpeech; // local assist; empty: unsupported
        std::shared_ptr<const MonotonicClock> monotonicClock;  // the local-assist race; empty: steady clock
        std::shared_ptr<Sleeper> sleeper;                       // the race's polls; empty: real sleeps
        std::function<void(Interleaving)> interleave = {};      // tests land an entry point there; empty: nothing
    };

    explicit RecordingStateCoordinator(Dependencies dependencies);
    // Asks every task still running to stop and waits for them.
    ~RecordingStateCoordinator();
    RecordingStateCoordinator(const RecordingStateCoordinator&) = delete;
    RecordingStateCoordinator& operator=(const RecordingStateCoordinator&) = delete;

    // Set by the shell once at start-up; kept under the lock, so a late change never races a running task.
    void setCallbacks(Callbacks callbacks);

    State state() const;
    std::optional<std::string> stateMessage() const;

    // --- Entry points (the shell's main thread) ---
    bool tryStartRecording();
    bool tryStopRecording(PromptContextProvider contextProvider);
    bool cancelActiveOperation();
    // As cancelActiveOperation, because the application is quitting for `reason`: a recording is stopped and kept
    // in the history as cancelled, with its audio, as a cancelled processing is.
    bool cancelForTermination(const std::string& reason);
    bool cancelRecording();
    void interruptRecording(const std::string& message);
    bool skipActiveCorrection();
    void requestQuietRealtimeStop();
    void beginDefaultOutputMuteIfRecording();
    void transition(State state, std::optional<std::string> message);

    // --- Steps the processing uses; public for the shell's diagnostics and the tests ---
    void beginDefaultOutputMute(const AppConfig& config);
    void restoreDefaultOutputMute(const std::string& reason);
    // The same on a task of its own: a stopped recording's text does not wait for the output device. A later
    // mute waits for it, so it never reads the state this restore is about to put back.
    void restoreDefaultOutputMuteInBackground(const std::string& reason);
    void finishProcessing(const std::string& id, State state, std::optional<std::string> error);
    void clearProcessing(const std::string& id);
    void discardCancellableRecording(const std::string& id);
    std::optional<CancellableRecordingDraft> takeCancellableRecording(const std::string& id);
    // The processing identifier of the current run, if any.
    std::optional<std::string> currentProcessingID() const;
    // Whether a realtime run record is held (its live state lives until a later stage takes it).
    bool holdsRealtimeRun() const;
    // Blocks until no task of this coordinator runs any more, or `limit` passed; true when idle.
    bool waitForTasks(std::chrono::milliseconds limit);

    // The converted live transcript of a realtime run: typed as a streaming edit or shown as a preview.
    void handleRealtimeTranscript(const std::string& text);

    // The final-output stage of a run's text; logs which text it was.
    ConversionResult finalizeOutputText(const OutputConversionPipeline& pipeline, const std::string& text,
                                        const std::string& source);

    struct OutputDelivery {
        std::string processingID;
        RecordingArchiveSession session;
        AudioCaptureResult capture;
        AppConfig runConfig;
        std::string selectedPromptDescription;
        std::string transcription;
        std::string corrected;
        std::string outputText;
        bool conversionChanged = false;
        SystemToolService* input = nullptr;
        std::string initialInjectionStatus = "pending";
        std::optional<std::string> warning;
        bool injectForeground = true;
        bool notifyCompletion = true;
        bool autoEnter = false;
        bool correctionSkipped = false;
    };
    // Writes the run's output and history entry and delivers the text; throws the delivery's error or
    // CancellationError when `stop` is requested.
    void writeOutputHistoryAndMaybeInject(const OutputDelivery& delivery, const std::stop_token& stop);

    // The content of "realtime_transcription.json" for a realtime run.
    nlohmann::json realtimeTranscriptionArchiveJSON(const ActiveRealtimeRun& active, bool aiCorrectionSkipped,
                                                    bool toolsSkipped) const;

    void keepCancelledRecording(const std::string& id);
    // `failure`: the failure's description as it may be shown, keys already masked.
    void keepFailedRecording(const std::string& id, const std::string& failure);

private:
    struct Run;
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    AppConfig prepareRecordingConfigAndRealtime();
    void restoreMuteSession(DefaultOutputMuteSession& session, const std::string& reason);
    void cancelRealtimeSession();
    void cancelProcessing();
    void setActiveCorrectionSkipGate(std::shared_ptr<CorrectionGateSlot> gate);
    void clearActiveCorrectionSkipGate(const std::shared_ptr<CorrectionGateSlot>& gate);
    std::stop_source spawn(std::function<void(std::stop_token)> body);
    Callbacks callbacks() const;
    APIKeyLookup keyLookup() const;
    SystemTime now() const;

    // The processing task.
    void stopAndTranscribe(const std::string& id, const PromptContextProvider& contextProvider, std::stop_token stop);
    void stopAndTranscribeResult(Run& run);
    void prepareRun(Run& run, bool realtimeTranscription, const std::function<void()>& beforeOverridesFile = {},
                    const std::function<void()>& afterSummary = {});
    void processRealtime(Run& run);
    void realtimeFailure(Run& run, const std::exception_ptr& error, bool nothingStreamed = false);
    void truncationFallback(Run& run, nlohmann::json record);
    void finishRealtimeRecording(Run& run);
    bool ignoreTooShort(Run& run);
    void transcribeBatch(Run& run);
    void continueWithTranscript(Run& run, const std::string& rawTranscription);
    std::string processArchiveAndNotifyTranscription(const RecordingArchiveSession& session,
                                                     const OutputConversionPipeline& pipeline,
                                                     const std::string& transcription);
    void correctionPlan(Run& run, const std::string& rawTranscription, const std::string& processed);
    void promptCorrectionStage(Run& run, const std::string& rawTranscription, const std::string& processed,
                               const std::string& aiInput, const std::string& systemPrompt,
                               std::shared_ptr<LocalAssistRun::SpeculativeTask> speculative);
    void deliverAndFinish(Run& run, OutputDelivery delivery);
    OutputDelivery deliveryFor(Run& run, const std::string& rawTranscription) const;
    void keepRecording(const std::string& id, const std::optional<std::string>& failure);
    void keepDraft(const CancellableRecordingDraft& draft, const std::optional<std::string>& failure);
    // Stops the capture of a recording that ends without processing and returns what it recorded, also when the
    // capture had given up under it; none when nothing usable is left.
    std::optional<CancellableRecordingDraft> takeUnprocessedRecording(const std::optional<AppConfig>& config);

    struct LocalAssistOutcome {
        std::optional<std::string> cloudText;        // the cloud won
        std::optional<LocalAssistLocalReason> local; // the on-device text won
    };
    std::shared_ptr<LocalAssistReadinessProbe> startLocalAssistReadinessProbe(const AppConfig& config);
    std::shared_ptr<LocalAssistRun> startLocalAssistIfEligible(Run& run);
    void localAssistWork(std::shared_ptr<LocalAssistRun> run, std::string wav, AppConfig runConfig,
                         PromptContextProvider contextProvider, std::stop_token stop);
    LocalAssistOutcome raceRealtimeWithLocalAssist(Run& run);
    void raiseLocalAssistPreview(const std::string& text, LocalAssistPreviewKind kind);
    MonotonicClock::TimePoint monotonicNow() const;

    mutable std::mutex lock_;
    State stateValue_ = State::idle;
    std::optional<std::string> stateMessage_;
    std::optional<std::stop_source> processingTask_;
    std::optional<std::string> processingID_;
    std::shared_ptr<CorrectionGateSlot> activeCorrectionSkipGate_;
    std::optional<AppConfig> recordingConfig_;
    std::shared_ptr<RealtimeSession> realtimeSession_;
    std::shared_ptr<RealtimeAudioForwarder> realtimeAudioForwarder_;
    std::shared_ptr<ActiveRealtimeRun> realtimeRun_;
    std::optional<CancellableRecordingDraft> cancellableRecording_;
    std::shared_ptr<LocalAssistReadinessProbe> localAssistReadiness_;
    std::unique_ptr<DefaultOutputMuteSession> defaultOutputMuteSession_;
    std::shared_future<void> pendingMuteRestore_;
    Callbacks callbacks_;

    Dependencies deps_;
    // What the realtime session's callbacks hold instead of the coordinator: gone once it is destroyed.
    struct Liveness {
        std::shared_mutex mutex;
        RecordingStateCoordinator* self = nullptr;
    };
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    std::mutex tasksLock_;
    std::vector<Task> tasks_;
};

std::string_view caseName(RecordingStateCoordinator::State state);

} // namespace quillora
