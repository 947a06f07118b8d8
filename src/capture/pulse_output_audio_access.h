#pragma once

#include "capture/audio_capture.h"
#include "os/audio_output.h"

namespace quillora {

// The default output as the sound server has it: a sink by name, one volume level per channel numbered from 1
// (1.0 is 100 %, more is valid), and its software mute, which every sink has.
class PulseOutputAudioAccess final : public OutputAudioAccess {
public:
    explicit PulseOutputAudioAccess(AudioOutput& output) : output_(output) {}

    std::string defaultOutputDeviceID() override;
    bool outputMute(const std::string& device) override;
    std::vector<OutputVolumeLevel> outputVolumeLevels(const std::string& device) override;
    void setVolumeLevels(const std::vector<OutputVolumeLevel>& levels, const std::string& device) override;
    void setOutputMute(bool muted, const std::string& device) override;

private:
    AudioOutput& output_;
};

} // namespace quillora
