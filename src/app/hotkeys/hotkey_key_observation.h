#pragma once

#include "app/hotkeys/hotkey_controller.h"
#include "app/hotkeys/hotkey_event_tap.h"
#include "app/hotkeys/key_observation.h"
#include "app/hotkeys/runtime_hotkey_host.h"
#include "os/audio_output.h"
#include "os/key_observer.h"

#include <QObject>

#include <memory>

class QTimer;
class QWidget;

namespace quillora {

// The hotkeys of the running application as the shell starts and stops them: the session's key observer
// feeding the hotkey logic on the main thread, over the coordinator, the prompts and the tones.
// Made and used on the main thread (a Qt event loop delivers its work); what it posted dies with it.
class HotkeyKeyObservation final : public KeyObservation {
public:
    // `services.post` and `services.tones` are filled in here; `output` none plays no tones. With
    // `tap.ratingKeysWanted` the HUD's state is looked at a few times a second, so Return and Escape are
    // grabbed while it shows a result to rate.
    HotkeyKeyObservation(std::shared_ptr<KeyObserver> observer, RuntimeHotkeyHost::Services services,
                         std::shared_ptr<AudioOutput> output, HotkeyEventTap::Options tap = {});
    ~HotkeyKeyObservation() override;

    // Once installed, the sound server is asked at once, so the first press finds its answer.
    bool installIfPermitted() override;
    void uninstall() override { tap_->uninstall(); }
    bool isInstalled() const override { return tap_->isInstalled(); }
    void refreshAfterSettingsChange() override { controller_->refreshAfterSettingsChange(); }

    // Plays the stop tone (none without a sound output).
    void playStopTone();
    // From the capture's thread: the recording ends with the message, and the still-held hotkey's release is
    // swallowed.
    void captureInterrupted(const std::string& message);
    HotkeyController& controller() { return *controller_; }
    // The HUD's state is looked at only while `widget` (the HUD) is shown, so the idle program does not wake for
    // it; a hidden HUD wants no rating keys.
    void lookAtRatingKeysOnlyWhileShown(QWidget* widget);
    RuntimeHotkeyHost& host() { return *host_; }

private:
    void post(std::function<void()> task);

    std::unique_ptr<QObject> context_; // queued work is bound to it
    std::shared_ptr<KeyObserver> observer_;
    std::shared_ptr<AudioOutput> output_;
    std::shared_ptr<PromptTonePlayer> tones_;
    std::unique_ptr<RuntimeHotkeyHost> host_;
    std::unique_ptr<HotkeyController> controller_;
    std::unique_ptr<HotkeyEventTap> tap_;
    std::shared_ptr<HotkeyCaptureMonitors> capture_;
    QTimer* ratingKeysTimer_ = nullptr; // owned by context_
};

} // namespace quillora
