#pragma once

#include <QObject>

#include <memory>

namespace quillora {

class HudController;
class MicrophoneCaptureService;

// Passes every capture level to the HUD's waveform on the GUI thread: the capture measures on its reader thread,
// the call is queued on `receiver` (which must outlive the capture) and reaches the HUD while it still exists; the
// HUD draws it only while it shows a recording.
void bindAudioLevels(MicrophoneCaptureService& capture, QObject* receiver, std::weak_ptr<HudController> hud);

} // namespace quillora
