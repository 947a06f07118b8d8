#pragma once

#include "capture/audio_input_devices.h"

#include <mutex>
#include <string>

namespace quillora {

// What a refresh of the device list found, compared with the preferred microphone.
struct AudioInputDeviceRefreshResult {
    enum class Kind { unchanged, fellBackToSystemDefault, restoredPreferredDevice, noAvailableDevices };
    Kind kind = Kind::unchanged;
    std::string deviceID; // the selected, previous or restored identifier, as the kind says

    bool operator==(const AudioInputDeviceRefreshResult&) const = default;
    // The form written into the log line, e.g. "fellBackToSystemDefault(previousDeviceID: usb)".
    std::string description() const;
};

// The preferred microphone of the settings as the running application holds it, and whether it is missing now.
class AudioInputDeviceSelectionStore {
public:
    explicit AudioInputDeviceSelectionStore(std::string_view preferredDeviceID = {});

    std::string preferredDeviceID() const;
    bool isUsingSystemDefaultFallback() const;
    void update(std::string_view deviceID);
    AudioInputDeviceRefreshResult refreshForAvailableDevices(const std::vector<AudioInputDevice>& devices);

private:
    mutable std::mutex mutex_;
    std::string preferredDeviceID_;
    bool isUsingSystemDefaultFallback_ = false;
};

} // namespace quillora
