/*
 * Turns stored hotkey text into key values and back. A single key is found by a key-code literal,
 * by its normalized name against a fixed table of names and aliases, or by generated names (one
 * ASCII letter or digit, F1 to F20). A key code is looked up in the table, then among the ASCII
 * keys, then among the function keys, and an unknown code becomes a custom key named "KeyCode:n".
 * A chord is split on '+', each piece is read as a modifier word or as the one main key, and its
 * stored text is rebuilt in a fixed order. The JSON hooks and decode functions throw DecodingError
 * for text that none of this accepts.
 */
#include "config/hotkeys.h"

#include "config/decoding_error.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <utility>

namespace quillora {
namespace {

// Fixed key codes for the four built-in RecordingHotkey cases; they agree with those keys' rows in
// recordingHotkeyDefinitions() and, for F18, with kFunctionKeyCodes.
constexpr KeyCode kRightOptionCode = 61;
constexpr KeyCode kRightCommandCode = 54;
constexpr KeyCode kCapsLockCode = 57;
constexpr KeyCode kF18Code = 79;

// Function keys F1 to F20, index n - 1.
constexpr std::array<KeyCode, 20> kFunctionKeyCodes{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                    103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// One row of kAsciiKeys; the character is always an uppercase letter or a digit.
struct AsciiKey {
    char character;
    KeyCode keyCode;
};

// The 26 uppercase letters and ten digits; lookups compare characters exactly, so callers must
// uppercase first.
constexpr std::array<AsciiKey, 36> kAsciiKeys{{
    {'A', 0},  {'S', 1},  {'D', 2},  {'F', 3},  {'H', 4},  {'G', 5},  {'Z', 6},  {'X', 7},  {'C', 8},
    {'V', 9},  {'B', 11}, {'Q', 12}, {'W', 13}, {'E', 14}, {'R', 15}, {'Y', 16}, {'T', 17}, {'1', 18},
    {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'9', 25}, {'7', 26}, {'8', 28}, {'0', 29},
    {'O', 31}, {'U', 32}, {'I', 34}, {'P', 35}, {'L', 37}, {'J', 38}, {'K', 40}, {'N', 45}, {'M', 46},
}};

// A whole decimal integer with an optional sign; nothing else, no spaces.
std::optional<KeyCode> parseDecimal(std::string_view text) {
    // Example: "-12" sets negative and leaves "12". A lone sign or empty text gives nullopt, as
    // does any other character, spaces included.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // The magnitude of the most negative value; positive values stop one below it.
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<KeyCode>::max()) + 1;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects the next digit when magnitude * 10 + digit would exceed kLimit, so the uint64
        // never wraps and the result always fits KeyCode.
        if (magnitude > (kLimit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // kLimit itself is reachable only as a negative value.
    if (!negative && magnitude == kLimit)
        return std::nullopt;
    // The unsigned 0 - magnitude wraps, and converting that to KeyCode yields the negative value;
    // "-0" gives 0.
    return negative ? static_cast<KeyCode>(0 - magnitude) : static_cast<KeyCode>(magnitude);
}

// A definition with every name it answers to, already normalized so that lookups compare strings
// directly.
struct IndexedDefinition {
    RecordingHotkeyDefinition definition;
    std::vector<std::string> normalizedNames; // configValue, displayName, aliases, in that order
};

const std::vector<IndexedDefinition>& indexedDefinitions() {
    // Built once, on first use; a function-local static is initialised only once, even with
    // concurrent callers.
    static const std::vector<IndexedDefinition> indexed = [] {
        std::vector<IndexedDefinition> rows;
        for (const auto& definition : recordingHotkeyDefinitions()) {
            IndexedDefinition row{definition, {}};
            row.normalizedNames.push_back(normalizeRecordingHotkeyToken(definition.configValue));
            row.normalizedNames.push_back(normalizeRecordingHotkeyToken(definition.displayName));
            for (const auto& alias : definition.aliases) {
                row.normalizedNames.push_back(normalizeRecordingHotkeyToken(alias));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }();
    return indexed;
}

// The stored form of a chord: the present flags in the order Fn, Cmd, Ctrl, Option, Shift, then
// the key's raw value, all joined by '+'. For example, function with RightOption gives
// "Fn+RightOption".
std::string joinedChord(const RecordingHotkey& key, bool command, bool control, bool option, bool shift,
                        bool function) {
    std::string chord;
    auto append = [&chord](std::string_view part) {
        if (!chord.empty())
            chord += '+';
        chord += part;
    };
    if (function)
        append("Fn");
    if (command)
        append("Cmd");
    if (control)
        append("Ctrl");
    if (option)
        append("Option");
    if (shift)
        append("Shift");
    append(key.rawValue());
    return chord;
}

} // namespace

// The left and right variants of each modifier share a kind, matching the codes in
// recordingHotkeyDefinitions(): 55 and 54 are Left and Right Command, 56 and 60 the Shifts, 58 and
// 61 the Options, and 59 and 62 the Controls.
ModifierKind modifierKind(KeyCode keyCode) {
    switch (keyCode) {
    case 54:
    case 55:
        return ModifierKind::command;
    case 56:
    case 60:
        return ModifierKind::shift;
    case 58:
    case 61:
        return ModifierKind::option;
    case 59:
    case 62:
        return ModifierKind::control;
    default:
        return ModifierKind::none;
    }
}

// Only custom keys carry their own config value and key code; the four built-in cases ignore both
// fields in rawValue, displayName and keyCode.
RecordingHotkey RecordingHotkey::custom(std::string configValue, KeyCode keyCode) {
    RecordingHotkey hotkey(Case::custom);
    hotkey.configValue_ = std::move(configValue);
    hotkey.keyCode_ = keyCode;
    return hotkey;
}

// A custom key returns whatever config value it was built with, such as "Space" or "KeyCode:200".
std::string RecordingHotkey::rawValue() const {
    switch (case_) {
    case Case::rightOption:
        return "RightOption";
    case Case::rightCommand:
        return "RightCommand";
    case Case::capsLock:
        return "CapsLock";
    case Case::f18:
        return "F18";
    case Case::custom:
        break;
    }
    return configValue_;
}

std::string RecordingHotkey::displayName() const {
    switch (case_) {
    case Case::rightOption:
        return "Right Alt";
    case Case::rightCommand:
        return "Right Super";
    case Case::capsLock:
        return "Caps Lock";
    case Case::f18:
        return "F18";
    case Case::custom:
        break;
    }
    // Example: a custom "KeyCode:49" matches no name (its normalized form is "keycode:49"), so the
    // key-code lookup finds 49 and returns "Space". A code that no lookup knows returns the config
    // value itself.
    if (auto definition = recordingHotkeyDefinition(normalizeRecordingHotkeyToken(configValue_))) {
        return definition->displayName;
    }
    if (auto definition = recordingHotkeyDefinition(keyCode_))
        return definition->displayName;
    return configValue_;
}

KeyCode RecordingHotkey::keyCode() const {
    switch (case_) {
    case Case::rightOption:
        return kRightOptionCode;
    case Case::rightCommand:
        return kRightCommandCode;
    case Case::capsLock:
        return kCapsLockCode;
    case Case::f18:
        return kF18Code;
    case Case::custom:
        break;
    }
    return keyCode_;
}

const LongRecordingHotkey& LongRecordingHotkey::defaultHotkey() {
    // The text parses: Fn is a modifier and RightOption is the main key. That key is itself an
    // option-kind modifier, but the Fn flag lets it through, giving function set, key code 61 and
    // the raw value "Fn+RightOption".
    static const LongRecordingHotkey value = *parseLongRecordingHotkey("Fn+RightOption");
    return value;
}

// Each row is a config value, display name, key code and aliases; lookups by name and by code take
// the first matching row, so row order decides ties.
const std::vector<RecordingHotkeyDefinition>& recordingHotkeyDefinitions() {
    static const std::vector<RecordingHotkeyDefinition> definitions{
        {"RightOption", "Right Alt", 61, {"RightAlt", "RAlt"}},
        {"RightCommand", "Right Super", 54, {"RightCmd", "RCmd", "RightWin"}},
        {"CapsLock", "Caps Lock", 57, {"Caps"}},
        {"LeftOption", "Left Alt", 58, {"LeftAlt", "LAlt", "Option", "Alt"}},
        {"LeftCommand", "Left Super", 55, {"LeftCmd", "LCmd", "Command", "Cmd", "LeftWin", "Win"}},
        {"LeftControl", "Left Control", 59, {"LeftCtrl", "LCtrl", "Control", "Ctrl"}},
        {"RightControl", "Right Control", 62, {"RightCtrl", "RCtrl"}},
        {"LeftShift", "Left Shift", 56, {"LShift", "Shift"}},
        {"RightShift", "Right Shift", 60, {"RShift"}},
        {"Space", "Space", 49, {"Spacebar"}},
        {"Tab", "Tab", 48, {}},
        {"Enter", "Enter", 36, {"Return"}},
        {"Escape", "Escape", 53, {"Esc"}},
        {"Backspace", "Backspace", 51, {"DeleteBackward"}},
        {"Delete", "Delete", 117, {"Del"}},
        {"Insert", "Insert", 114, {"Ins"}},
        {"Home", "Home", 115, {}},
        {"End", "End", 119, {}},
        {"PageUp", "Page Up", 116, {"PgUp"}},
        {"PageDown", "Page Down", 121, {"PgDn"}},
        {"Left", "Left Arrow", 123, {"ArrowLeft", "LeftArrow"}},
        {"Right", "Right Arrow", 124, {"ArrowRight", "RightArrow"}},
        {"Up", "Up Arrow", 126, {"ArrowUp", "UpArrow"}},
        {"Down", "Down Arrow", 125, {"ArrowDown", "DownArrow"}},
        {"Semicolon", "Semicolon", 41, {";"}},
        {"Equal", "Equal", 24, {"Equals", "="}},
        {"Comma", "Comma", 43, {","}},
        {"Minus", "Minus", 27, {"-"}},
        {"Period", "Period", 47, {".", "Dot"}},
        {"Slash", "Slash", 44, {"/"}},
        {"Backquote", "Backquote", 50, {"`", "Grave"}},
        {"LeftBracket", "Left Bracket", 33, {"["}},
        {"Backslash", "Backslash", 42, {"\\"}},
        {"RightBracket", "Right Bracket", 30, {"]"}},
        {"Quote", "Quote", 39, {"'"}},
    };
    return definitions;
}

// Example: " Right_Alt " trims to "Right_Alt", drops the underscore and lowercases to "rightalt",
// an alias of RightOption.
std::string normalizeRecordingHotkeyToken(std::string_view text) {
    std::string kept;
    for (char c : trimmed(text)) {
        if (c == ' ' || c == '_' || c == '-' || c == '+')
            continue;
        kept += c;
    }
    return toLowerUnicode(kept);
}

// Table names win over generated ones; only a token that no row knows reaches the ASCII and
// function-key rules.
std::optional<RecordingHotkeyDefinition> recordingHotkeyDefinition(std::string_view normalizedToken) {
    for (const auto& row : indexedDefinitions()) {
        for (const auto& name : row.normalizedNames) {
            if (name == normalizedToken)
                return row.definition;
        }
    }
    return dynamicRecordingHotkeyDefinition(normalizedToken);
}

// Example: 79 is in no table row and is no ASCII key, so the function-key table names it "F18".
std::optional<RecordingHotkeyDefinition> recordingHotkeyDefinition(KeyCode keyCode) {
    for (const auto& definition : recordingHotkeyDefinitions()) {
        if (definition.keyCode == keyCode)
            return definition;
    }
    if (auto ascii = asciiRecordingHotkeyDefinition(keyCode))
        return ascii;
    return functionRecordingHotkeyDefinition(keyCode);
}

std::optional<RecordingHotkeyDefinition> dynamicRecordingHotkeyDefinition(std::string_view normalizedToken) {
    // A single character is uppercased and, if the result is one byte, looked up among the ASCII
    // keys: "a" gives "A" with key code 0. This runs before the F-number rule, so a lone "f" is
    // the letter F.
    if (graphemeCount(normalizedToken) == 1) {
        if (auto scalars = decodeUtf8(normalizedToken); scalars && !scalars->empty()) {
            const std::string upper = toUpperUnicode(encodeUtf8(scalars->front()));
            if (upper.size() == 1) {
                if (auto ascii = asciiRecordingHotkeyDefinition(upper.front()))
                    return ascii;
            }
        }
    }
    // Next comes "f" followed by a number from 1 to 20: "f5" gives F5, while "f21" and "fx" give
    // nullopt.
    if (normalizedToken.size() > 1 && normalizedToken.front() == 'f') {
        if (auto number = parseDecimal(normalizedToken.substr(1))) {
            if (*number >= 1 && *number <= 20) {
                // The range was just checked against the same 1 to 20 that
                // recordingFunctionKeyCode accepts, so the optional always holds a value here.
                auto keyCode = recordingFunctionKeyCode(static_cast<int>(*number));
                const std::string name = "F" + std::to_string(*number);
                return RecordingHotkeyDefinition{name, name, *keyCode, {}};
            }
        }
    }
    return std::nullopt;
}

// Exact match only; a lowercase letter finds nothing.
std::optional<RecordingHotkeyDefinition> asciiRecordingHotkeyDefinition(char uppercaseCharacter) {
    for (const auto& key : kAsciiKeys) {
        if (key.character == uppercaseCharacter) {
            const std::string name(1, key.character);
            return RecordingHotkeyDefinition{name, name, key.keyCode, {}};
        }
    }
    return std::nullopt;
}

// Goes back through the character overload so that both overloads build the same definition.
std::optional<RecordingHotkeyDefinition> asciiRecordingHotkeyDefinition(KeyCode keyCode) {
    for (const auto& key : kAsciiKeys) {
        if (key.keyCode == keyCode)
            return asciiRecordingHotkeyDefinition(key.character);
    }
    return std::nullopt;
}

// Walks upward from F1 and names the first number whose code matches.
std::optional<RecordingHotkeyDefinition> functionRecordingHotkeyDefinition(KeyCode keyCode) {
    for (int n = 1; n <= 20; ++n) {
        if (kFunctionKeyCodes[static_cast<std::size_t>(n - 1)] == keyCode) {
            const std::string name = "F" + std::to_string(n);
            return RecordingHotkeyDefinition{name, name, keyCode, {}};
        }
    }
    return std::nullopt;
}

std::optional<KeyCode> recordingFunctionKeyCode(int functionKeyNumber) {
    if (functionKeyNumber < 1 || functionKeyNumber > 20)
        return std::nullopt;
    return kFunctionKeyCodes[static_cast<std::size_t>(functionKeyNumber - 1)];
}

std::optional<KeyCode> parseRecordingHotkeyKeyCodeLiteral(std::string_view text) {
    // The text is lowercased after trimming, so "KeyCode:63" and " keycode63 " both work. The
    // longer "keycode:" prefix is tried first so that its colon is not left for parseDecimal.
    const std::string lowered = toLowerUnicode(trimmed(text));
    std::string_view rest = lowered;
    if (startsWith(rest, "keycode:")) {
        rest.remove_prefix(8);
    } else if (startsWith(rest, "keycode")) {
        rest.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    auto value = parseDecimal(rest);
    // Only 0 to 255 are accepted; a space after the prefix also fails, since parseDecimal allows
    // none.
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return value;
}

std::optional<RecordingHotkey> parseRecordingHotkey(std::string_view text) {
    const std::string value = trimmed(text);
    if (value.empty())
        return std::nullopt;
    // The literal is tried before names, so "KeyCode:49" becomes the table's Space key rather than
    // a custom literal.
    if (auto literal = parseRecordingHotkeyKeyCodeLiteral(value))
        return recordingHotkeyFromKeyCode(*literal);
    if (auto definition = recordingHotkeyDefinition(normalizeRecordingHotkeyToken(value))) {
        return recordingHotkey(*definition);
    }
    return std::nullopt;
}

RecordingHotkey recordingHotkeyFromKeyCode(KeyCode keyCode) {
    if (auto definition = recordingHotkeyDefinition(keyCode))
        return recordingHotkey(*definition);
    // Unknown codes keep a literal name that parseRecordingHotkeyKeyCodeLiteral reads back to the
    // same code.
    return RecordingHotkey::custom("KeyCode:" + std::to_string(keyCode), keyCode);
}

RecordingHotkey recordingHotkey(const RecordingHotkeyDefinition& definition) {
    // The four config values that have built-in cases map to those cases; every other definition
    // becomes a custom key carrying its config value and code.
    if (definition.configValue == "RightOption")
        return RecordingHotkey::rightOption();
    if (definition.configValue == "RightCommand")
        return RecordingHotkey::rightCommand();
    if (definition.configValue == "CapsLock")
        return RecordingHotkey::capsLock();
    if (definition.configValue == "F18")
        return RecordingHotkey::f18();
    return RecordingHotkey::custom(definition.configValue, definition.keyCode);
}

std::optional<std::string> parseLongRecordingHotkeyModifier(std::string_view token) {
    static const std::array<std::pair<std::string_view, std::string_view>, 15> kModifiers{{
        {"cmd", "command"},
        {"command", "command"},
        {"super", "command"},
        {"meta", "command"},
        {"win", "command"},
        {"windows", "command"},
        {"ctrl", "control"},
        {"control", "control"},
        {"option", "option"},
        {"alt", "option"},
        {"menu", "option"},
        {"shift", "shift"},
        {"fn", "function"},
        {"function", "function"},
        {"globe", "function"},
    }};
    // Matching is on the normalized token, so "Ctrl" and "CTRL" both give "control". As a result,
    // in a chord of two or more pieces, "Option" or "Shift" is a modifier, not the LeftOption or
    // LeftShift key.
    const std::string normalized = normalizeRecordingHotkeyToken(token);
    for (const auto& [name, modifier] : kModifiers) {
        if (name == normalized)
            return std::string(modifier);
    }
    return std::nullopt;
}

std::optional<LongRecordingHotkey> parseLongRecordingHotkey(std::string_view text) {
    std::vector<std::string> pieces;
    // Splitting on '+' and dropping empty pieces makes "Fn++Space" read as Fn and Space; text made
    // only of separators or spaces gives nullopt.
    for (const auto& piece : split(text, '+')) {
        std::string cleaned = trimmed(piece);
        if (!cleaned.empty())
            pieces.push_back(std::move(cleaned));
    }
    if (pieces.empty())
        return std::nullopt;

    // A lone piece is read as a bare key, never as a modifier word, so "Cmd" alone is the
    // LeftCommand key with no flags set.
    if (pieces.size() == 1) {
        auto key = parseRecordingHotkey(pieces.front());
        if (!key)
            return std::nullopt;
        LongRecordingHotkey chord;
        chord.rawValue = key->rawValue();
        chord.keyCode = key->keyCode();
        return chord;
    }

    bool command = false, control = false, option = false, shift = false, function = false;
    std::optional<RecordingHotkey> mainKey;
    for (const auto& piece : pieces) {
        // A repeated modifier only sets its flag again; a second main key makes the whole chord
        // invalid.
        if (auto modifier = parseLongRecordingHotkeyModifier(piece)) {
            if (*modifier == "command")
                command = true;
            else if (*modifier == "control")
                control = true;
            else if (*modifier == "option")
                option = true;
            else if (*modifier == "shift")
                shift = true;
            else
                function = true;
            continue;
        }
        if (mainKey)
            return std::nullopt;
        if (auto literal = parseRecordingHotkeyKeyCodeLiteral(piece)) {
            mainKey = recordingHotkeyFromKeyCode(*literal);
        } else if (auto definition = recordingHotkeyDefinition(normalizeRecordingHotkeyToken(piece))) {
            mainKey = recordingHotkey(*definition);
        } else {
            return std::nullopt;
        }
    }
    // Modifier words alone, such as "Cmd+Shift", have no main key.
    if (!mainKey)
        return std::nullopt;

    const ModifierKind kind = modifierKind(mainKey->keyCode());
    const bool anyFlag = command || control || option || shift || function;
    // A main key that is itself a modifier needs Fn or a modifier of another kind:
    // "Shift+RightShift" is rejected, while "Cmd+RightShift" is kept.
    if (kind != ModifierKind::none && anyFlag) {
        const bool otherKind = function || (command && kind != ModifierKind::command) ||
                               (control && kind != ModifierKind::control) || (option && kind != ModifierKind::option) ||
                               (shift && kind != ModifierKind::shift);
        if (!otherKind)
            return std::nullopt;
    }

    LongRecordingHotkey chord;
    // The raw value is rebuilt with the fixed order and names, so "shift + cmd + a" is stored as
    // "Cmd+Shift+A".
    chord.rawValue = joinedChord(*mainKey, command, control, option, shift, function);
    chord.command = command;
    chord.control = control;
    chord.option = option;
    chord.shift = shift;
    chord.function = function;
    chord.keyCode = mainKey->keyCode();
    return chord;
}

std::string formatCapturedLongRecordingHotkeyValue(KeyCode mainKeyCode, bool command, bool control, bool option,
                                                   bool shift, bool function) {
    // The flag that the main key itself raises while held is cleared, so capturing Right Option
    // with only Option held gives "RightOption", not "Option+RightOption".
    switch (modifierKind(mainKeyCode)) {
    case ModifierKind::command:
        command = false;
        break;
    case ModifierKind::control:
        control = false;
        break;
    case ModifierKind::option:
        option = false;
        break;
    case ModifierKind::shift:
        shift = false;
        break;
    case ModifierKind::none:
        break;
    }
    return joinedChord(recordingHotkeyFromKeyCode(mainKeyCode), command, control, option, shift, function);
}

bool isAllowedBareResultPasteHotkey(KeyCode keyCode) {
    // Escape, Insert and Delete (53, 114 and 117 in the definitions table) and F1 to F20 may be
    // used with no modifier.
    if (keyCode == 53 || keyCode == 114 || keyCode == 117)
        return true;
    for (KeyCode code : kFunctionKeyCodes) {
        if (code == keyCode)
            return true;
    }
    return false;
}

// Throws DecodingError carrying the stored text when parseRecordingHotkey rejects it.
RecordingHotkey decodeRecordingHotkey(const std::string& storedValue) {
    if (auto hotkey = parseRecordingHotkey(storedValue))
        return *hotkey;
    throw DecodingError("Unsupported RecordingHotkey value: " + storedValue);
}

// Same as above, for whole chords through parseLongRecordingHotkey.
LongRecordingHotkey decodeLongRecordingHotkey(const std::string& storedValue) {
    if (auto hotkey = parseLongRecordingHotkey(storedValue))
        return *hotkey;
    throw DecodingError("Unsupported LongRecordingHotkey value: " + storedValue);
}

void to_json(nlohmann::json& json, const RecordingHotkey& hotkey) {
    json = hotkey.rawValue();
}

void from_json(const nlohmann::json& json, RecordingHotkey& hotkey) {
    // get<std::string>() throws the library's type error for a non-string, before any
    // DecodingError can arise.
    hotkey = decodeRecordingHotkey(json.get<std::string>());
}

void to_json(nlohmann::json& json, const LongRecordingHotkey& hotkey) {
    json = hotkey.rawValue;
}

void from_json(const nlohmann::json& json, LongRecordingHotkey& hotkey) {
    hotkey = decodeLongRecordingHotkey(json.get<std::string>());
}

} // namespace quillora
