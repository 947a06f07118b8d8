#pragma once

#include "config/app_config.h"
#include "config/hotkeys.h"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Most PC keyboards never report Fn to the desktop, so a chord that needs it cannot fire here. These are the
// words Quillora uses wherever it names such a chord to the user (settings, health check, onboarding, stand-ins).

// A chord as the keys of this keyboard are labelled: "Fn+Right Alt", "Super+Shift+V".
std::string chordDisplayName(const LongRecordingHotkey& chord);

// "長時間錄音快捷鍵「Fn+Right Alt」需要 Fn 鍵…" for a chord that needs Fn; none otherwise. `role` names the
// chord ("長時間錄音快捷鍵", "貼上結果快捷鍵").
std::optional<std::string> unreportedFnKeyNotice(const LongRecordingHotkey& chord, const std::string& role);

// The same words for a recording hotkey that is the Fn (Globe) key itself ("KeyCode:63"): "錄音快捷鍵「Fn」需要 Fn
// 鍵…"; none for any other key.
std::optional<std::string> unreportedFnKeyNotice(const RecordingHotkey& hotkey);

// The notices for the configured hotkeys, in settings order; empty when every one can fire.
std::vector<std::string> hotkeyAvailabilityNotices(const InputOptions& input);

// The configured hotkeys as the user reads them, one per line, each chord that cannot fire said so.
std::string describeConfiguredHotkeys(const InputOptions& input);

} // namespace quillora
