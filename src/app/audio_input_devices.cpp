/*
 * Keeps the preferred microphone id behind a mutex. Each device-list refresh decides whether
 * recordings use that device or fall back to the system default. The fallback is remembered, so a
 * later refresh can report the device as restored. Helpers shorten ids and list devices for the
 * log.
 */
#include "app/audio_input_devices.h"

#include "util/text.h"

namespace quillora {

std::string AudioInputDeviceRefreshResult::logText() const {
    switch (kind) {
    case Kind::unchanged: return "unchanged(selectedDeviceID: \"" + deviceID + "\")";
    case Kind::fellBackToSystemDefault: return "fellBackToSystemDefault(previousDeviceID: \"" + deviceID + "\")";
    case Kind::restoredPreferredDevice: return "restoredPreferredDevice(deviceID: \"" + deviceID + "\")";
    case Kind::noAvailableDevices: return "noAvailableDevices(previousDeviceID: \"" + deviceID + "\")";
    }
    return {};
}

AudioInputDeviceSelectionStore::AudioInputDeviceSelectionStore(std::string preferredDeviceID)
    : preferredDeviceID_(trimmed(preferredDeviceID)) {}

void AudioInputDeviceSelectionStore::update(const std::string& preferredDeviceID) {
    std::lock_guard guard(lock_);
    // Stored as given; refresh trims it before comparing.
    preferredDeviceID_ = preferredDeviceID;
}

std::string AudioInputDeviceSelectionStore::preferredDeviceID() const {
    std::lock_guard guard(lock_);
    return preferredDeviceID_;
}

bool AudioInputDeviceSelectionStore::isUsingSystemDefaultFallback() const {
    std::lock_guard guard(lock_);
    return isUsingSystemDefaultFallback_;
}

AudioInputDeviceRefreshResult
AudioInputDeviceSelectionStore::refreshForAvailableDevices(const std::vector<AudioInputDevice>& devices) {
    using Kind = AudioInputDeviceRefreshResult::Kind;
    std::lock_guard guard(lock_);
    const std::string preferred = trimmed(preferredDeviceID_);
    if (devices.empty()) {
        // With an empty preference the flag keeps its previous value.
        if (!preferred.empty()) isUsingSystemDefaultFallback_ = true;
        return {Kind::noAvailableDevices, preferred};
    }
    if (preferred.empty()) {
        isUsingSystemDefaultFallback_ = false;
        return {Kind::unchanged, ""};
    }
    bool present = false;
    // Compared with the trimmed preference.
    for (const auto& device : devices)
        if (device.id == preferred) present = true;
    if (present) {
        const bool wasFallingBack = isUsingSystemDefaultFallback_;
        isUsingSystemDefaultFallback_ = false;
        // E.g. with preference "mic1": absent on one refresh gives fellBackToSystemDefault,
        // present on the next gives restoredPreferredDevice, and later refreshes give unchanged.
        return {wasFallingBack ? Kind::restoredPreferredDevice : Kind::unchanged, preferred};
    }
    isUsingSystemDefaultFallback_ = true;
    return {Kind::fellBackToSystemDefault, preferred};
}

std::string logSafeAudioDeviceID(const std::string& id) {
    const std::string value = trimmed(id);
    if (value.empty()) return "<system-default>";
    // E.g. "abcdefghij" (10 characters) gives "...cdefghij".
    if (value.size() > 8) return "..." + value.substr(value.size() - 8);
    return value;
}

std::string audioInputDevicesLogSummary(const std::vector<AudioInputDevice>& devices) {
    std::string summary;
    for (const auto& device : devices) {
        if (!summary.empty()) summary += ", ";
        // The default device gets a "*" prefix, and the bracket follows the name directly: e.g.
        // "*Mic[...12345678], USB[usb1]".
        summary += (device.isDefault ? "*" : "") + device.name + "[" + logSafeAudioDeviceID(device.id) + "]";
    }
    return summary;
}

} // namespace quillora
