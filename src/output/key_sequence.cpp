/*
 * Turns text such as "Ctrl+Shift+Z, Return" into key chords. A sequence is split on commas and
 * each chord on plus signs; modifier words set flag bits, and the one remaining word is looked up
 * as a key code. parseKeySequence calls parseKeyChord for each piece, which calls keyCodeForToken,
 * which falls back to functionKeyCode for names like F5. isAllowedBareControlKey decides whether a
 * key may be sent with no modifier, and desktopShortcut rewrites a parsed chord's Command bit to
 * Control.
 */
#include "output/key_sequence.h"

#include "credentials/core/quillora_error.h"
#include "util/text.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

namespace quillora {
namespace {

// Codes for F1 to F20 in order, indexed by the function-key number minus one.
// isAllowedBareControlKey also scans this table, so every function key may be sent without a
// modifier.
constexpr std::array<std::uint16_t, 20> kFunctionKeys{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                      103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// Empty pieces are dropped, so doubled or trailing separators are ignored: "Return,,Tab," gives
// two pieces.
std::vector<std::string> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    for (auto& piece : split(text, separator))
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    return pieces;
}

} // namespace

// Numbers outside 1 to 20 give nothing; F5 gives kFunctionKeys[4], which is 96.
std::optional<std::uint16_t> functionKeyCode(int number) {
    if (number < 1 || number > 20)
        return std::nullopt;
    return kFunctionKeys[static_cast<std::size_t>(number - 1)];
}

std::optional<std::uint16_t> keyCodeForToken(std::string_view token) {
    // Matching ignores case, so "Return", "RETURN" and "return" all give 36.
    const auto lower = toLowerAscii(token);
    // Several names share a code, such as "comma" and ",", or "esc" and "escape". Inside a
    // sequence the comma key must be spelled "comma", because a literal ',' splits chords before
    // this lookup runs.
    static const std::vector<std::pair<std::string_view, std::uint16_t>> table{
        {"a", 0},
        {"s", 1},
        {"d", 2},
        {"f", 3},
        {"h", 4},
        {"g", 5},
        {"z", 6},
        {"x", 7},
        {"c", 8},
        {"v", 9},
        {"b", 11},
        {"q", 12},
        {"w", 13},
        {"e", 14},
        {"r", 15},
        {"y", 16},
        {"t", 17},
        {"1", 18},
        {"2", 19},
        {"3", 20},
        {"4", 21},
        {"6", 22},
        {"5", 23},
        {"=", 24},
        {"9", 25},
        {"7", 26},
        {"-", 27},
        {"8", 28},
        {"0", 29},
        {"]", 30},
        {"o", 31},
        {"u", 32},
        {"[", 33},
        {"i", 34},
        {"p", 35},
        {"l", 37},
        {"j", 38},
        {"'", 39},
        {"k", 40},
        {";", 41},
        {"\\", 42},
        {",", 43},
        {"comma", 43},
        {"/", 44},
        {"n", 45},
        {"m", 46},
        {".", 47},
        {"period", 47},
        {"dot", 47},
        {"`", 50},
        {"enter", 36},
        {"return", 36},
        {"tab", 48},
        {"space", 49},
        {"spacebar", 49},
        {"backspace", 51},
        {"deletebackward", 51},
        {"escape", 53},
        {"esc", 53},
        {"insert", 114},
        {"home", 115},
        {"pageup", 116},
        {"page_up", 116},
        {"delete", 117},
        {"del", 117},
        {"end", 119},
        {"pagedown", 121},
        {"page_down", 121},
        {"left", 123},
        {"arrowleft", 123},
        {"leftarrow", 123},
        {"right", 124},
        {"arrowright", 124},
        {"rightarrow", 124},
        {"down", 125},
        {"arrowdown", 125},
        {"downarrow", 125},
        {"up", 126},
        {"arrowup", 126},
        {"uparrow", 126},
    };
    // This is a linear scan, and the table is checked before the F-number rule, so the single
    // letter "f" is a key, not a function key.
    for (const auto& [name, code] : table)
        if (name == lower)
            return code;
    // Handles names like "f12": everything after the f must be digits with nothing trailing.
    // "f12x" fails the end check, and "f0" or "f21" fail functionKeyCode; each of these yields
    // nothing.
    if (lower.size() >= 2 && lower[0] == 'f') {
        const auto digits = std::string_view(lower).substr(1);
        int number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc() && end == digits.data() + digits.size())
            return functionKeyCode(number);
    }
    return std::nullopt;
}

// These are the codes the table gives to enter, tab, backspace, escape, home, page up, delete,
// end, page down and the four arrows. Together with the function keys, they are the only keys
// parseKeyChord accepts without a modifier; space and insert are not among them.
bool isAllowedBareControlKey(std::uint16_t keyCode) {
    switch (keyCode) {
    case 36:
    case 48:
    case 51:
    case 53:
    case 115:
    case 116:
    case 117:
    case 119:
    case 121:
    case 123:
    case 124:
    case 125:
    case 126:
        return true;
    default:
        for (const auto code : kFunctionKeys)
            if (code == keyCode)
                return true;
        return false;
    }
}

KeyChord parseKeyChord(std::string_view text) {
    std::uint64_t flags = 0;
    std::optional<std::uint16_t> key;
    // Tokens are trimmed and compared in lower case, so " Cmd + z " works. Because '+' separates
    // tokens, no token can name a plus key.
    for (const auto& piece : nonEmptyPieces(text, '+')) {
        const auto token = trimmed(piece);
        if (token.empty())
            continue;
        const auto lower = toLowerAscii(token);
        // "cmd", "meta", "win" and "windows" all set the Command bit, which desktopShortcut later
        // turns into Control.
        if (lower == "cmd" || lower == "command" || lower == "meta" || lower == "win" || lower == "windows") {
            flags |= KeyChord::kCommand;
        } else if (lower == "ctrl" || lower == "control") {
            flags |= KeyChord::kControl;
        } else if (lower == "alt" || lower == "option") {
            flags |= KeyChord::kOption;
        } else if (lower == "shift") {
            flags |= KeyChord::kShift;
        } else if (!key) {
            key = keyCodeForToken(token);
        } else {
            throw QuilloraError("send_keys chord has multiple non-modifier keys: " + std::string(text));
        }
    }
    if (!key)
        throw QuilloraError("send_keys chord is missing a key: " + std::string(text));
    // Example: "Tab" passes with no flags, "A" alone throws, and "Shift+A" passes.
    if (flags == 0 && !isAllowedBareControlKey(*key))
        throw QuilloraError(
            "send_keys only supports shortcuts and control/navigation keys; use smart_paste to insert text");
    return KeyChord{*key, flags};
}

// Every piece must parse or the whole sequence throws; an empty or all-comma string throws after
// the loop.
std::vector<KeyChord> parseKeySequence(std::string_view text) {
    std::vector<KeyChord> chords;
    for (const auto& piece : nonEmptyPieces(text, ','))
        chords.push_back(parseKeyChord(piece));
    if (chords.empty())
        throw QuilloraError("send_keys requires at least one key chord");
    return chords;
}

// Example: Command+Shift+Z becomes Control+Shift+Z. A chord with both Control and Command keeps
// only Control, and a chord without Command is returned as it is.
KeyChord desktopShortcut(KeyChord chord) {
    if (chord.flags & KeyChord::kCommand)
        chord.flags = (chord.flags & ~KeyChord::kCommand) | KeyChord::kControl;
    return chord;
}

} // namespace quillora
