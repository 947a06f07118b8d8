#pragma once

#include "app/hotkeys/hotkey_controller.h"
#include "app/hotkeys/key_observation.h"
#include "config/quillora_logger.h"
#include "os/key_observer.h"
#include "os/key_poster.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace quillora {

struct HotkeyEventTapOptions {
    // Whether the HUD shows a finished result that Return and Escape rate; those keys are then grabbed.
    std::function<bool()> ratingKeysWanted;
    // Gives a grabbed key that the hotkeys let pass back to the application in front, once it is released.
    KeyPoster* replay = nullptr;
    // Whether keys can be posted into other applications (Accessibility in the macOS design); none counts as yes.
    std::function<bool()> keysCanBePosted;
};

// Feeds the session's key events into the hotkey controller on the main thread and keeps the layer's passive
// grabs in step with it: the recording hotkey and the chords always, the prompt keys and Return while the
// recording hotkey is held, so those keys never reach the application in front.
class HotkeyEventTap final : public KeyObservation {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Log = std::function<void(LogLevel level, const std::string& line)>;

    using Options = HotkeyEventTapOptions;

    // `post` runs a task on the main thread (tests: at once).
    HotkeyEventTap(KeyObserver& observer, HotkeyController& controller, HotkeyHost& host, Post post, Log log,
                   Options options = {});
    ~HotkeyEventTap() override;

    bool installIfPermitted() override;
    void uninstall() override;
    bool isInstalled() const override { return installed_; }

    // Main thread: one event, then the grabs follow the new state.
    void deliver(const InputEvent& event);
    // Main thread: after a change outside the key events (the HUD, a settings window capturing keys).
    void refreshGrabs() { syncGrabs(false); }
    const std::vector<KeyChord>& grabs() const { return grabs_; }

private:
    std::vector<KeyChord> wantedGrabs(bool rereadSettings);
    void syncGrabs(bool rereadSettings);
    void replayPassedKey(const InputEvent& event, HotkeyController::Fate fate);

    KeyObserver& observer_;
    HotkeyController& controller_;
    HotkeyHost& host_;
    Post post_;
    Log log_;
    Options options_;
    std::vector<KeyChord> settingsGrabs_; // from the settings read at the last key event
    uint64_t heldHotkeyFlag_ = 0;
    std::set<uint16_t> replayOnRelease_;
    bool installed_ = false;
    bool loggedAlreadyInstalled_ = false;
    std::optional<bool> lastReportedGranted_;
    std::optional<bool> lastReportedPostingGranted_;
    std::vector<KeyChord> grabs_;
};

} // namespace quillora
