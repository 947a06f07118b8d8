#pragma once

#include "config/hotkeys.h"
#include "prompts/prompt_store.h"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// A prompt chosen while the recording hotkey is held, applied when the recording stops.
struct PendingPromptSelection {
    enum class Kind { hotkeyDigit, customHotkey, cycleOffset };
    Kind kind = Kind::hotkeyDigit;
    int digit = 0;         // hotkeyDigit
    std::string customKey; // customHotkey
    int cycleOffset = 0;   // cycleOffset

    static PendingPromptSelection hotkeyDigitOf(int value) { return {Kind::hotkeyDigit, value, {}, 0}; }
    static PendingPromptSelection customHotkeyOf(std::string key) { return {Kind::customHotkey, 0, std::move(key), 0}; }
    static PendingPromptSelection cycleOffsetOf(int value) { return {Kind::cycleOffset, 0, {}, value}; }
    bool operator==(const PendingPromptSelection&) const = default;
};

// Letters a-z and the digits 1-9 of both rows; nothing for every other key.
std::optional<std::string> promptCustomHotkey(KeyCode keyCode);
// The digits 0-9 of the top row and the keypad.
std::optional<int> promptHotkeyDigit(KeyCode keyCode);

// 0 is the main prompt; 1-9 the additional prompts in list order.
std::optional<PromptOption> promptOptionForHotkey(const std::vector<PromptOption>& options, int digit);
// The key is lower-cased; the stored key is compared as stored.
std::optional<PromptOption> promptOptionForCustomHotkey(const std::vector<PromptOption>& options,
                                                        const std::string& key);
// Steps from the selected prompt (else the main prompt, else the first), wrapping around the list.
std::optional<PromptOption> promptOptionForCycleOffset(const std::vector<PromptOption>& options, int offset);
// Arrow presses add up; a net zero leaves no choice.
std::optional<PendingPromptSelection>
accumulatePromptCycleSelection(const std::optional<PendingPromptSelection>& pending, int offset);

// "Right Option+3", "Right Option+k", "Right Option+Left".
std::string promptHotkeyLabel(const RecordingHotkey& hotkey, const PendingPromptSelection& selection);

// The option a pending choice resolves to over `options`.
std::optional<PromptOption> promptOptionFor(const std::vector<PromptOption>& options,
                                            const PendingPromptSelection& selection);

} // namespace quillora
