#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

struct AudioInputDevice {
    std::string id; // as the audio server names it
    std::string name;
    bool isDefault = false;
    bool operator==(const AudioInputDevice&) const = default;
};

// The audio server's input devices and their comings and goings, as the shell needs them.
class AudioInputDeviceSource {
public:
    virtual ~AudioInputDeviceSource() = default;
    // The input devices present now; none when the list cannot be read at all (no audio layer or server).
    virtual std::optional<std::vector<AudioInputDevice>> devices() = 0;
    // Calls `onChange` with "device connected" or "device disconnected" from any thread until stopObserving().
    virtual void observe(std::function<void(std::string source)> onChange) = 0;
    virtual void stopObserving() = 0;
};

// The outcome of one refresh of the chosen input device.
struct AudioInputDeviceRefreshResult {
    enum class Kind { unchanged, fellBackToSystemDefault, restoredPreferredDevice, noAvailableDevices };
    Kind kind = Kind::unchanged;
    std::string deviceID;
    // "unchanged(selectedDeviceID: \"…\")" and the like, for the log.
    std::string logText() const;
};

// The microphone recordings use: the configured one while present, else the system default. Thread-safe.
class AudioInputDeviceSelectionStore {
public:
    explicit AudioInputDeviceSelectionStore(std::string preferredDeviceID = {});

    // The empty text means the system default.
    void update(const std::string& preferredDeviceID);
    std::string preferredDeviceID() const;
    bool isUsingSystemDefaultFallback() const;
    AudioInputDeviceRefreshResult refreshForAvailableDevices(const std::vector<AudioInputDevice>& devices);

private:
    mutable std::mutex lock_;
    std::string preferredDeviceID_;
    bool isUsingSystemDefaultFallback_ = false;
};

// "*Name [id], Name [id]" with log-safe ids.
std::string audioInputDevicesLogSummary(const std::vector<AudioInputDevice>& devices);
// Trimmed; "<system-default>" when empty; "..." and the last 8 characters when longer than 8.
std::string logSafeAudioDeviceID(const std::string& id);

} // namespace quillora
