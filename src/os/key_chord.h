#pragma once

#include <cstdint>
#include <optional>

namespace quillora {

// One key press with modifiers, in the stored key model: a macOS virtual key code and Core Graphics flag bits.
// The Linux layer translates X11 keycodes into this model at the edge and back for synthetic keys.
struct KeyChord {
    static constexpr uint64_t kCapsLock = 0x10000;
    static constexpr uint64_t kShift = 0x20000;
    static constexpr uint64_t kControl = 0x40000;
    static constexpr uint64_t kOption = 0x80000;
    static constexpr uint64_t kCommand = 0x100000;
    static constexpr uint64_t kFunction = 0x800000;

    uint16_t keyCode = 0;
    uint64_t flags = 0;

    bool operator==(const KeyChord&) const = default;
};

// Virtual key codes the layer posts or recognises by name.
namespace keycode {
inline constexpr uint16_t kV = 9;
inline constexpr uint16_t kReturn = 36;
inline constexpr uint16_t kTab = 48;
inline constexpr uint16_t kSpace = 49;
inline constexpr uint16_t kDelete = 51; // Backspace
inline constexpr uint16_t kEscape = 53;
inline constexpr uint16_t kRightCommand = 54;
inline constexpr uint16_t kCommand = 55;
inline constexpr uint16_t kShift = 56;
inline constexpr uint16_t kCapsLock = 57;
inline constexpr uint16_t kOption = 58;
inline constexpr uint16_t kControl = 59;
inline constexpr uint16_t kRightShift = 60;
inline constexpr uint16_t kRightOption = 61;
inline constexpr uint16_t kRightControl = 62;
inline constexpr uint16_t kFunction = 63;
inline constexpr uint16_t kKeypadEnter = 76;
inline constexpr uint16_t kHelp = 114; // Insert on a PC keyboard
} // namespace keycode

// The flag bit that a modifier key's own press sets: Command, Shift, Option and Control on either side, and Caps
// Lock. Any other key, Fn included (it has no key of its own on most PC keyboards), has none.
constexpr std::optional<uint64_t> modifierKeyFlag(uint16_t keyCode) {
    switch (keyCode) {
    case keycode::kRightCommand:
    case keycode::kCommand:
        return KeyChord::kCommand;
    case keycode::kShift:
    case keycode::kRightShift:
        return KeyChord::kShift;
    case keycode::kCapsLock:
        return KeyChord::kCapsLock;
    case keycode::kOption:
    case keycode::kRightOption:
        return KeyChord::kOption;
    case keycode::kControl:
    case keycode::kRightControl:
        return KeyChord::kControl;
    default:
        return std::nullopt;
    }
}

} // namespace quillora
