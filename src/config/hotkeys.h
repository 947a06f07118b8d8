#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Key codes are macOS virtual key codes: the settings store them, so settings synced from a Mac stay valid.
// The Linux key layer translates X11 keycodes into them at the edge.
using KeyCode = std::int64_t;

// One key that can be named in the settings.
struct RecordingHotkeyDefinition {
    std::string configValue; // canonical name, written into the settings
    std::string displayName;
    KeyCode keyCode = 0;
    std::vector<std::string> aliases;
    bool operator==(const RecordingHotkeyDefinition&) const = default;
};

// The key held down while the user speaks.
class RecordingHotkey {
public:
    enum class Case { custom, rightOption, rightCommand, capsLock, f18 };

    RecordingHotkey() = default; // rightOption, the settings default
    static RecordingHotkey rightOption() { return RecordingHotkey(Case::rightOption); }
    static RecordingHotkey rightCommand() { return RecordingHotkey(Case::rightCommand); }
    static RecordingHotkey capsLock() { return RecordingHotkey(Case::capsLock); }
    static RecordingHotkey f18() { return RecordingHotkey(Case::f18); }
    static RecordingHotkey custom(std::string configValue, KeyCode keyCode);

    Case kind() const { return case_; }
    // The custom payload; empty / 0 for the named cases.
    const std::string& configValue() const { return configValue_; }
    std::string rawValue() const;
    std::string displayName() const;
    KeyCode keyCode() const;

    bool operator==(const RecordingHotkey&) const = default;

private:
    explicit RecordingHotkey(Case kind) : case_(kind) {}
    Case case_ = Case::rightOption;
    std::string configValue_;
    KeyCode keyCode_ = 0;
};

// A chord of modifiers and one main key, pressed once to start and once to stop a long recording.
struct LongRecordingHotkey {
    std::string rawValue; // canonical chord string
    bool command = false;
    bool control = false;
    bool option = false;
    bool shift = false;
    bool function = false; // Fn (Globe)
    KeyCode keyCode = 0;

    // "Fn+RightOption". Named so because `default` is a keyword.
    static const LongRecordingHotkey& defaultHotkey();
    bool operator==(const LongRecordingHotkey&) const = default;
};

// The 35 named keys, in lookup order.
const std::vector<RecordingHotkeyDefinition>& recordingHotkeyDefinitions();

std::string normalizeRecordingHotkeyToken(std::string_view text);
std::optional<RecordingHotkeyDefinition> recordingHotkeyDefinition(std::string_view normalizedToken);
std::optional<RecordingHotkeyDefinition> recordingHotkeyDefinition(KeyCode keyCode);
std::optional<RecordingHotkeyDefinition> dynamicRecordingHotkeyDefinition(std::string_view normalizedToken);
std::optional<RecordingHotkeyDefinition> asciiRecordingHotkeyDefinition(char uppercaseCharacter);
std::optional<RecordingHotkeyDefinition> asciiRecordingHotkeyDefinition(KeyCode keyCode);
std::optional<RecordingHotkeyDefinition> functionRecordingHotkeyDefinition(KeyCode keyCode);
std::optional<KeyCode> recordingFunctionKeyCode(int functionKeyNumber);
std::optional<KeyCode> parseRecordingHotkeyKeyCodeLiteral(std::string_view text);

std::optional<RecordingHotkey> parseRecordingHotkey(std::string_view text);
RecordingHotkey recordingHotkeyFromKeyCode(KeyCode keyCode);
RecordingHotkey recordingHotkey(const RecordingHotkeyDefinition& definition);

// "command", "control", "option", "shift" or "function".
std::optional<std::string> parseLongRecordingHotkeyModifier(std::string_view token);
std::optional<LongRecordingHotkey> parseLongRecordingHotkey(std::string_view text);
std::string formatCapturedLongRecordingHotkeyValue(KeyCode mainKeyCode, bool command, bool control, bool option,
                                                   bool shift, bool function);
bool isAllowedBareResultPasteHotkey(KeyCode keyCode);
// The kind of a modifier key by its code: 54/55 Command, 56/60 Shift, 58/61 Option, 59/62 Control; none for any
// other key (Caps Lock and Fn included).
enum class ModifierKind { none, command, control, option, shift };
ModifierKind modifierKind(KeyCode keyCode);

// JSON: one string, the raw value. Reading an unparsable string throws DecodingError
// ("Unsupported RecordingHotkey value: …"); a value that is not a string throws nlohmann's type error.
void to_json(nlohmann::json& json, const RecordingHotkey& hotkey);
void from_json(const nlohmann::json& json, RecordingHotkey& hotkey);
void to_json(nlohmann::json& json, const LongRecordingHotkey& hotkey);
void from_json(const nlohmann::json& json, LongRecordingHotkey& hotkey);
// The same conversions on the string alone.
RecordingHotkey decodeRecordingHotkey(const std::string& storedValue);
LongRecordingHotkey decodeLongRecordingHotkey(const std::string& storedValue);

} // namespace quillora
