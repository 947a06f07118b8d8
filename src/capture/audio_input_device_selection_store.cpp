/*
 * Keeps the preferred microphone identifier and a fallback flag behind one mutex, so the settings
 * side and the device-list refresh can run on different threads. update replaces the preference
 * and clears the flag. refreshForAvailableDevices compares the preference with the current device
 * list, updates the flag and reports the change as a result kind that carries the identifier it
 * concerns. description turns that result into a log string, shortening the identifier with
 * logSafeAudioDeviceID.
 */
#include "capture/audio_input_device_selection_store.h"

#include "util/text.h"

#include <algorithm>

namespace quillora {

std::string AudioInputDeviceRefreshResult::description() const {
    switch (kind) {
    case Kind::unchanged:
        return "unchanged(selectedDeviceID: " + logSafeAudioDeviceID(deviceID) + ")";
    case Kind::fellBackToSystemDefault:
        return "fellBackToSystemDefault(previousDeviceID: " + logSafeAudioDeviceID(deviceID) + ")";
    case Kind::restoredPreferredDevice:
        return "restoredPreferredDevice(deviceID: " + logSafeAudioDeviceID(deviceID) + ")";
    case Kind::noAvailableDevices:
        return "noAvailableDevices(previousDeviceID: " + logSafeAudioDeviceID(deviceID) + ")";
    }
    // Reached only when kind holds a value outside the four enumerators; the description is then
    // empty.
    return {};
}

AudioInputDeviceSelectionStore::AudioInputDeviceSelectionStore(std::string_view preferredDeviceID)
    : preferredDeviceID_(trimmed(preferredDeviceID)) {}

std::string AudioInputDeviceSelectionStore::preferredDeviceID() const {
    std::lock_guard lock(mutex_);
    return preferredDeviceID_;
}

bool AudioInputDeviceSelectionStore::isUsingSystemDefaultFallback() const {
    std::lock_guard lock(mutex_);
    return isUsingSystemDefaultFallback_;
}

void AudioInputDeviceSelectionStore::update(std::string_view deviceID) {
    std::lock_guard lock(mutex_);
    preferredDeviceID_ = trimmed(deviceID);
    isUsingSystemDefaultFallback_ = false;
}

AudioInputDeviceRefreshResult
AudioInputDeviceSelectionStore::refreshForAvailableDevices(const std::vector<AudioInputDevice>& devices) {
    using Kind = AudioInputDeviceRefreshResult::Kind;
    std::lock_guard lock(mutex_);
    const auto preferred = trimmed(preferredDeviceID_);
    // With no devices at all, the fallback flag is set only when a specific microphone was
    // preferred, because an empty preference already means the system default.
    if (devices.empty()) {
        isUsingSystemDefaultFallback_ = !preferred.empty();
        return {Kind::noAvailableDevices, preferred};
    }
    // An empty preference can never go missing, so the refresh reports unchanged with an empty
    // identifier.
    if (preferred.empty()) {
        isUsingSystemDefaultFallback_ = false;
        return {Kind::unchanged, {}};
    }
    const bool present = std::any_of(devices.begin(), devices.end(),
                                     [&](const AudioInputDevice& device) { return device.id == preferred; });
    // restoredPreferredDevice is reported only on the refresh that ends a fallback. If one refresh
    // lacks "usb" and the next lists it, the second reports restored. A third refresh that still
    // lists it reports unchanged.
    if (present) {
        const bool wasFallingBack = isUsingSystemDefaultFallback_;
        isUsingSystemDefaultFallback_ = false;
        return {wasFallingBack ? Kind::restoredPreferredDevice : Kind::unchanged, preferred};
    }
    // The flag stays set, so each refresh that still lacks the device reports
    // fellBackToSystemDefault again, not only the first one.
    isUsingSystemDefaultFallback_ = true;
    return {Kind::fellBackToSystemDefault, preferred};
}

} // namespace quillora
