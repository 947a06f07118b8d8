/*
 * Checks how recording hotkeys and long-recording chords are parsed from stored text, displayed,
 * compared, formatted from captured key presses and converted to and from JSON. Parsing accepts
 * aliases and KeyCode literals and yields a canonical raw value. The loops over every key code
 * from 0 to 255 check that what rawValue or the captured-press formatter writes parses back to the
 * same keys. JSON goes through the same parsers, and text they reject surfaces as DecodingError.
 */
#include "config/hotkeys.h"

#include "config/decoding_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillora {
namespace {

TEST(RecordingHotkeyParsing, NamesAliasesAndLiterals) {
    struct Case {
        const char* text;
        RecordingHotkey want;
    };
    // Input is trimmed and matched without regard to case, and aliases such as R-Alt, ralt and F
    // 18 are accepted. A literal code of a named key gives the named hotkey, so KeyCode:61 is
    // rightOption. Other keys become custom with a canonical name, and -, _ and + all give Minus.
    // A code with no name keeps KeyCode:200 as its name.
    const Case cases[] = {
        {" Right Option ", RecordingHotkey::rightOption()},
        {"R-Alt", RecordingHotkey::rightOption()},
        {"ralt", RecordingHotkey::rightOption()},
        {"RightAlt", RecordingHotkey::rightOption()},
        {"KeyCode:61", RecordingHotkey::rightOption()},
        {"rcmd", RecordingHotkey::rightCommand()},
        {"Caps", RecordingHotkey::capsLock()},
        {"f18", RecordingHotkey::f18()},
        {"F 18", RecordingHotkey::f18()},
        {"keycode:79", RecordingHotkey::f18()},
        {"Shift", RecordingHotkey::custom("LeftShift", 56)},
        {"Cmd", RecordingHotkey::custom("LeftCommand", 55)},
        {"Command", RecordingHotkey::custom("LeftCommand", 55)},
        {"Win", RecordingHotkey::custom("LeftCommand", 55)},
        {"Option", RecordingHotkey::custom("LeftOption", 58)},
        {"Alt", RecordingHotkey::custom("LeftOption", 58)},
        {"Ctrl", RecordingHotkey::custom("LeftControl", 59)},
        {"Control", RecordingHotkey::custom("LeftControl", 59)},
        {"Spacebar", RecordingHotkey::custom("Space", 49)},
        {"a", RecordingHotkey::custom("A", 0)},
        {"7", RecordingHotkey::custom("7", 26)},
        {"F5", RecordingHotkey::custom("F5", 96)},
        {"f05", RecordingHotkey::custom("F5", 96)},
        {"f", RecordingHotkey::custom("F", 3)},
        {"-", RecordingHotkey::custom("Minus", 27)},
        {"_", RecordingHotkey::custom("Minus", 27)},
        {"+", RecordingHotkey::custom("Minus", 27)},
        {"`", RecordingHotkey::custom("Backquote", 50)},
        {"\\", RecordingHotkey::custom("Backslash", 42)},
        {"KeyCode:0", RecordingHotkey::custom("A", 0)},
        {"keycode123", RecordingHotkey::custom("Left", 123)},
        {"KEYCODE:+7", RecordingHotkey::custom("X", 7)},
        {"KeyCode:200", RecordingHotkey::custom("KeyCode:200", 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseRecordingHotkey(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.want);
        EXPECT_EQ(parsed->keyCode(), c.want.keyCode());
    }
}

// Also rejected: F0 and F21, codes outside 0 to 255, and a space after the colon even though outer
// spaces are trimmed. Digit strings too long for any integer must fail too.
TEST(RecordingHotkeyParsing, RejectsWhatNamesNoKey) {
    for (const char* text :
         {"", "   ", "Fn", "Globe", "Meta", "Menu", "F0", "F21", "KeyCode:256", "KeyCode:-1", "KeyCode:", "KeyCode: 5",
          "NoSuchKey", "KeyCode:99999999999999999999", "F99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseRecordingHotkey(text).has_value());
    }
}

// rawValue must be text that parseRecordingHotkey accepts for every code, both those with a named
// key, such as 61, and those without one.
TEST(RecordingHotkeyParsing, EveryKeyCodeRoundTripsThroughItsRawValue) {
    for (KeyCode code = 0; code <= 255; ++code) {
        SCOPED_TRACE(code);
        const RecordingHotkey hotkey = recordingHotkeyFromKeyCode(code);
        EXPECT_EQ(hotkey.keyCode(), code);
        auto reparsed = parseRecordingHotkey(hotkey.rawValue());
        ASSERT_TRUE(reparsed.has_value());
        EXPECT_EQ(*reparsed, hotkey);
    }
}

// displayName follows the key code, not the stored name: custom Mystery with code 121 shows Page
// Down, and KeyCode:54 shows Right Super. Only a code with no display name falls back to the
// stored text.
TEST(RecordingHotkey, DisplayNames) {
    // Shown as the keys are called on a Linux keyboard; the stored names stay.
    EXPECT_EQ(RecordingHotkey::rightOption().displayName(), "Right Alt");
    EXPECT_EQ(RecordingHotkey::rightOption().rawValue(), "RightOption");
    EXPECT_EQ(RecordingHotkey::rightCommand().displayName(), "Right Super");
    EXPECT_EQ(RecordingHotkey::rightCommand().rawValue(), "RightCommand");
    EXPECT_EQ(RecordingHotkey::custom("RightOption", 61).displayName(), "Right Alt");
    EXPECT_EQ(RecordingHotkey::custom("KeyCode:54", 54).displayName(), "Right Super");
    EXPECT_EQ(RecordingHotkey::capsLock().displayName(), "Caps Lock");
    EXPECT_EQ(RecordingHotkey::custom("LeftOption", 58).displayName(), "Left Alt");
    EXPECT_EQ(RecordingHotkey::custom("LeftCommand", 55).displayName(), "Left Super");
    EXPECT_EQ(RecordingHotkey::custom("PgUp", 116).displayName(), "Page Up");
    EXPECT_EQ(RecordingHotkey::custom("Mystery", 121).displayName(), "Page Down");
    EXPECT_EQ(RecordingHotkey::custom("KeyCode:200", 200).displayName(), "KeyCode:200");
}

// Equality compares the kind of hotkey, the exact name and the code. A named key and a custom one
// with the same name and code therefore differ, as do names that differ only in case. A
// default-constructed hotkey is rightOption.
TEST(RecordingHotkey, EqualityKeepsNamedAndCustomApart) {
    EXPECT_NE(RecordingHotkey::rightOption(), RecordingHotkey::custom("RightOption", 61));
    EXPECT_NE(RecordingHotkey::custom("Space", 49), RecordingHotkey::custom("space", 49));
    EXPECT_NE(RecordingHotkey::custom("Space", 49), RecordingHotkey::custom("Space", 48));
    EXPECT_EQ(RecordingHotkey{}, RecordingHotkey::rightOption());
}

TEST(LongRecordingHotkeyParsing, CanonicalChords) {
    struct Case {
        const char* text;
        const char* rawValue;
        bool command, control, option, shift, function;
        KeyCode keyCode;
    };
    // The raw value is rebuilt in a fixed order whatever order was typed: Fn, Cmd, Ctrl, Option,
    // Shift, then the key. Aliases collapse to one spelling: Win and Super give Cmd, alt gives
    // Option, globe gives Fn. A repeated modifier counts once, and the empty segment in Ctrl++A is
    // skipped. A lone Shift is the key LeftShift with no flags set.
    const Case cases[] = {
        {"Fn+RightOption", "Fn+RightOption", false, false, false, false, true, 61},
        {"Right Option + FN", "Fn+RightOption", false, false, false, false, true, 61},
        {"ctrl + shift + space", "Ctrl+Shift+Space", false, true, false, true, false, 49},
        {"Space+Ctrl", "Ctrl+Space", false, true, false, false, false, 49},
        {"alt+q", "Option+Q", false, false, true, false, false, 12},
        {"Win+KeyCode:12", "Cmd+Q", true, false, false, false, false, 12},
        {"Super+Shift+V", "Cmd+Shift+V", true, false, false, true, false, 9},
        {"Ctrl+KeyCode:250", "Ctrl+KeyCode:250", false, true, false, false, false, 250},
        {"Shift", "LeftShift", false, false, false, false, false, 56},
        {"-", "Minus", false, false, false, false, false, 27},
        {"_", "Minus", false, false, false, false, false, 27},
        {"Ctrl++A", "Ctrl+A", false, true, false, false, false, 0},
        {"Ctrl+ +A", "Ctrl+A", false, true, false, false, false, 0},
        {"Ctrl+-", "Ctrl+Minus", false, true, false, false, false, 27},
        {"Shift+RightOption", "Shift+RightOption", false, false, false, true, false, 61},
        {"Cmd+RightOption", "Cmd+RightOption", true, false, false, false, false, 61},
        {"Ctrl+CapsLock", "Ctrl+CapsLock", false, true, false, false, false, 57},
        {"shift+cmd+ctrl+alt+globe+F5", "Fn+Cmd+Ctrl+Option+Shift+F5", true, true, true, true, true, 96},
        {"Ctrl+Ctrl+A", "Ctrl+A", false, true, false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto chord = parseLongRecordingHotkey(c.text);
        ASSERT_TRUE(chord.has_value());
        EXPECT_EQ(*chord,
                  (LongRecordingHotkey{c.rawValue, c.command, c.control, c.option, c.shift, c.function, c.keyCode}));
    }
    // Matching ignores case, so the lowercase spelling equals the default chord, RightOption (61)
    // with only Fn set.
    EXPECT_EQ(*parseLongRecordingHotkey("fn+rightoption"), LongRecordingHotkey::defaultHotkey());
    EXPECT_EQ(LongRecordingHotkey::defaultHotkey(),
              (LongRecordingHotkey{"Fn+RightOption", false, false, false, false, true, 61}));
}

TEST(LongRecordingHotkeyParsing, RejectsBrokenChords) {
    // Each must fail: no key at all, two keys, an unknown name, Ctrl+Shift, LeftAlt used as a
    // modifier, or a modifier with a key of its own kind such as Option+RightOption.
    for (const char* text : {"", "+", "++", "Fn", "Globe", "Ctrl+Shift", "Ctrl+A+B", "LeftAlt+X", "Option+RightOption",
                             "Option+LeftOption", "Cmd+LeftCommand", "Ctrl+Nope"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseLongRecordingHotkey(text).has_value());
    }
}

TEST(LongRecordingHotkeyFormatting, CapturedPresses) {
    struct Case {
        KeyCode key;
        bool command, control, option, shift, function;
        const char* want;
    };
    // When the pressed key is itself a modifier key, that modifier's flag is dropped: 61 with
    // option set gives RightOption, and 62 with control gives RightControl. Other flags stay, so
    // Shift+CapsLock keeps Shift.
    const Case cases[] = {
        {61, false, false, true, false, true, "Fn+RightOption"},
        {61, false, false, true, false, false, "RightOption"},
        {49, false, true, false, true, false, "Ctrl+Shift+Space"},
        {57, false, false, false, true, false, "Shift+CapsLock"},
        {62, false, true, false, true, false, "Shift+RightControl"},
        {62, false, true, false, false, false, "RightControl"},
        {200, true, false, false, false, false, "Cmd+KeyCode:200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(formatCapturedLongRecordingHotkeyValue(c.key, c.command, c.control, c.option, c.shift, c.function),
                  c.want);
    }
}

TEST(LongRecordingHotkeyFormatting, EveryCapturedChordParsesBackToTheSameKeys) {
    for (KeyCode code = 0; code <= 255; ++code) {
        // flags covers all 32 combinations of the five modifier bits (1 command, 2 control, 4
        // option, 8 shift, 16 function), giving 256 × 32 = 8192 chords.
        for (int flags = 0; flags < 32; ++flags) {
            const bool command = flags & 1, control = flags & 2, option = flags & 4, shift = flags & 8,
                       function = flags & 16;
            const std::string text =
                formatCapturedLongRecordingHotkeyValue(code, command, control, option, shift, function);
            SCOPED_TRACE(text);
            auto chord = parseLongRecordingHotkey(text);
            ASSERT_TRUE(chord.has_value());
            EXPECT_EQ(chord->rawValue, text);
            EXPECT_EQ(chord->keyCode, code);
            // A flag reads back false when the key is one of that modifier's own two keys,
            // matching what formatting drops: code 58 with flags 4 gives option false. Function is
            // never dropped.
            EXPECT_EQ(chord->command, command && code != 54 && code != 55);
            EXPECT_EQ(chord->control, control && code != 59 && code != 62);
            EXPECT_EQ(chord->option, option && code != 58 && code != 61);
            EXPECT_EQ(chord->shift, shift && code != 56 && code != 60);
            EXPECT_EQ(chord->function, function);
        }
    }
}

TEST(ResultPasteHotkey, BareKeysAllowed) {
    // These codes, 79 (F18) among them, may serve as a result-paste hotkey with no modifiers; 49
    // (Space), 0 (A) and 36 may not.
    for (KeyCode code : {53, 114, 117, 122, 79, 90})
        EXPECT_TRUE(isAllowedBareResultPasteHotkey(code)) << code;
    for (KeyCode code : {49, 0, 36})
        EXPECT_FALSE(isAllowedBareResultPasteHotkey(code)) << code;
}

TEST(HotkeyJson, StoredValuesAreReadCanonicalAndWrittenBack) {
    // JSON strings go through the same parser, and writing stores the canonical raw value, so
    // spacebar read in comes back out as Space.
    EXPECT_EQ(nlohmann::json("spacebar").get<RecordingHotkey>(), RecordingHotkey::custom("Space", 49));
    EXPECT_EQ(nlohmann::json(nlohmann::json("spacebar").get<RecordingHotkey>()), nlohmann::json("Space"));
    EXPECT_EQ(nlohmann::json(nlohmann::json("fn+right option").get<LongRecordingHotkey>()),
              nlohmann::json("Fn+RightOption"));
    EXPECT_EQ(nlohmann::json(RecordingHotkey::f18()), nlohmann::json("F18"));
}

TEST(HotkeyJson, UnparsableValuesFailWithTheStoredText) {
    try {
        (void)nlohmann::json("  ").get<RecordingHotkey>();
        FAIL() << "expected a decoding error";
    } catch (const DecodingError& error) {
        // The message repeats the stored text exactly, spaces included, after a prefix naming the
        // type.
        EXPECT_STREQ(error.what(), "Unsupported RecordingHotkey value:   ");
    }
    try {
        (void)nlohmann::json(" Ctrl+Shift").get<LongRecordingHotkey>();
        FAIL() << "expected a decoding error";
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "Unsupported LongRecordingHotkey value:  Ctrl+Shift");
    }
    // A non-string JSON value fails inside nlohmann itself with type_error rather than
    // DecodingError.
    EXPECT_THROW((void)nlohmann::json(61).get<RecordingHotkey>(), nlohmann::json::type_error);
}

} // namespace
} // namespace quillora
