#pragma once

#include "config/hotkeys.h"

#include <cstdint>
#include <optional>

namespace quillora {

// The flag bit the recording hotkey's own key sets while it is held (Caps Lock's lock flag included); none for a
// key hotkey such as F18.
std::optional<uint64_t> recordingHotkeyFlag(const RecordingHotkey& hotkey);

// The flag bits a chord names, Fn included.
uint64_t chordFlags(const LongRecordingHotkey& chord);

} // namespace quillora
