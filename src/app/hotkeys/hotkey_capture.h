#pragma once

#include <functional>
#include <set>

namespace quillora {

// Which hotkey a settings window is recording.
enum class HotkeyCaptureTarget { recordingHotkey, longRecordingHotkey, resultPasteHotkey };

// The key-recording monitors of the settings window. While one is installed every key belongs to that window:
// no hotkey acts, and the session's grabs are let go so the window sees the hotkeys' own keys too.
// Main thread only.
class HotkeyCaptureMonitors {
public:
    // Told whenever capturing starts or ends.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Installing one already installed, or removing one that is not, changes nothing.
    void install(HotkeyCaptureTarget target);
    void remove(HotkeyCaptureTarget target);
    // When the window closes.
    void removeAll();
    bool isCapturing() const { return !installed_.empty(); }
    bool isInstalled(HotkeyCaptureTarget target) const { return installed_.count(target) != 0; }

private:
    void changed(bool wasCapturing);

    std::set<HotkeyCaptureTarget> installed_;
    std::function<void()> onChange_;
};

} // namespace quillora
