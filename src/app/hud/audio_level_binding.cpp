/*
 * Each level the capture measures is handed, through its level callback, to a call queued on
 * `receiver`'s thread, which pushes it to the HUD only if the weak pointer still locks.
 */
#include "app/hud/audio_level_binding.h"

#include "app/hud/hud_controller.h"
#include "capture/microphone_capture_service.h"

namespace quillora {

void bindAudioLevels(MicrophoneCaptureService& capture, QObject* receiver, std::weak_ptr<HudController> hud) {
    // The HUD is held weakly, so a controller destroyed between the measurement and the queued
    // call just drops that level.
    capture.onLevelUpdate = [receiver, hud = std::move(hud)](double level) {
        QMetaObject::invokeMethod(
            receiver,
            [hud, level] {
                if (const auto controller = hud.lock()) controller->pushLevel(level);
            },
            Qt::QueuedConnection);
    };
}

} // namespace quillora
