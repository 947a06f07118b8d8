#pragma once

#include "capture/audio_capture.h"

#include <memory>
#include <mutex>

namespace quillora {

// Mutes the default output for a recording and puts it back cautiously: the restore refuses when the user or
// the system changed the output, its mute or its channels meanwhile.
class DefaultOutputMuteController final : public DefaultOutputMuteControlling {
public:
    explicit DefaultOutputMuteController(std::shared_ptr<OutputAudioAccess> access) : access_(std::move(access)) {}
    std::unique_ptr<DefaultOutputMuteSession> muteForRecording(const BackgroundAudioOptions& options) override;

private:
    std::shared_ptr<OutputAudioAccess> access_;
};

class DefaultOutputMuteSessionImpl final : public DefaultOutputMuteSession {
public:
    DefaultOutputMuteSessionImpl(std::string deviceID, bool originalMute, std::shared_ptr<OutputAudioAccess> access,
                                 std::vector<OutputVolumeLevel> originalVolumes);
    ~DefaultOutputMuteSessionImpl() override;
    void restore() override;

private:
    std::mutex mutex_;
    std::string deviceID_;
    bool originalMute_;
    std::shared_ptr<OutputAudioAccess> access_;
    std::vector<OutputVolumeLevel> originalVolumes_;
    bool restored_ = false;
};

} // namespace quillora
