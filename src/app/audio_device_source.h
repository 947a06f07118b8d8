#pragma once

#include "capture/audio_input_devices.h"
#include "os/audio_input.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Whether a recording can reach a microphone: the sound server answers and offers an input source.
enum class MicrophoneAccess { available, noSoundServer, noInputSource };
std::string_view rawValue(MicrophoneAccess access);
// Read from a device list (none: the list could not be read, no sound server).
MicrophoneAccess microphoneAccessOf(const std::optional<std::vector<AudioInputDevice>>& devices);

// The microphones and their comings and goings, as the shell needs them.
class AudioInputDeviceSource {
public:
    virtual ~AudioInputDeviceSource() = default;
    // The input devices present now; none when the list cannot be read at all (no sound server).
    virtual std::optional<std::vector<AudioInputDevice>> devices() = 0;
    // Calls `onChange` with "device connected" or "device disconnected", from any thread, until stopObserving().
    virtual void observe(std::function<void(std::string source)> onChange) = 0;
    virtual void stopObserving() = 0;
};

// Over the sound server's source list and its watch.
class SoundServerDeviceSource final : public AudioInputDeviceSource {
public:
    explicit SoundServerDeviceSource(std::shared_ptr<AudioInput> audio);

    std::optional<std::vector<AudioInputDevice>> devices() override;
    void observe(std::function<void(std::string source)> onChange) override;
    void stopObserving() override;

private:
    std::shared_ptr<AudioInput> audio_;
    std::mutex mutex_;
    std::unique_ptr<AudioWatch> watch_;
};

} // namespace quillora
