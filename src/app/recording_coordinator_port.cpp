/*
 * Puts two coordinators behind the shell's recording port and supplies the HUD text for an empty
 * run. StandbyRecordingCoordinator keeps a state under its own mutex and only reports the
 * transitions the shell requests, while each of its hotkey entries answers false.
 * PipelineCoordinatorPort forwards every call to the pipeline's RecordingStateCoordinator. It
 * translates between the two state enums in both directions and wraps the shell's callbacks so
 * they receive the shell's own types.
 */
#include "app/recording_coordinator_port.h"

#include "util/process_heap.h"

#include "pipeline/recording_state_coordinator.h"

namespace quillora {

// Each of the three reasons has its own notice.
std::string emptyTranscriptionNotice(EmptyTranscriptionReason reason) {
    switch (reason) {
    case EmptyTranscriptionReason::noSpeechDetected: return "未偵測到語音，請確認麥克風收音音量";
    case EmptyTranscriptionReason::blankTranscript: return "轉錄結果為空白，未輸出任何文字";
    case EmptyTranscriptionReason::replacementsProducedEmptyText: return "取代規則將轉錄結果清空，未輸出任何文字";
    }
    // Reached only for a reason value outside the listed ones, such as one cast from an integer;
    // the caller then gets an empty notice.
    return {};
}

RecordingState StandbyRecordingCoordinator::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

bool StandbyRecordingCoordinator::cancelActiveOperation() {
    // Already idle answers false and raises no onStateChanged; otherwise the move to idle goes
    // through transition, so listeners see it with no message.
    if (state() == RecordingState::idle) return false;
    transition(RecordingState::idle, std::nullopt);
    return true;
}

// The state is stored and the callback copied under the lock, but the callback runs after the lock
// is released. A listener that calls state() or setCallbacks() therefore does not block on this
// non-recursive mutex. Because the callback is a copy, a concurrent setCallbacks cannot destroy it
// while it runs.
void StandbyRecordingCoordinator::transition(RecordingState state, std::optional<std::string> message) {
    std::function<void(RecordingState, std::optional<std::string>)> notify;
    {
        std::lock_guard guard(lock_);
        state_ = state;
        notify = callbacks_.onStateChanged;
    }
    if (notify) notify(state, std::move(message));
}

void StandbyRecordingCoordinator::setCallbacks(Callbacks callbacks) {
    std::lock_guard guard(lock_);
    callbacks_ = std::move(callbacks);
}

namespace {

using PipelineState = RecordingStateCoordinator::State;

// Maps name for name; a value outside the enum falls back to idle.
RecordingState fromPipeline(PipelineState state) {
    switch (state) {
    case PipelineState::idle: return RecordingState::idle;
    case PipelineState::recording: return RecordingState::recording;
    case PipelineState::transcribing: return RecordingState::transcribing;
    case PipelineState::error: return RecordingState::error;
    }
    return RecordingState::idle;
}

// The inverse of fromPipeline, with the same idle fallback.
PipelineState toPipeline(RecordingState state) {
    switch (state) {
    case RecordingState::idle: return PipelineState::idle;
    case RecordingState::recording: return PipelineState::recording;
    case RecordingState::transcribing: return PipelineState::transcribing;
    case RecordingState::error: return PipelineState::error;
    }
    return PipelineState::idle;
}

} // namespace

RecordingState PipelineCoordinatorPort::state() const { return fromPipeline(coordinator_.state()); }

bool PipelineCoordinatorPort::cancelActiveOperation() { return coordinator_.cancelActiveOperation(); }

bool PipelineCoordinatorPort::cancelForTermination(const std::string& reason) {
    return coordinator_.cancelForTermination(reason);
}

void PipelineCoordinatorPort::transition(RecordingState state, std::optional<std::string> message) {
    coordinator_.transition(toPipeline(state), std::move(message));
}

void PipelineCoordinatorPort::requestQuietRealtimeStop() { coordinator_.requestQuietRealtimeStop(); }

bool PipelineCoordinatorPort::tryStartRecording() { return coordinator_.tryStartRecording(); }

// No window content goes with the prompt on this desktop: the run takes its time-only context.
bool PipelineCoordinatorPort::tryStopRecording() { return coordinator_.tryStopRecording({}); }

bool PipelineCoordinatorPort::cancelRecording() { return coordinator_.cancelRecording(); }

bool PipelineCoordinatorPort::skipActiveCorrection() { return coordinator_.skipActiveCorrection(); }

void PipelineCoordinatorPort::beginDefaultOutputMuteIfRecording() { coordinator_.beginDefaultOutputMuteIfRecording(); }

void PipelineCoordinatorPort::interruptRecording(const std::string& message) {
    coordinator_.interruptRecording(message);
}

// A shell callback is wrapped only when it is set, so an empty one stays empty on the pipeline
// side. The wrappers capture the shell's functions by value, so they remain valid after this
// argument is gone. The last three callbacks already have matching types and are copied across
// unchanged.
void PipelineCoordinatorPort::setCallbacks(Callbacks callbacks) {
    RecordingStateCoordinator::Callbacks pipeline;
    if (auto changed = callbacks.onStateChanged)
        pipeline.onStateChanged = [changed](PipelineState state, const std::optional<std::string>& message) {
            changed(fromPipeline(state), message);
            // A run is over: what its audio, request and answer took goes back to the system.
            if (fromPipeline(state) == RecordingState::idle) releaseFreedHeap();
        };
    if (auto completed = callbacks.onTranscriptionCompleted)
        pipeline.onTranscriptionCompleted = [completed](const std::string& text, bool live) { completed(text, live); };
    if (auto corrected = callbacks.onCorrectionCompleted)
        pipeline.onCorrectionCompleted = [corrected](const HUDCompletionContext& context) { corrected(context); };
    pipeline.onRealtimeConnectionDegraded = callbacks.onRealtimeConnectionDegraded;
    pipeline.onEmptyTranscription = callbacks.onEmptyTranscription;
    pipeline.onLocalAssistPreview = callbacks.onLocalAssistPreview;
    coordinator_.setCallbacks(std::move(pipeline));
}

} // namespace quillora
