#pragma once

#include "app/hotkey_controller.h"
#include "app/key_observation.h"
#include "os/key_observer.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quillora {

// Feeds the session's key events into the hotkey controller on the main thread and keeps the layer's passive
// grabs in step with it: the recording hotkey and the chords always, the prompt keys and Return while the
// recording hotkey is held, so those keys never reach the application in front.
class HotkeyEventTap final : public KeyObservation {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Log = std::function<void(bool error, const std::string& line)>;

    // `post` runs a task on the main thread (tests: at once).
    HotkeyEventTap(KeyObserver& observer, HotkeyController& controller, HotkeyHost& host, Post post, Log log);
    ~HotkeyEventTap() override;

    bool installIfPermitted() override;
    void uninstall() override;
    bool isInstalled() const override { return installed_; }

    // Main thread: one event, then the grabs follow the new state.
    void deliver(const InputEvent& event);

private:
    std::vector<KeyChord> wantedGrabs();
    void syncGrabs();

    KeyObserver& observer_;
    HotkeyController& controller_;
    HotkeyHost& host_;
    Post post_;
    Log log_;
    bool installed_ = false;
    bool loggedAlreadyInstalled_ = false;
    std::optional<bool> lastReportedGranted_;
    std::vector<KeyChord> grabs_;
};

} // namespace quillora
