/*
 * Tracks the set of installed capture targets and calls the change callback only when capturing
 * flips between none and some. Each mutator snapshots isCapturing before changing the set so that
 * changed can compare before and after.
 */
#include "app/hotkeys/hotkey_capture.h"

namespace quillora {

void HotkeyCaptureMonitors::install(HotkeyCaptureTarget target) {
    const bool was = isCapturing();
    installed_.insert(target);
    changed(was);
}

void HotkeyCaptureMonitors::remove(HotkeyCaptureTarget target) {
    const bool was = isCapturing();
    installed_.erase(target);
    changed(was);
}

void HotkeyCaptureMonitors::removeAll() {
    const bool was = isCapturing();
    installed_.clear();
    changed(was);
}

void HotkeyCaptureMonitors::changed(bool wasCapturing) {
    if (wasCapturing != isCapturing() && onChange_)
        onChange_();
}

} // namespace quillora
