/*
 * Turns the stored hotkey models into key-chord flag bits: the bit a recording hotkey's own key
 * sets while held, and the modifier bits a long chord names.
 */
#include "app/hotkeys/hotkey_flags.h"

#include "os/key_chord.h"

namespace quillora {

std::optional<uint64_t> recordingHotkeyFlag(const RecordingHotkey& hotkey) {
    switch (hotkey.kind()) {
    case RecordingHotkey::Case::rightOption:
        return KeyChord::kOption;
    case RecordingHotkey::Case::rightCommand:
        return KeyChord::kCommand;
    case RecordingHotkey::Case::capsLock:
        return KeyChord::kCapsLock;
    case RecordingHotkey::Case::f18:
        return std::nullopt;
    case RecordingHotkey::Case::custom:
        return modifierKeyFlag(static_cast<uint16_t>(hotkey.keyCode()));
    }
    // Reached only for a kind value outside the listed cases, since every named case returns.
    return std::nullopt;
}

uint64_t chordFlags(const LongRecordingHotkey& chord) {
    uint64_t flags = 0;
    if (chord.shift)
        flags |= KeyChord::kShift;
    if (chord.control)
        flags |= KeyChord::kControl;
    if (chord.option)
        flags |= KeyChord::kOption;
    if (chord.command)
        flags |= KeyChord::kCommand;
    // Fn stays in the result; the event tap strips it when it builds a grab.
    if (chord.function)
        flags |= KeyChord::kFunction;
    return flags;
}

} // namespace quillora
