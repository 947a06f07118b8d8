/*
 * Translates between macOS virtual key codes and X11 keys through one constant table, in which
 * each row pairs a macOS code with a Linux input code and a US-layout keysym. Both lookups scan
 * the table from the start and return the first matching row. The X keycode is always the input
 * code plus 8, the evdev driver's offset, applied the same way in both directions. A separate
 * helper gives the keysym that types a single Unicode code point, with no table involved.
 */
#include "os/linux/x11_key_codes.h"

#include <array>

namespace quillora::linux {
namespace {

// One key: its macOS virtual code, its Linux input code (not yet offset by 8) and its US keysym; a
// keysym of 0 still yields the keycode.
struct Entry {
    std::uint16_t mac;
    std::uint16_t evdev;
    std::uint32_t keysym;
};

// macOS virtual key codes against Linux input codes (linux/input-event-codes.h) and US keysyms.
constexpr std::array kKeys{
    Entry{0, 30, 'a'},          Entry{1, 31, 's'},          Entry{2, 32, 'd'},       Entry{3, 33, 'f'},
    Entry{4, 35, 'h'},          Entry{5, 34, 'g'},          Entry{6, 44, 'z'},       Entry{7, 45, 'x'},
    Entry{8, 46, 'c'},          Entry{9, 47, 'v'},          Entry{10, 86, 0},        Entry{11, 48, 'b'},
    Entry{12, 16, 'q'},         Entry{13, 17, 'w'},         Entry{14, 18, 'e'},      Entry{15, 19, 'r'},
    Entry{16, 21, 'y'},         Entry{17, 20, 't'},         Entry{18, 2, '1'},       Entry{19, 3, '2'},
    Entry{20, 4, '3'},          Entry{21, 5, '4'},          Entry{22, 7, '6'},       Entry{23, 6, '5'},
    Entry{24, 13, '='},         Entry{25, 10, '9'},         Entry{26, 8, '7'},       Entry{27, 12, '-'},
    Entry{28, 9, '8'},          Entry{29, 11, '0'},         Entry{30, 27, ']'},      Entry{31, 24, 'o'},
    Entry{32, 22, 'u'},         Entry{33, 26, '['},         Entry{34, 23, 'i'},      Entry{35, 25, 'p'},
    Entry{36, 28, 0xff0d},      Entry{37, 38, 'l'},         Entry{38, 36, 'j'},      Entry{39, 40, '\''},
    Entry{40, 37, 'k'},         Entry{41, 39, ';'},         Entry{42, 43, '\\'},     Entry{43, 51, ','},
    Entry{44, 53, '/'},         Entry{45, 49, 'n'},         Entry{46, 50, 'm'},      Entry{47, 52, '.'},
    Entry{48, 15, 0xff09},      Entry{49, 57, ' '},         Entry{50, 41, '`'},      Entry{51, 14, 0xff08},
    Entry{53, 1, 0xff1b},       Entry{54, 126, 0xffec},     Entry{55, 125, 0xffeb},  Entry{56, 42, 0xffe1},
    Entry{57, 58, 0xffe5},      Entry{58, 56, 0xffe9},      Entry{59, 29, 0xffe3},   Entry{60, 54, 0xffe2},
    Entry{61, 100, 0xffea},     Entry{62, 97, 0xffe4},      Entry{64, 187, 0xffce},  Entry{65, 83, 0xffae},
    Entry{67, 55, 0xffaa},      Entry{69, 78, 0xffab},      Entry{71, 69, 0xff7f},   Entry{72, 115, 0x1008ff13},
    Entry{73, 114, 0x1008ff11}, Entry{74, 113, 0x1008ff12}, Entry{75, 98, 0xffaf},   Entry{76, 96, 0xff8d},
    Entry{78, 74, 0xffad},      Entry{79, 188, 0xffcf},     Entry{80, 189, 0xffd0},  Entry{81, 117, 0xffbd},
    Entry{82, 82, 0xffb0},      Entry{83, 79, 0xffb1},      Entry{84, 80, 0xffb2},   Entry{85, 81, 0xffb3},
    Entry{86, 75, 0xffb4},      Entry{87, 76, 0xffb5},      Entry{88, 77, 0xffb6},   Entry{89, 71, 0xffb7},
    Entry{90, 190, 0xffd1},     Entry{91, 72, 0xffb8},      Entry{92, 73, 0xffb9},   Entry{96, 63, 0xffc2},
    Entry{97, 64, 0xffc3},      Entry{98, 65, 0xffc4},      Entry{99, 61, 0xffc0},   Entry{100, 66, 0xffc5},
    Entry{101, 67, 0xffc6},     Entry{103, 87, 0xffc8},     Entry{105, 183, 0xffca}, Entry{106, 186, 0xffcd},
    Entry{107, 184, 0xffcb},    Entry{109, 68, 0xffc7},     Entry{111, 88, 0xffc9},  Entry{113, 185, 0xffcc},
    Entry{114, 110, 0xff63},    Entry{115, 102, 0xff50},    Entry{116, 104, 0xff55}, Entry{117, 111, 0xffff},
    Entry{118, 62, 0xffc1},     Entry{119, 107, 0xff57},    Entry{120, 60, 0xffbf},  Entry{121, 109, 0xff56},
    Entry{122, 59, 0xffbe},     Entry{123, 105, 0xff51},    Entry{124, 106, 0xff53}, Entry{125, 108, 0xff54},
    Entry{126, 103, 0xff52},
};

} // namespace

// Codes missing from the table, such as 52 or 63, give nullopt. Example: mac 0 matches the row
// with input code 30, giving keycode 38 and keysym 'a'; the largest input code, 190, gives keycode
// 198, which fits the uint8_t.
std::optional<X11Key> x11KeyForMacKeyCode(std::uint16_t macKeyCode) {
    for (const auto& entry : kKeys)
        if (entry.mac == macKeyCode)
            return X11Key{static_cast<std::uint8_t>(entry.evdev + 8), entry.keysym};
    return std::nullopt;
}

// Keycodes 0 to 7 cannot come from an input code plus 8, so they are rejected before the scan.
// Example: keycode 38 minus the offset is input code 30, which gives mac 0.
std::optional<std::uint16_t> macKeyCodeForX11Keycode(std::uint8_t keycode) {
    if (keycode < 8)
        return std::nullopt;
    for (const auto& entry : kKeys)
        if (entry.evdev + 8 == keycode)
            return entry.mac;
    // The Menu (compose) key and Right Super on some layouts stand in for Right Command.
    if (keycode == 127 + 8)
        return std::uint16_t{54};
    return std::nullopt;
}

// Example: 'A' (0x41) and U+00E9 are returned unchanged, while U+20AC becomes 0x010020AC.
std::uint32_t keysymForCodePoint(char32_t codePoint) {
    // Only the printable Latin-1 ranges pass through unchanged; control characters, including 0x7F
    // to 0x9F, take the offset path below.
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<std::uint32_t>(codePoint);
    return 0x01000000u + static_cast<std::uint32_t>(codePoint);
}

} // namespace quillora::linux
