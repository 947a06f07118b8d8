#pragma once

#include "os/audio_input.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// A microphone: `id` is the sound server's source name, `name` its description.
struct AudioInputDevice {
    std::string id;
    std::string name;
    bool isDefault = false;

    bool operator==(const AudioInputDevice&) const = default;
};

// The microphones now: each identifier once, the default first, the rest by name. Empty when the server cannot
// be reached.
std::vector<AudioInputDevice> availableAudioInputDevices(AudioInput& audio);
// The listing rules over what the server reported, for callers that already hold the sources.
std::vector<AudioInputDevice> audioInputDevicesFrom(const std::vector<AudioSource>& sources);

// The identifier to record from: the configured one when present, else empty (the system default). Throws
// QuilloraError when there is no microphone at all.
std::string resolvedAudioInputDeviceIDForCapture(std::string_view configured, const std::vector<AudioInputDevice>& devices);
// A choice from the preferences, trimmed; throws QuilloraError when that microphone is not available.
std::string validatedAudioInputDeviceID(std::string_view id, const std::vector<AudioInputDevice>& devices);
std::string audioInputDeviceDisplayName(std::string_view id, const std::vector<AudioInputDevice>& devices);
std::string audioInputDevicesLogSummary(const std::vector<AudioInputDevice>& devices);
// "<system-default>", the identifier when short, else "..." and its last 8 characters.
std::string logSafeAudioDeviceID(std::string_view id);

} // namespace quillora
