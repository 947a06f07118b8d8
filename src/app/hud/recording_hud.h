#pragma once

#include "ai/ondevice/local_assist_preview_kind.h"
#include "app/recording_coordinator_port.h"

#include <cstdint>
#include <string>

namespace quillora {

// The recording HUD as the shell drives it. Main thread only.
class RecordingHud {
public:
    enum class Mode { none, recording, transcribing, completed, notice };

    virtual ~RecordingHud() = default;
    virtual Mode mode() const = 0;
    virtual void show(const std::string& promptName) = 0;
    virtual void showTranscribing() = 0;
    virtual void showCompleted(std::int64_t durationMs) = 0;
    virtual void showNotice(const std::string& text, std::int64_t durationMs) = 0;
    virtual void showTranscription(const std::string& text) = 0;
    // What the on-device transcription produced while the cloud result is still awaited.
    virtual void showLocalAssistPreview(const std::string& text, LocalAssistPreviewKind kind) = 0;
    virtual void updateRealtimeTranscription(const std::string& text) = 0;
    virtual void showCorrectedText(const HUDCompletionContext& context) = 0;
    virtual void setRatingDisabled(bool disabled) = 0;
    virtual void setConnectionDegraded(bool degraded) = 0;
    virtual void hide() = 0;
    // The prompt name shown while recording.
    virtual void updatePromptLabel(const std::string& name) { (void)name; }
};

// Until the HUD window exists: remembers its mode and shows nothing.
class InvisibleRecordingHud final : public RecordingHud {
public:
    Mode mode() const override { return mode_; }
    void show(const std::string&) override { mode_ = Mode::recording; }
    void showTranscribing() override { mode_ = Mode::transcribing; }
    void showCompleted(std::int64_t durationMs) override { mode_ = durationMs < 1 ? Mode::none : Mode::completed; }
    void showNotice(const std::string&, std::int64_t) override { mode_ = Mode::notice; }
    void showTranscription(const std::string&) override {}
    void showLocalAssistPreview(const std::string&, LocalAssistPreviewKind) override {}
    void updateRealtimeTranscription(const std::string&) override {}
    void showCorrectedText(const HUDCompletionContext&) override { mode_ = Mode::completed; }
    void setRatingDisabled(bool) override {}
    void setConnectionDegraded(bool) override {}
    void hide() override { mode_ = Mode::none; }

private:
    Mode mode_ = Mode::none;
};

} // namespace quillora
