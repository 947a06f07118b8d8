#pragma once

#include "ai/ondevice/local_assist_preview_kind.h"
#include "app/recording_state.h"
#include "pipeline/empty_transcription_reason.h"
#include "pipeline/hud_completion_context.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quillora {

// The HUD notice for an empty run.
std::string emptyTranscriptionNotice(EmptyTranscriptionReason reason);

// The recording coordinator as the shell drives it. Callbacks may be raised on any thread.
class RecordingCoordinatorPort {
public:
    struct Callbacks {
        std::function<void(RecordingState, std::optional<std::string> message)> onStateChanged;
        std::function<void(bool degraded)> onRealtimeConnectionDegraded;
        std::function<void(EmptyTranscriptionReason)> onEmptyTranscription;
        std::function<void(std::string text, bool live)> onTranscriptionCompleted;
        std::function<void(HUDCompletionContext)> onCorrectionCompleted;
        // Raised under the local-assist run's lock: the receiver must only hand the preview on.
        std::function<void(const std::string& text, LocalAssistPreviewKind kind)> onLocalAssistPreview;
    };

    virtual ~RecordingCoordinatorPort() = default;
    virtual RecordingState state() const = 0;
    // Cancels what is active; false when idle.
    virtual bool cancelActiveOperation() = 0;
    // The same when the application quits for `reason`; a recording is kept in the history as cancelled.
    virtual bool cancelForTermination(const std::string& reason) = 0;
    // Moves to `state` and raises onStateChanged; the shell reports its own failures this way.
    virtual void transition(RecordingState state, std::optional<std::string> message) = 0;
    virtual void requestQuietRealtimeStop() = 0;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    // The hotkeys' entry points; each answers whether it acted.
    virtual bool tryStartRecording() = 0;
    virtual bool tryStopRecording() = 0;
    virtual bool cancelRecording() = 0;
    virtual bool skipActiveCorrection() = 0;
    // Mutes the default output when still recording and the settings ask for it.
    virtual void beginDefaultOutputMuteIfRecording() = 0;
    // The capture gave up under a recording: the recording ends in the error state with the message.
    virtual void interruptRecording(const std::string& message) = 0;
};

// Until the recording pipeline is part of the build: a coordinator that stays idle and only carries the
// shell's own transitions, so the tray and its error reporting work.
class StandbyRecordingCoordinator final : public RecordingCoordinatorPort {
public:
    RecordingState state() const override;
    bool cancelActiveOperation() override;
    bool cancelForTermination(const std::string&) override { return cancelActiveOperation(); }
    void transition(RecordingState state, std::optional<std::string> message) override;
    void requestQuietRealtimeStop() override {}
    void setCallbacks(Callbacks callbacks) override;
    bool tryStartRecording() override { return false; }
    bool tryStopRecording() override { return false; }
    bool cancelRecording() override { return false; }
    bool skipActiveCorrection() override { return false; }
    void beginDefaultOutputMuteIfRecording() override {}
    void interruptRecording(const std::string&) override {}

private:
    mutable std::mutex lock_;
    RecordingState state_ = RecordingState::idle;
    Callbacks callbacks_;
};

} // namespace quillora

namespace quillora {

class RecordingStateCoordinator;

// The recording pipeline's coordinator behind the shell's port.
class PipelineCoordinatorPort final : public RecordingCoordinatorPort {
public:
    explicit PipelineCoordinatorPort(RecordingStateCoordinator& coordinator) : coordinator_(coordinator) {}
    RecordingState state() const override;
    bool cancelActiveOperation() override;
    bool cancelForTermination(const std::string& reason) override;
    void transition(RecordingState state, std::optional<std::string> message) override;
    void requestQuietRealtimeStop() override;
    void setCallbacks(Callbacks callbacks) override;
    bool tryStartRecording() override;
    bool tryStopRecording() override;
    bool cancelRecording() override;
    bool skipActiveCorrection() override;
    void beginDefaultOutputMuteIfRecording() override;
    void interruptRecording(const std::string& message) override;

private:
    RecordingStateCoordinator& coordinator_;
};

} // namespace quillora
