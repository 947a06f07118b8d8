/*
 * Builds the user-facing texts about hotkeys that need the Fn key: a display name for a chord, a
 * notice when a chord or key needs Fn, and a summary with one line per hotkey. Chords come from
 * InputOptions. The result-paste chord is stored as text and is parsed again on each use.
 */
#include "config/hotkey_fn_notice.h"

namespace quillora {
namespace {

constexpr const char* kRecordingRole = "錄音快捷鍵";
constexpr const char* kLongRole = "長時間錄音快捷鍵";
constexpr KeyCode kFnKeyCode = 63; // Fn (Globe) in the stored key model
constexpr const char* kResultPasteRole = "貼上結果快捷鍵";

// An empty setting and text that does not parse both give nullopt, so such a chord gets neither a
// notice nor a summary line.
std::optional<LongRecordingHotkey> resultPasteChord(const InputOptions& input) {
    if (input.resultPasteHotkey.empty())
        return std::nullopt;
    return parseLongRecordingHotkey(input.resultPasteHotkey);
}

std::string fnNotice(const std::string& role, const std::string& keys) {
    return role + "「" + keys +
           "」需要 Fn 鍵，但多數 PC 鍵盤不會把 Fn 鍵回報給桌面，因此這個組合在本機無法觸發。請改用不含 Fn 的組合。";
}

} // namespace

std::string chordDisplayName(const LongRecordingHotkey& chord) {
    // The keys as this keyboard labels them, in the stored chord's order: Command is Super, Option is Alt.
    std::string text;
    // Example: function set and keyCode 61 give "Fn+" followed by the display name of key 61,
    // "Right Alt".
    for (const auto& [held, name] :
         {std::pair{chord.function, "Fn"}, std::pair{chord.command, "Super"}, std::pair{chord.control, "Ctrl"},
          std::pair{chord.option, "Alt"}, std::pair{chord.shift, "Shift"}})
        if (held)
            text += std::string(name) + "+";
    return text + recordingHotkeyFromKeyCode(chord.keyCode).displayName();
}

std::optional<std::string> unreportedFnKeyNotice(const LongRecordingHotkey& chord, const std::string& role) {
    if (!chord.function)
        return std::nullopt;
    return fnNotice(role, chordDisplayName(chord));
}

std::optional<std::string> unreportedFnKeyNotice(const RecordingHotkey& hotkey) {
    // Only key code 63 itself triggers the notice.
    if (hotkey.keyCode() != kFnKeyCode)
        return std::nullopt;
    return fnNotice(kRecordingRole, "Fn");
}

std::vector<std::string> hotkeyAvailabilityNotices(const InputOptions& input) {
    std::vector<std::string> notices;
    // Covers the long-recording chord and the result-paste chord; the single recording hotkey is
    // not checked here.
    if (auto notice = unreportedFnKeyNotice(input.longRecordingHotkey, kLongRole))
        notices.push_back(std::move(*notice));
    if (const auto chord = resultPasteChord(input)) {
        if (auto notice = unreportedFnKeyNotice(*chord, kResultPasteRole))
            notices.push_back(std::move(*notice));
    }
    return notices;
}

std::string describeConfiguredHotkeys(const InputOptions& input) {
    std::string text;
    // Lines are joined by a newline, with none at the end; needsFn appends the cannot-use remark.
    const auto addLine = [&text](std::string_view role, const std::string& keys, bool needsFn) {
        if (!text.empty())
            text += '\n';
        text.append(role).append("：").append(keys);
        if (needsFn)
            text += "（需要 Fn 鍵，本機無法使用）";
    };
    // The recording hotkey line never carries the Fn remark here.
    addLine(kRecordingRole, input.recordingHotkey.displayName(), false);
    addLine(kLongRole, chordDisplayName(input.longRecordingHotkey), input.longRecordingHotkey.function);
    if (const auto chord = resultPasteChord(input))
        addLine(kResultPasteRole, chordDisplayName(*chord), chord->function);
    return text;
}

} // namespace quillora
