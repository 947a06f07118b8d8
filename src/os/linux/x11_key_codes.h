#pragma once

#include <cstdint>
#include <optional>

namespace quillora::linux {

// The physical key behind a macOS virtual key code, on a PC keyboard under X11: the X keycode of the evdev
// driver (the Linux input code + 8) and the keysym a US layout gives it, so a key can be found by what it types
// when the layout moves it.
struct X11Key {
    std::uint8_t keycode = 0;
    std::uint32_t keysym = 0;
};

// Translates a macOS virtual key code to the key that plays its part; Command is Super, Option is Alt.
std::optional<X11Key> x11KeyForMacKeyCode(std::uint16_t macKeyCode);
// Translates an X keycode (evdev numbering) to the macOS virtual key code of the key in the same place.
std::optional<std::uint16_t> macKeyCodeForX11Keycode(std::uint8_t keycode);

// The keysym that types one Unicode code point (Latin-1 directly, everything else in the Unicode keysym range).
std::uint32_t keysymForCodePoint(char32_t codePoint);

} // namespace quillora::linux
