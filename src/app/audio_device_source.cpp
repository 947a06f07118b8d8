/*
 * Reports whether a microphone can be reached and forwards the sound server's device changes.
 * devices() turns every failure into "none", and observe and stopObserving guard the single watch
 * with a mutex.
 */
#include "app/audio_device_source.h"

namespace quillora {

std::string_view rawValue(MicrophoneAccess access) {
    switch (access) {
    case MicrophoneAccess::available:
        return "available";
    case MicrophoneAccess::noSoundServer:
        return "noSoundServer";
    case MicrophoneAccess::noInputSource:
        return "noInputSource";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

MicrophoneAccess microphoneAccessOf(const std::optional<std::vector<AudioInputDevice>>& devices) {
    if (!devices)
        return MicrophoneAccess::noSoundServer;
    return devices->empty() ? MicrophoneAccess::noInputSource : MicrophoneAccess::available;
}

SoundServerDeviceSource::SoundServerDeviceSource(std::shared_ptr<AudioInput> audio) : audio_(std::move(audio)) {}

std::optional<std::vector<AudioInputDevice>> SoundServerDeviceSource::devices() {
    try {
        // Any exception while reading the list is treated like an absent server.
        if (!audio_->availability().available) return std::nullopt;
        return audioInputDevicesFrom(audio_->sources());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SoundServerDeviceSource::observe(std::function<void(std::string source)> onChange) {
    std::unique_ptr<AudioWatch> watch;
    try {
        watch = audio_->watchSources([onChange = std::move(onChange)](const AudioSourceEvent& event) {
            // Other event kinds are ignored.
            if (event.kind == AudioSourceEventKind::added) onChange("device connected");
            else if (event.kind == AudioSourceEventKind::removed) onChange("device disconnected");
        });
    } catch (const std::exception&) {
        // No server to watch: the start-up refresh has already reported the list as unreadable.
    }
    // The watch is made outside the lock and stored under it, replacing any earlier one; a failed
    // watch stores null.
    std::lock_guard lock(mutex_);
    watch_ = std::move(watch);
}

void SoundServerDeviceSource::stopObserving() {
    std::unique_ptr<AudioWatch> watch;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock, so the watch is destroyed after the lock is released.
        watch = std::move(watch_);
    }
}

} // namespace quillora
