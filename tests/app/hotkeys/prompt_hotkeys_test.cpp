/*
 * Checks the pure mappings that turn prompt-hotkey input into a prompt choice: digits, cycle
 * offsets and custom letters each pick an entry from a prompt list. Pending selections built from
 * arrow presses accumulate before they are applied. Key codes are read as custom letters or
 * digits, and a pending selection is rendered as a label after the recording hotkey's name.
 */
#include "app/hotkeys/prompt_hotkeys.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

// Builds [main, A, B, C], or [A, B, C] without the main prompt; `selected` indexes that vector,
// and -1 selects none.
std::vector<PromptOption> list(int selected, bool withDefault = true) {
    std::vector<PromptOption> options;
    if (withDefault)
        options.push_back({"主提示詞", "/c/USER.md", true, false, std::nullopt});
    for (const char* name : {"A", "B", "C"})
        options.push_back({name, std::string("/c/USER-") + name + ".md", false, false, std::nullopt});
    if (selected >= 0)
        options[static_cast<std::size_t>(selected)].selected = true;
    return options;
}

// An empty result reads as "-", so every case compares one string.
std::string nameOf(const std::optional<PromptOption>& option) {
    return option ? option->displayName : "-";
}

TEST(PromptMaps, DigitsAndCycles) {
    struct Case {
        const char* name;
        std::vector<PromptOption> options;
        char kind;
        int value;
        std::string want;
    };
    // Cycling is modulo the list size from the selected entry, or from index 0 when none is
    // selected: list(2) selects B at index 2 of 4, so -5 gives (2-5) mod 4 = 1 (A) and +6 gives 8
    // mod 4 = 0 (main).
    const std::vector<Case> cases{
        {"digit 0 is the main prompt", list(-1), 'd', 0, "主提示詞"},
        {"digit 2 is the second additional", list(-1), 'd', 2, "B"},
        {"digit past the list", list(-1), 'd', 4, "-"},
        {"digit 0 without a main prompt", list(-1, false), 'd', 0, "-"},
        {"+1 from the main prompt", list(-1), 'c', 1, "A"},
        {"-1 wraps to the end", list(-1), 'c', -1, "C"},
        {"-5 from B", list(2), 'c', -5, "A"},
        {"+6 from B", list(2), 'c', 6, "主提示詞"},
        {"no main, none selected: from the first", list(-1, false), 'c', 1, "B"},
        {"offset 0", list(2), 'c', 0, "-"},
        {"empty list", {}, 'c', 1, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kind 'd' uses the digit mapping; any other kind uses the cycle offset.
        EXPECT_EQ(nameOf(c.kind == 'd' ? promptOptionForHotkey(c.options, c.value)
                                       : promptOptionForCycleOffset(c.options, c.value)),
                  c.want);
    }
}

TEST(PromptMaps, CustomKeysCompareLowerCasedAgainstTheStoredKey) {
    auto options = list(-1);
    options[1].customHotkey = "k";
    options[2].customHotkey = "K";
    EXPECT_EQ(nameOf(promptOptionForCustomHotkey(options, "K")), "A");
    EXPECT_EQ(nameOf(promptOptionForCustomHotkey(options, "k")), "A");
    options[1].customHotkey.reset();
    EXPECT_EQ(nameOf(promptOptionForCustomHotkey(options, "K")), "-"); // a stored upper-case key never matches
}

TEST(PromptMaps, ArrowPressesAccumulate) {
    using P = PendingPromptSelection;
    struct Case {
        std::optional<P> pending;
        int step;
        std::optional<P> want;
    };
    for (const auto& c :
         {Case{std::nullopt, -1, P::cycleOffsetOf(-1)}, Case{P::cycleOffsetOf(1), -1, std::nullopt},
          Case{P::hotkeyDigitOf(3), 1, P::cycleOffsetOf(1)}, Case{P::customHotkeyOf("k"), -1, P::cycleOffsetOf(-1)},
          Case{P::cycleOffsetOf(-2), -1, P::cycleOffsetOf(-3)}}) {
        // A step adds to a pending cycle offset, and a sum of 0 clears it; a pending digit or
        // custom key is replaced by the step alone.
        EXPECT_EQ(accumulatePromptCycleSelection(c.pending, c.step), c.want);
    }
}

TEST(PromptMaps, KeyCodesAndLabels) {
    struct Case {
        KeyCode code;
        std::optional<std::string> custom;
        std::optional<int> digit;
    };
    // Codes 29 and 82 both give digit 0 with no custom key, while 92 gives "9" like 25.
    for (const auto& c : {Case{0, "a", {}}, Case{40, "k", {}}, Case{46, "m", {}}, Case{18, "1", 1}, Case{25, "9", 9},
                          Case{29, {}, 0}, Case{82, {}, 0}, Case{92, "9", 9}, Case{10, {}, {}}, Case{36, {}, {}}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(promptCustomHotkey(c.code), c.custom);
        EXPECT_EQ(promptHotkeyDigit(c.code), c.digit);
    }
    // The label joins the hotkey's name, "+", and the digit, the custom key as stored, or "Left"
    // for a negative offset.
    const auto hotkey = RecordingHotkey::rightOption();
    EXPECT_EQ(promptHotkeyLabel(hotkey, PendingPromptSelection::hotkeyDigitOf(3)), "Right Alt+3");
    EXPECT_EQ(promptHotkeyLabel(hotkey, PendingPromptSelection::customHotkeyOf("K")), "Right Alt+K");
    EXPECT_EQ(promptHotkeyLabel(hotkey, PendingPromptSelection::cycleOffsetOf(-2)), "Right Alt+Left");
}

} // namespace
} // namespace quillora::test
