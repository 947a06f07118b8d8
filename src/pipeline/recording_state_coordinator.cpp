/*
 * Runs each dictation through the idle, recording, transcribing and error states. The shell's
 * main-thread entry points change the state, start or cancel audio capture, and hand a stopped
 * recording to a processing task that runs on its own jthread. When the selected prompt turns
 * realtime transcription on, starting a recording also opens a realtime session. That session's
 * transcripts come back through handleRealtimeTranscript by way of a shared liveness record, so a
 * destroyed coordinator is never called. Each processing run carries an identifier, and the finish
 * and clear steps act only while that identifier is still current, so a cancelled run cannot end a
 * newer one.
 */
#include "pipeline/recording_state_coordinator.h"

#include "credentials/core/quillora_error.h"
#include "pipeline/processing_run.h"
#include "ai/realtime/realtime_endpoint_diagnostics.h"
#include "ai/realtime/realtime_transcription_provider.h"
#include "ai/realtime/streaming_text_reconciliation.h"
#include "config/prompt_override_resolution.h"
#include "config/settings_validation.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/endpoint_resolver.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/text.h"
#include "util/atomic_file.h"
#include "util/exception_description.h"
#include "util/uuid.h"

#include <chrono>

namespace quillora {

// Gives the state name used in the state-change log. The trailing empty return is reached only for
// a value outside the four enumerators.
std::string_view caseName(RecordingStateCoordinator::State state) {
    using State = RecordingStateCoordinator::State;
    switch (state) {
    case State::idle: return "idle";
    case State::recording: return "recording";
    case State::transcribing: return "transcribing";
    case State::error: return "error";
    }
    return "";
}

RecordingStateCoordinator::RecordingStateCoordinator(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // When no clock is supplied, the system clock is used, so now() can always dereference
    // deps_.clock.
    if (!deps_.clock)
        deps_.clock = std::make_shared<SystemClock>();
    // The realtime callbacks hold liveness_ rather than this pointer. Setting self here lets them
    // reach the coordinator until the destructor clears it.
    liveness_->self = this;
}

RecordingStateCoordinator::~RecordingStateCoordinator() {
    {
        // Taking the liveness mutex exclusively waits for any realtime callback that holds the
        // shared lock to return. Once self is null, every later callback does nothing.
        std::unique_lock gone(liveness_->mutex);
        liveness_->self = nullptr;
    }
    std::vector<Task> tasks;
    {
        std::lock_guard guard(tasksLock_);
        // The tasks are moved out under tasksLock_ and joined without it. spawn takes that lock,
        // so joining while holding it would block a task that spawns more work.
        tasks.swap(tasks_);
    }
    for (auto& task : tasks)
        task.thread.request_stop();
    // Destroying each jthread joins it. request_stop only signals the token, so a body that
    // ignores its stop_token still runs to its end here.
    tasks.clear(); // joins
    std::shared_ptr<RealtimeSession> session;
    std::shared_ptr<RealtimeAudioForwarder> forwarder;
    {
        std::lock_guard guard(lock_);
        session = std::move(realtimeSession_);
        forwarder = std::move(realtimeAudioForwarder_);
    }
    // The forwarder stops taking chunks before the session is cancelled, the same order
    // cancelRealtimeSession keeps. Here the session is cancelled on this thread rather than
    // through spawn.
    if (forwarder)
        forwarder->stopAccepting();
    if (session)
        session->cancel();
}

void RecordingStateCoordinator::setCallbacks(Callbacks callbacks) {
    std::lock_guard guard(lock_);
    callbacks_ = std::move(callbacks);
}

// Returns a copy so the caller can invoke a callback after lock_ is released.
RecordingStateCoordinator::Callbacks RecordingStateCoordinator::callbacks() const {
    std::lock_guard guard(lock_);
    return callbacks_;
}

SystemTime RecordingStateCoordinator::now() const { return deps_.clock->now(); }

RecordingStateCoordinator::State RecordingStateCoordinator::state() const {
    std::lock_guard guard(lock_);
    return stateValue_;
}

std::optional<std::string> RecordingStateCoordinator::stateMessage() const {
    std::lock_guard guard(lock_);
    return stateMessage_;
}

std::optional<std::string> RecordingStateCoordinator::currentProcessingID() const {
    std::lock_guard guard(lock_);
    return processingID_;
}

bool RecordingStateCoordinator::holdsRealtimeRun() const {
    std::lock_guard guard(lock_);
    return realtimeRun_ != nullptr;
}

// Starts body on a new jthread and returns its stop source so the caller can cancel it later. Each
// call also reaps entries whose done flag is set, so tasks_ holds only running tasks plus the new
// one. For example, three finished tasks and one running task leave two entries after this call.
std::stop_source RecordingStateCoordinator::spawn(std::function<void(std::stop_token)> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([body = std::move(body), done](std::stop_token stop) {
        body(stop);
        done->store(true);
    });
    // The stop source is taken before the thread is moved into tasks_, because the local object no
    // longer owns the thread after the move.
    std::stop_source source = thread.get_stop_source();
    std::vector<Task> finished;
    {
        std::lock_guard guard(tasksLock_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
        tasks_.push_back(Task{std::move(thread), done});
    }
    // These bodies have already returned, so the joins are brief. They happen after tasksLock_ is
    // released so other spawn and waitForTasks callers are not held up.
    finished.clear(); // joins threads that already ended, outside the list's lock
    return source;
}

// Polls every 2 ms until no task's done flag is false. It returns true at once when nothing runs,
// and false once the deadline passes with a task still busy. A task spawned during the wait counts
// too. With a limit of 0 and one task running, the first check finds now >= deadline and returns
// false.
bool RecordingStateCoordinator::waitForTasks(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool busy = false;
        {
            std::lock_guard guard(tasksLock_);
            for (const auto& task : tasks_)
                busy = busy || !task.done->load();
        }
        if (!busy)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A default-constructed stop_token can never be stopped, so this is a plain sleep.
        sleepFor(std::chrono::milliseconds(2), std::stop_token());
    }
}

// Any state may follow any other; callers decide which moves are legal. The callback is copied
// under lock_ and called after the lock is released, so it may read state() or call an entry point
// without deadlocking.
void RecordingStateCoordinator::transition(State state, std::optional<std::string> message) {
    std::function<void(State, const std::optional<std::string>&)> callback;
    {
        std::lock_guard guard(lock_);
        stateValue_ = state;
        stateMessage_ = message;
        callback = callbacks_.onStateChanged;
    }
    deps_.logger.info("Recording state changed. current=" + std::string(caseName(state)));
    if (callback)
        callback(state, message);
}

// One hotkey toggles: a press while recording cancels the recording, a press while transcribing
// cancels processing, and a press in the idle or error state starts a recording. It returns true
// only when capture actually started.
bool RecordingStateCoordinator::tryStartRecording() {
    const State current = state();
    if (current == State::recording) {
        deps_.logger.info("Hotkey pressed during recording; cancelling active recording session.");
        cancelRecording();
        return false;
    }
    if (current == State::transcribing) {
        cancelActiveOperation();
        deps_.logger.info("Recording hotkey cancelled processing; waiting for a new press before recording.");
        return false;
    }
    // The state is entered before setup, so steps gated on State::recording, such as the
    // default-output mute, see the recording while setup is still running. A failure below moves
    // the state on to error.
    transition(State::recording, std::nullopt);
    try {
        AppConfig config = prepareRecordingConfigAndRealtime();
        deps_.audio.startCapture();
        // The config and the probe are stored together only after capture has started.
        // interruptRecording and cancelForTermination read recordingConfig_ back later.
        auto probe = startLocalAssistReadinessProbe(config);
        {
            std::lock_guard guard(lock_);
            recordingConfig_ = config;
            localAssistReadiness_ = probe;
        }
        deps_.clients.prewarmPromptCorrectionConnection(config);
        return true;
    } catch (...) {
        const auto error = std::current_exception();
        cancelRealtimeSession();
        deps_.logger.error("Audio capture failed to start. " + exceptionDescription(error));
        restoreDefaultOutputMute("audio capture failed to start");
        transition(State::error, exceptionDescription(error));
        return false;
    }
}

namespace {

// Picks the label that names the key the error message asks for, chosen by provider kind. For the
// two Azure-family kinds, a particular endpoint, or a model that starts with a fixed prefix after
// trimming and lowercasing, selects a different label. The final return covers a provider value
// outside the enum.
std::string realtimeKeyLabel(RealtimeTranscriptionProvider provider, const std::string& apiBase,
                             const std::string& model) {
    switch (provider) {
    case RealtimeTranscriptionProvider::openAI:
    case RealtimeTranscriptionProvider::openAICompatible:
        return "OpenAI API 金鑰";
    case RealtimeTranscriptionProvider::gemini:
        return "Gemini API 金鑰";
    case RealtimeTranscriptionProvider::metaAI:
        return "Meta MODEL_API_KEY";
    case RealtimeTranscriptionProvider::azureVoiceLive:
    case RealtimeTranscriptionProvider::azureMAIRealtime:
        if (isNorvaleLearnEndpoint(apiBase) || startsWith(toLowerUnicode(trimmed(model)), "norvale-"))
            return "諾維教育訓練 API 金鑰";
        return "Azure Speech API 金鑰";
    }
    return "OpenAI API 金鑰";
}

} // namespace

// Loads the settings and the selected prompt document. When the prompt's overrides leave realtime
// transcription off, it returns the plain settings. Otherwise it applies the overrides to a copy,
// checks the options and the key, builds the run record, opens the session, and routes captured
// audio to it. It throws QuilloraError when the key is missing or there is no session factory.
AppConfig RecordingStateCoordinator::prepareRecordingConfigAndRealtime() {
    // Any session from an earlier recording is torn down first, so at most one realtime session
    // and run are held.
    cancelRealtimeSession();
    AppConfig config = deps_.configLoader();
    deps_.prompts.ensureDefaults();
    std::string text;
    try {
        text = readFile(deps_.prompts.selectedPromptPath());
    } catch (const std::exception&) {
        text.clear(); // an unreadable document counts as empty
    }
    LoadedUserPrompt loaded = parseUserPromptDocument(text);
    // The prompt's overrides are consulted here, so a prompt can switch realtime on or off for
    // this recording alone.
    if (!loaded.overrides.resolvesRealtimeTranscriptionEnabled(config))
        return config;

    AppConfig runConfig = config;
    loaded.overrides.apply(runConfig, keyLookup());
    logIgnoredAPIKeyCredentialOverrides(loaded.overrides, deps_.logger);
    validateRealtimeTranscriptionOptions(runConfig.transcription.realtime);
    const EffectiveOpenAiSettings settings = EndpointResolver(runConfig).resolveTranscription();
    const std::string& model = runConfig.transcription.model;
    const auto provider = realtimeTranscriptionProvider(settings.providerKind, model, settings.apiBase);
    // The key is checked before the factory is used or anything is started, so a missing key fails
    // the start without opening a connection.
    if (realtimeTranscriptionRequiresAPIKey(settings, model) && trimmed(settings.apiKey).empty())
        throw QuilloraError("Realtime transcription 必須設定 " + realtimeKeyLabel(provider, settings.apiBase, model));
    OutputConversionPipeline pipeline(runConfig.outputConversion, deps_.prompts.paths().localDir);
    pipeline.setLogger(&deps_.logger);
    if (!deps_.realtimeSessionFactory)
        throw QuilloraError("Realtime transcription is not available in this build");
    std::shared_ptr<SystemToolService> input(deps_.inputFactory(runConfig.input));
    // Text streams into the foreground only when realtime is on, AI prompt correction is off and
    // streaming output is enabled. With correction on, the text is typed once after the stop.
    const bool streamingOutput = runConfig.transcription.realtime.enabled && !runConfig.aiPrompt.enabled &&
                                 runConfig.aiPrompt.enableStreamingOutput;
    auto run = std::make_shared<ActiveRealtimeRun>(std::move(pipeline), runConfig, loaded,
                                                   deps_.prompts.selectedPromptDescription(), input, streamingOutput);

    RealtimeSessionParameters parameters;
    parameters.apiKey = settings.apiKey;
    parameters.apiBase = settings.apiBase;
    parameters.providerKind = settings.providerKind;
    parameters.model = model;
    parameters.language = runConfig.transcription.language;
    parameters.options = runConfig.transcription.realtime;
    // The coordinator outlives its sessions' use of the log: a non-owning handle.
    parameters.logger = std::shared_ptr<QuilloraLogger>(std::shared_ptr<void>(), &deps_.logger);
    parameters.tailSettlePolicy = RealtimeTailSettlePolicy{2.5, 1.5};
    parameters.metaTailPolicy = MetaRealtimeTailPolicy{1.5, 0.6, 2.0};
    // Once the key is released the whole recording is on hand: a first connection that still has not opened a
    // second later is given up for the file transcription.
    parameters.timings.connectingGraceAfterRelease = std::chrono::seconds(1);
    // This callback holds only the liveness record. The shared lock keeps the destructor from
    // clearing self in the middle of a call, and after destruction the transcript is dropped.
    parameters.onTranscript = [liveness = liveness_](const std::string& transcript) {
        std::shared_lock alive(liveness->mutex);
        if (liveness->self)
            liveness->self->handleRealtimeTranscript(transcript);
    };
    parameters.onConnectionDegraded = [liveness = liveness_](bool degraded) {
        std::shared_lock alive(liveness->mutex);
        if (!liveness->self)
            return;
        const auto callback = liveness->self->callbacks().onRealtimeConnectionDegraded;
        if (callback)
            callback(degraded);
    };
    std::shared_ptr<RealtimeSession> session = deps_.realtimeSessionFactory(std::move(parameters));
    // The forwarder's sink holds the session by shared_ptr, and the capture handler below holds
    // the forwarder. Together they keep the session alive for as long as chunks can arrive.
    auto forwarder = std::make_shared<RealtimeAudioForwarder>(
        [session](const std::vector<int16_t>& samples, double sampleRate, int channels) {
            session->append(samples, sampleRate, channels);
        });
    {
        // The run, session and forwarder are published before session->start(), so a transcript
        // that arrives right after the start finds realtimeRun_ set.
        std::lock_guard guard(lock_);
        realtimeRun_ = run;
        realtimeSession_ = session;
        realtimeAudioForwarder_ = forwarder;
    }
    deps_.audio.setRealtimeAudioChunkHandler(
        [forwarder](const std::vector<int16_t>& samples, double sampleRate, int channels) {
            forwarder->submit(samples, sampleRate, channels);
        });
    session->start(); // returns at once; audio appended before the socket is ready is queued

    const auto diagnostics = realtimeEndpointDiagnostics(provider, settings.apiBase);
    std::string mode;
    if (streamingOutput)
        mode = "streaming output; prompt correction and tools are disabled.";
    else if (runConfig.aiPrompt.enabled)
        mode = "buffered output; prompt correction and tools run once after the recording stops.";
    else
        mode = "buffered transcription-only output; text is injected once after the recording stops.";
    deps_.logger.info("Realtime transcription enabled. provider=" + diagnostics.provider +
                      ", endpoint=" + diagnostics.endpoint + ", websocket=" + diagnostics.webSocket +
                      ", model=" + model + ", audio=pcm16/24000/mono; " + mode);
    // The caller stores this overridden copy as recordingConfig_, so later steps see the prompt's
    // overrides.
    return runConfig;
}

// With no lookup supplied, every name resolves to none, so overrides that name keys find nothing.
APIKeyLookup RecordingStateCoordinator::keyLookup() const {
    if (deps_.apiKeyLookup)
        return deps_.apiKeyLookup;
    return [](const std::string&) { return std::optional<std::string>(); };
}

// Moves from recording to transcribing, gives the run a fresh id, and spawns the processing task.
// It returns true whenever it left recording. A cancel that slips in before the handle is stored
// clears processingID_. The id check below then fails, and the new task is told to stop at once.
bool RecordingStateCoordinator::tryStopRecording(PromptContextProvider contextProvider) {
    if (state() != State::recording)
        return false;
    transition(State::transcribing, std::nullopt);
    const std::string id = makeUuid();
    {
        std::lock_guard guard(lock_);
        processingID_ = id;
        // The previous handle is cleared here, so a cancelProcessing before the store below finds
        // no task to stop. That is why the id check follows.
        processingTask_.reset();
    }
    std::stop_source task = spawn([this, id, contextProvider = std::move(contextProvider)](std::stop_token stop) {
        stopAndTranscribe(id, contextProvider, stop);
    });
    if (deps_.interleave)
        deps_.interleave(Interleaving::processingSpawned);
    bool current = false;
    {
        std::lock_guard guard(lock_);
        current = processingID_ == id;
        if (current)
            processingTask_ = task;
    }
    if (!current)
        task.request_stop();
    return true;
}

// Returns false only when idle; every other state ends in idle, and error is simply cleared.
// Unlike cancelRecording, a failing cancelCapture is only logged, and idle is forced anyway.
bool RecordingStateCoordinator::cancelActiveOperation() {
    switch (state()) {
    case State::idle:
        return false;
    case State::recording:
        cancelRealtimeSession();
        try {
            deps_.audio.cancelCapture();
            deps_.logger.info("Voice input cancelled by cancel hotkey during recording.");
        } catch (...) {
            deps_.logger.warn("Audio capture failed to cancel during cancel hotkey; forcing idle state. " +
                              exceptionDescription(std::current_exception()));
        }
        restoreDefaultOutputMute("recording cancelled by cancel hotkey");
        break;
    case State::transcribing:
        cancelProcessing();
        deps_.logger.info("Voice input cancelled by cancel hotkey during processing.");
        break;
    case State::error:
        deps_.logger.info("Voice input cancel hotkey cleared error state.");
        break;
    }
    transition(State::idle, std::nullopt);
    return true;
}

// The realtime session is torn down before the capture. If the capture cancel fails, the mute is
// restored and the state becomes error with the description; otherwise the state becomes idle.
bool RecordingStateCoordinator::cancelRecording() {
    if (state() != State::recording)
        return false;
    cancelRealtimeSession();
    try {
        deps_.audio.cancelCapture();
    } catch (...) {
        const auto error = std::current_exception();
        restoreDefaultOutputMute("recording cancel failed");
        deps_.logger.error("Audio capture failed to cancel. " + exceptionDescription(error));
        transition(State::error, exceptionDescription(error));
        return false;
    }
    restoreDefaultOutputMute("recording cancelled");
    deps_.logger.info("Recording cancelled before transcription.");
    transition(State::idle, std::nullopt);
    return true;
}

// Handles a capture that ended under the recording. It does nothing unless the state is recording,
// and always ends in error with the given message.
void RecordingStateCoordinator::interruptRecording(const std::string& message) {
    if (state() != State::recording)
        return;
    deps_.logger.error("Recording interrupted. " + message);
    restoreDefaultOutputMute("recording interrupted");
    std::optional<AppConfig> config;
    {
        std::lock_guard guard(lock_);
        // recordingConfig_ must be read before cancelRealtimeSession, which resets it.
        config = recordingConfig_;
    }
    // The capture has abandoned the recording already; the live session must not stay open (and billed) until
    // the next start.
    cancelRealtimeSession();
    // What was recorded until the capture gave up is kept like any failed run, for a later re-transcription.
    if (auto draft = takeUnprocessedRecording(config)) {
        // keepDraft runs on a task, so the caller does not wait for the archive.
        spawn([this, draft = std::move(*draft), message](std::stop_token) { keepDraft(draft, message); });
    }
    transition(State::error, message);
}

// Only recording and transcribing are handled here. Idle and error fall through to
// cancelActiveOperation, which returns false for idle and clears error.
bool RecordingStateCoordinator::cancelForTermination(const std::string& reason) {
    switch (state()) {
    case State::recording: {
        std::optional<AppConfig> config;
        {
            std::lock_guard guard(lock_);
            // Read before cancelRealtimeSession resets recordingConfig_.
            config = recordingConfig_;
        }
        cancelRealtimeSession();
        const auto draft = takeUnprocessedRecording(config);
        deps_.logger.info("Voice input cancelled during recording because the application is quitting. reason=" +
                          reason);
        restoreDefaultOutputMute("recording cancelled by application termination");
        // Here, not on a task: the process is about to end.
        if (draft)
            keepDraft(*draft, std::nullopt);
        transition(State::idle, std::nullopt);
        return true;
    }
    case State::transcribing:
        cancelProcessing(); // the processing keeps its run as cancelled when it ends
        deps_.logger.info("Voice input cancelled during processing because the application is quitting. reason=" +
                          reason);
        transition(State::idle, std::nullopt);
        return true;
    case State::idle:
    case State::error:
        break;
    }
    return cancelActiveOperation();
}

// Returns false when no gate is installed or the gate has no requestSkip; otherwise it returns
// what requestSkip reports. The gate is copied under lock_ and called outside it.
bool RecordingStateCoordinator::skipActiveCorrection() {
    std::shared_ptr<CorrectionGateSlot> gate;
    {
        std::lock_guard guard(lock_);
        gate = activeCorrectionSkipGate_;
    }
    if (!gate || !gate->requestSkip)
        return false;
    const bool skipped = gate->requestSkip();
    if (skipped)
        deps_.logger.info("Prompt correction skip requested by the user; delivering the transcription without AI "
                          "correction.");
    return skipped;
}

void RecordingStateCoordinator::requestQuietRealtimeStop() {
    std::shared_ptr<RealtimeSession> session;
    {
        std::lock_guard guard(lock_);
        session = realtimeSession_;
    }
    if (session)
        session->requestQuietStop(); // the session posts it to its own strand and returns at once
}

// Loads the settings afresh. A failing loader skips the mute instead of propagating.
void RecordingStateCoordinator::beginDefaultOutputMuteIfRecording() {
    if (state() != State::recording)
        return;
    AppConfig config;
    try {
        config = deps_.configLoader();
    } catch (...) {
        deps_.logger.warn("Unable to load config before muting default output; default output mute skipped.");
        return;
    }
    beginDefaultOutputMute(config);
}

// Does nothing unless the state is recording and the setting asks for a mute. A failing mute is
// logged and capture goes on. A null session counts as not muted.
void RecordingStateCoordinator::beginDefaultOutputMute(const AppConfig& config) {
    if (state() != State::recording || !config.backgroundAudio.muteDefaultOutputDuringRecording)
        return;
    std::shared_future<void> pendingRestore;
    {
        std::lock_guard guard(lock_);
        pendingRestore = pendingMuteRestore_;
    }
    // pendingMuteRestore_ is never cleared, but a completed shared_future stays valid and wait()
    // returns at once.
    if (pendingRestore.valid())
        pendingRestore.wait();
    std::unique_ptr<DefaultOutputMuteSession> session;
    try {
        session = deps_.defaultOutputMute.muteForRecording(config.backgroundAudio);
    } catch (...) {
        deps_.logger.warn("Unable to mute default output for recording; continuing capture. " +
                          exceptionDescription(std::current_exception()));
        return;
    }
    const bool muted = session != nullptr;
    // The previous session, if any, is moved into replaced so it is destroyed after lock_ is
    // released.
    std::unique_ptr<DefaultOutputMuteSession> replaced;
    {
        std::lock_guard guard(lock_);
        replaced = std::move(defaultOutputMuteSession_);
        defaultOutputMuteSession_ = std::move(session);
    }
    if (muted)
        deps_.logger.info("Default output muted for active recording session.");
}

// Does nothing when no mute session is held. The future is published in the same locked step that
// takes the session, so a later beginDefaultOutputMute always sees the pending restore. The
// session becomes a shared_ptr so the task's lambda can hold it.
void RecordingStateCoordinator::restoreDefaultOutputMuteInBackground(const std::string& reason) {
    std::shared_ptr<DefaultOutputMuteSession> session;
    auto done = std::make_shared<std::promise<void>>();
    {
        std::lock_guard guard(lock_);
        session = std::move(defaultOutputMuteSession_);
        if (!session)
            return;
        pendingMuteRestore_ = done->get_future().share();
    }
    spawn([this, session, reason, done](std::stop_token) {
        restoreMuteSession(*session, reason);
        // restoreMuteSession catches every exception, so waiters on the future are released even
        // when the restore fails.
        done->set_value();
    });
}

// Runs synchronously on the caller's thread. The session is moved out under lock_, so concurrent
// callers cannot restore the same session twice; the second finds none.
void RecordingStateCoordinator::restoreDefaultOutputMute(const std::string& reason) {
    std::unique_ptr<DefaultOutputMuteSession> session;
    {
        std::lock_guard guard(lock_);
        session = std::move(defaultOutputMuteSession_);
    }
    if (!session)
        return;
    restoreMuteSession(*session, reason);
}

// A failing restore is logged as a warning and not rethrown, so error paths can call this freely.
void RecordingStateCoordinator::restoreMuteSession(DefaultOutputMuteSession& session, const std::string& reason) {
    try {
        session.restore();
        deps_.logger.info("Default output mute state restored. reason=" + reason);
    } catch (...) {
        deps_.logger.warn("Unable to restore default output mute state. reason=" + reason +
                          ", error=" + exceptionDescription(std::current_exception()));
    }
}

// Detaches the capture's chunk handler first, then takes the session, forwarder, run and
// recordingConfig_ out under lock_. Clearing realtimeRun_ makes any in-flight
// handleRealtimeTranscript drop its result at its identity check. The session's cancel runs on a
// task so the caller does not wait for it.
void RecordingStateCoordinator::cancelRealtimeSession() {
    deps_.audio.setRealtimeAudioChunkHandler(nullptr);
    std::shared_ptr<RealtimeSession> session;
    std::shared_ptr<RealtimeAudioForwarder> forwarder;
    {
        std::lock_guard guard(lock_);
        session = std::move(realtimeSession_);
        forwarder = std::move(realtimeAudioForwarder_);
        realtimeRun_.reset();
        recordingConfig_.reset();
    }
    if (forwarder)
        forwarder->stopAccepting();
    if (session)
        spawn([session](std::stop_token) { session->cancel(); });
}

// The id is cleared as well, so the stopped task's later finishProcessing or clearProcessing for
// that id changes nothing.
void RecordingStateCoordinator::cancelProcessing() {
    std::optional<std::stop_source> task;
    {
        std::lock_guard guard(lock_);
        task = std::move(processingTask_);
        // A moved-from optional stays engaged, so it is reset explicitly.
        processingTask_.reset();
        processingID_.reset();
    }
    if (task)
        task->request_stop();
}

// Transitions only while id is still current. If run A was cancelled and later calls
// finishProcessing(A, error), processingID_ is empty or belongs to a newer run, and the state is
// left alone.
void RecordingStateCoordinator::finishProcessing(const std::string& id, State state,
                                                 std::optional<std::string> error) {
    {
        std::lock_guard guard(lock_);
        if (!processingID_ || *processingID_ != id)
            return;
        processingID_.reset();
        processingTask_.reset();
    }
    transition(state, std::move(error));
}

// Has the same id check as finishProcessing but makes no transition, for paths where whoever
// cancelled has already set the state.
void RecordingStateCoordinator::clearProcessing(const std::string& id) {
    std::lock_guard guard(lock_);
    if (!processingID_ || *processingID_ != id)
        return;
    processingID_.reset();
    processingTask_.reset();
}

void RecordingStateCoordinator::discardCancellableRecording(const std::string& id) {
    std::lock_guard guard(lock_);
    if (cancellableRecording_ && cancellableRecording_->id == id)
        cancellableRecording_.reset();
}

// Yields the draft only for a matching id and leaves the slot empty. A mismatch leaves another
// run's draft in place.
std::optional<CancellableRecordingDraft> RecordingStateCoordinator::takeCancellableRecording(const std::string& id) {
    std::lock_guard guard(lock_);
    if (!cancellableRecording_ || cancellableRecording_->id != id)
        return std::nullopt;
    auto draft = std::move(cancellableRecording_);
    // A moved-from optional stays engaged, so the slot is reset explicitly.
    cancellableRecording_.reset();
    return draft;
}

void RecordingStateCoordinator::setActiveCorrectionSkipGate(std::shared_ptr<CorrectionGateSlot> gate) {
    std::lock_guard guard(lock_);
    activeCorrectionSkipGate_ = std::move(gate);
}

// Clears the slot only when the same gate is still installed, so a run that ends late cannot
// remove a newer run's gate.
void RecordingStateCoordinator::clearActiveCorrectionSkipGate(const std::shared_ptr<CorrectionGateSlot>& gate) {
    std::lock_guard guard(lock_);
    if (activeCorrectionSkipGate_ == gate)
        activeCorrectionSkipGate_.reset();
}

// For each session transcript, applies processing and final output conversion, and records the
// raw, processed and output text on the run. With streaming output, it types only the edit between
// the previously typed output and the new one. It then raises onTranscriptionCompleted with live
// set to true.
void RecordingStateCoordinator::handleRealtimeTranscript(const std::string& text) {
    std::shared_ptr<ActiveRealtimeRun> run;
    {
        std::lock_guard guard(lock_);
        run = realtimeRun_;
    }
    if (!run)
        return;
    // One run's edits are computed and typed one at a time, so a late session update and the final call never
    // reach the application out of order.
    std::unique_lock typing(run->typingLock);
    std::string final;
    StreamingTextEdit edit;
    std::function<void(const std::string&, bool)> notify;
    {
        std::lock_guard guard(lock_);
        // Drops the transcript if the run was cleared or replaced since the first read.
        if (realtimeRun_ != run)
            return;
        const std::string processed = run->pipeline.processTranscription(text).text;
        final = run->pipeline.finalizeRealtimeOutput(processed).text;
        if (run->streamingOutput)
            edit = reconcileStreamingText(run->outputText, final);
        run->rawTranscription = text;
        run->processedTranscription = processed;
        run->outputText = final;
        notify = callbacks_.onTranscriptionCompleted;
    }
    if (run->streamingOutput) {
        // An unchanged output neither types nor notifies.
        if (edit.isEmpty())
            return;
        try {
            run->input->reconcileStreamingText(static_cast<int>(edit.deleteCharacters), edit.insertText, final);
        } catch (...) {
            const auto error = std::current_exception();
            {
                std::lock_guard guard(lock_);
                if (realtimeRun_ == run)
                    run->injectionError = exceptionDescription(error);
            }
            deps_.logger.error("Realtime foreground reconciliation failed. " + exceptionDescription(error));
            return;
        }
    }
    // The typing lock is released before the callback, so the callback runs without holding the
    // run's lock.
    typing.unlock();
    if (notify)
        notify(final, true);
}

// Task body of one processing run. On normal completion the cancellable draft is dropped. A
// CancellationError, or any error while a stop is requested, keeps the recording as cancelled and
// clears processing without a transition, because the canceller already set the state. Any other
// error keeps the recording as failed and moves to error with run.safeDescription's text.
void RecordingStateCoordinator::stopAndTranscribe(const std::string& id, const PromptContextProvider& contextProvider,
                                                  std::stop_token stop) {
    Run run;
    run.id = id;
    run.stop = stop;
    run.contextProvider = contextProvider;
    // Whenever the run ends, local assist's work ends with it.
    struct CancelLocalAssist {
        Run& run;
        ~CancelLocalAssist() {
            if (run.localAssist)
                run.localAssist->cancelAll();
        }
    } cancelLocalAssist{run};
    try {
        stopAndTranscribeResult(run);
        discardCancellableRecording(id);
    } catch (const CancellationError&) {
        deps_.logger.info("Processing operation cancelled.");
        restoreDefaultOutputMute("processing operation cancelled");
        keepCancelledRecording(id);
        clearProcessing(id);
    } catch (...) {
        const auto error = std::current_exception();
        // A stop requested while an error was propagating is treated as a cancellation rather than
        // reported as a failure.
        if (stop.stop_requested()) {
            deps_.logger.info("Processing operation cancelled during error propagation.");
            restoreDefaultOutputMute("processing operation cancelled during error propagation");
            keepCancelledRecording(id);
            clearProcessing(id);
            return;
        }
        const std::string description = run.safeDescription(error);
        keepFailedRecording(id, description);
        deps_.logger.error("Stop/transcribe/inject flow failed. " + description);
        restoreDefaultOutputMute("stop/transcribe/inject flow failed");
        finishProcessing(id, State::error, description);
    }
}

} // namespace quillora
