#pragma once

#include "config/app_config.h"
#include "preferences/model/setup_provider_preset.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The preferences form as its controls read, before any check.
struct PreferencesFormValues {
    std::optional<SetupProviderPreset> preset; // none without a selection
    std::string apiBase;
    std::string credentialName;
    TranscriptionEngine engine = TranscriptionEngine::remote;
    std::string transcriptionModel;
    std::string languageText;               // the combo's text as shown
    std::string appleTranscriptionLanguage; // the on-device engine's remembered locale
    std::string aiPromptModel;
    std::string timeoutText;
    std::string recordingHotkeyText;
    std::string longRecordingHotkeyText;
    std::string resultPasteHotkeyText;
    bool muteDefaultOutput = false;
    bool disableRecordingTone = false;
    bool disableRating = false;
    bool autoHideHUD = false;
    std::string defaultUserPrompt;
};

// What each hotkey field says when its text names no hotkey (0 recording, 1 long recording, 2 result paste).
std::string invalidHotkeyFieldMessage(int field);

// A stored hotkey as its field shows it, with this keyboard's key names ("Right Alt" for "RightOption",
// "Super+Shift+V" for "Cmd+Shift+V"); the field's text reads back as the same hotkey. A value that names no
// hotkey is shown as it is.
std::string hotkeyFieldText(int field, std::string_view storedValue);

// The result-paste hotkey's stored text, empty when unbound. Throws QuilloraError with the user's message for a
// text that is no hotkey, a bare key that may not stand alone, the recording hotkey's main key, the long-recording
// hotkey itself, or one of the user's paste chords (Super+V as the stored Cmd+V, and on this desktop Ctrl+V,
// Ctrl+Shift+V and Shift+Insert, so that a paste hotkey never swallows every paste).
std::string selectedResultPasteHotkey(std::string_view text, const RecordingHotkey& recording,
                                      const LongRecordingHotkey& longRecording);

// Checks the form in the fixed order and builds the whole configuration over the local settings `loadLocal`
// gives; `resolveSecret` finds the key of a credential name (empty when none). Throws QuilloraError with the
// first failure, or the loader's error.
AppConfig draftPreferencesConfig(const PreferencesFormValues& form, const std::function<AppConfig()>& loadLocal,
                                 const std::function<std::string(const std::string&)>& resolveSecret);

// Writes a draft to the user's settings file like AppConfig::write, keeping the keys that this program does not
// know (another version's sections and values) at every level of the file as it is now; a file that cannot be read
// as JSON is replaced. Throws what the write throws.
void writePreferencesSettings(const AppConfig& draft, const std::filesystem::path& file);

// The connection settings of a configuration as one text (no key values), so an unchanged or tested setup can be
// recognised.
std::string connectionTestSignature(const AppConfig& config);

} // namespace quillora
