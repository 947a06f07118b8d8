/*
 * Maps raw key codes to prompt-hotkey digits and letters, and resolves a PendingPromptSelection
 * against the current list of prompt options. Digit choices count the main prompt as 0 and the
 * remaining prompts as 1-9 in list order. Custom keys match a stored key after lower-casing the
 * pressed one. Cycle offsets step from the selected option and wrap around.
 * accumulatePromptCycleSelection folds successive arrow offsets into one pending choice, and
 * promptOptionFor dispatches on the choice's kind to the matching resolver.
 */
#include "app/hotkeys/prompt_hotkeys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillora {
namespace {

// Pairs of key code and letter, searched linearly by promptCustomHotkey. Each code appears once,
// so the order does not matter.
constexpr std::array<std::pair<KeyCode, char>, 26> kLetterKeys{{
    {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},  {8, 'c'},
    {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {31, 'o'},
    {32, 'u'}, {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'},
}};
// Index is the digit.
constexpr std::array<KeyCode, 10> kTopRowDigits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
// Laid out the same way as the top row, with the index being the digit.
constexpr std::array<KeyCode, 10> kKeypadDigits{82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

} // namespace

std::optional<int> promptHotkeyDigit(KeyCode keyCode) {
    for (int digit = 0; digit < 10; ++digit) {
        // Both rows are tested for every digit, so either row yields the same digit. A code found
        // in neither gives nothing.
        if (kTopRowDigits[digit] == keyCode || kKeypadDigits[digit] == keyCode)
            return digit;
    }
    return std::nullopt;
}

std::optional<std::string> promptCustomHotkey(KeyCode keyCode) {
    // Letters are tried first. Digit 0 is excluded afterwards, so only "1" to "9" can become
    // custom keys from the digit rows.
    for (const auto& [code, letter] : kLetterKeys) {
        if (code == keyCode)
            return std::string(1, letter);
    }
    if (const auto digit = promptHotkeyDigit(keyCode); digit && *digit != 0)
        return std::to_string(*digit);
    return std::nullopt;
}

std::optional<PromptOption> promptOptionForHotkey(const std::vector<PromptOption>& options, int digit) {
    // 0 picks the first option flagged as default, wherever it sits in the list.
    if (digit == 0) {
        const auto found = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.isDefault; });
        if (found == options.end())
            return std::nullopt;
        return *found;
    }
    if (digit < 0 || digit > 9)
        return std::nullopt;
    // Only options that are not the default are counted. With [A (default), B, C], digit 2 gives
    // C, and digit 3 gives nothing.
    int seen = 0;
    for (const auto& option : options) {
        if (option.isDefault)
            continue;
        if (++seen == digit)
            return option;
    }
    return std::nullopt;
}

std::optional<PromptOption> promptOptionForCustomHotkey(const std::vector<PromptOption>& options,
                                                        const std::string& key) {
    // Only ASCII A-Z are lowered, and other bytes pass through unchanged. The stored key is not
    // lowered, so a stored "K" never matches.
    std::string lowered = key;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    for (const auto& option : options) {
        // When two options share a key, the first in list order wins.
        if (option.customHotkey && *option.customHotkey == lowered)
            return option;
    }
    return std::nullopt;
}

std::optional<PromptOption> promptOptionForCycleOffset(const std::vector<PromptOption>& options, int offset) {
    // An offset of zero is no move, and it yields nothing rather than the current option.
    if (offset == 0 || options.empty())
        return std::nullopt;
    const auto count = static_cast<long long>(options.size());
    auto base = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.selected; });
    if (base == options.end()) {
        base = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.isDefault; });
    }
    // The base is the selected option, else the default one, else index 0.
    const long long start = base == options.end() ? 0 : base - options.begin();
    // The double modulo keeps negative steps in range. For example, count 4, start 1 and offset -3
    // give (-2 % 4) = -2, then +4 = 2, then % 4 = 2.
    const long long index = ((start + offset) % count + count) % count;
    return options[static_cast<std::size_t>(index)];
}

std::optional<PendingPromptSelection>
accumulatePromptCycleSelection(const std::optional<PendingPromptSelection>& pending, int offset) {
    int total = offset;
    // An offset adds only to an earlier cycle choice. A pending digit or custom key is replaced by
    // the new offset.
    if (pending && pending->kind == PendingPromptSelection::Kind::cycleOffset)
        total += pending->cycleOffset;
    // Presses that cancel out, such as Left then Right, clear the pending choice.
    if (total == 0)
        return std::nullopt;
    return PendingPromptSelection::cycleOffsetOf(total);
}

std::string promptHotkeyLabel(const RecordingHotkey& hotkey, const PendingPromptSelection& selection) {
    std::string label = hotkey.displayName() + "+";
    switch (selection.kind) {
    case PendingPromptSelection::Kind::hotkeyDigit:
        return label + std::to_string(selection.digit);
    case PendingPromptSelection::Kind::customHotkey:
        return label + selection.customKey;
    case PendingPromptSelection::Kind::cycleOffset:
        // Only the sign is shown, so offsets -1 and -3 both label as "Left".
        return label + (selection.cycleOffset < 0 ? "Left" : "Right");
    }
    // Reached only for a value outside the enum's three kinds.
    return label;
}

std::optional<PromptOption> promptOptionFor(const std::vector<PromptOption>& options,
                                            const PendingPromptSelection& selection) {
    switch (selection.kind) {
    case PendingPromptSelection::Kind::hotkeyDigit:
        return promptOptionForHotkey(options, selection.digit);
    case PendingPromptSelection::Kind::customHotkey:
        return promptOptionForCustomHotkey(options, selection.customKey);
    case PendingPromptSelection::Kind::cycleOffset:
        return promptOptionForCycleOffset(options, selection.cycleOffset);
    }
    return std::nullopt;
}

} // namespace quillora
