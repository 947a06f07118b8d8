/*
 * Turns the preferences form into an AppConfig and writes it. draftPreferencesConfig checks
 * hotkeys, endpoint, models and timeout, throwing QuilloraError with the user's message at the
 * first failure. It then overlays the form onto the locally loaded config.
 * writePreferencesSettings encodes a config and merges back stored keys the encoder does not
 * write, under the settings file mutex. connectionTestSignature joins the endpoint, model and
 * tuning fields into one string.
 */
#include "preferences/model/preferences_draft.h"

#include "ai/ondevice/core/apple_foundation_endpoint.h"
#include "config/app_config_json.h"
#include "config/hotkey_fn_notice.h"
#include "config/hotkeys.h"
#include "config/settings_document.h"
#include "config/settings_environment.h"
#include "config/settings_file_lock.h"
#include "config/transcription_provider_rules.h"
#include "credentials/core/quillora_error.h"
#include "preferences/model/transcription_language_rules.h"
#include "util/text.h"

#include <charconv>

namespace quillora {

namespace {

constexpr const char* kInvalidRecordingHotkey =
    "錄音快捷鍵設定無效。\n\n請按「錄製」後按下想使用的單一按鍵，或輸入例如 Right Alt、Left Alt、"
    "F18、F19、Space、KeyCode:123。";
constexpr const char* kInvalidLongRecordingHotkey =
    "長錄音快捷鍵設定無效。\n\n請使用單鍵或組合鍵，例如 Q、Space、Right Alt、Fn+Right Alt、"
    "Ctrl+Shift+Space 或 F18。";
constexpr const char* kM1 = "貼上最後結果快捷鍵設定無效。\n\n請留空，或輸入例如 Ctrl+Alt+V、Ctrl+Shift+F12、F19。";
constexpr const char* kM2 = "貼上最後結果快捷鍵不能與錄音快捷鍵使用同一個主鍵。";
constexpr const char* kM3 = "貼上最後結果快捷鍵不能與長錄音快捷鍵相同。";
constexpr const char* kM4 = "貼上最後結果快捷鍵不能使用常見貼上快捷鍵，例如 Super+V、Super+Shift+V 或 Ctrl+V。";

constexpr KeyCode kVKey = 9;
constexpr KeyCode kHelpKey = 114; // where Insert is stored

// The shortest text that reads back to the same number, with at least one fractional digit.
std::string shortestDecimal(double value) {
    // With no format given, to_chars writes the shortest round-tripping text, and 64 bytes hold
    // any double. 3 becomes "3" and then "3.0", while "0.1", "1e+20", "inf" and "nan" get nothing
    // added.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string invalidHotkeyFieldMessage(int field) {
    // Any field other than 0 or 1 gets the result-paste message.
    return field == 0 ? kInvalidRecordingHotkey : field == 1 ? kInvalidLongRecordingHotkey : kM1;
}

// A stored value that parses is shown by its display name; one that does not is shown exactly as
// stored.
std::string hotkeyFieldText(int field, std::string_view storedValue) {
    if (field == 0) {
        if (const auto hotkey = parseRecordingHotkey(storedValue))
            return hotkey->displayName();
    } else if (const auto chord = parseLongRecordingHotkey(storedValue)) {
        return chordDisplayName(*chord);
    }
    return std::string(storedValue);
}

std::string selectedResultPasteHotkey(std::string_view text, const RecordingHotkey& recording,
                                      const LongRecordingHotkey& longRecording) {
    // Empty text means no result-paste hotkey, returned as an empty string.
    const std::string value = trimmed(text);
    if (value.empty())
        return {};
    const auto parsed = parseLongRecordingHotkey(value);
    if (!parsed)
        throw QuilloraError(kM1);
    const bool anyModifier = parsed->command || parsed->control || parsed->option || parsed->shift || parsed->function;
    // Without any modifier, only keys that isAllowedBareResultPasteHotkey accepts may stand alone.
    if (!anyModifier && !isAllowedBareResultPasteHotkey(parsed->keyCode))
        throw QuilloraError(kM1);
    // Only the main key is compared with the recording hotkey, so added modifiers do not help.
    // Against the long-recording hotkey, the whole chord must differ.
    if (parsed->keyCode == recording.keyCode())
        throw QuilloraError(kM2);
    if (*parsed == longRecording)
        throw QuilloraError(kM3);
    // Command+V with or without Shift is refused, since shift and function are not tested here.
    if (parsed->command && !parsed->control && !parsed->option && parsed->keyCode == kVKey)
        throw QuilloraError(kM4);
    // This desktop's own paste chords: Ctrl+V and Ctrl+Shift+V, and Shift+Insert.
    if (parsed->control && !parsed->command && !parsed->option && parsed->keyCode == kVKey)
        throw QuilloraError(kM4);
    if (parsed->shift && !parsed->command && !parsed->control && !parsed->option && parsed->keyCode == kHelpKey)
        throw QuilloraError(kM4);
    return parsed->rawValue;
}

AppConfig draftPreferencesConfig(const PreferencesFormValues& form, const std::function<AppConfig()>& loadLocal,
                                 const std::function<std::string(const std::string&)>& resolveSecret) {
    // The on-device preset replaces the endpoint, credential, engine, transcription model and AI
    // prompt model with fixed values, whatever the form holds.
    const bool onDevice = form.preset == SetupProviderPreset::appleFoundation;
    const std::string apiBase = onDevice ? "apple-foundation://on-device" : trimmed(form.apiBase);
    const std::string credentialName = onDevice ? std::string() : trimmed(form.credentialName);
    const TranscriptionEngine engine = onDevice ? TranscriptionEngine::appleSpeechAnalyzer : form.engine;
    const std::string transcriptionModel = onDevice ? std::string() : trimmed(form.transcriptionModel);
    std::string language;
    // For the Apple engine, an empty language field falls back to the chosen Apple locale. Remote
    // languages are normalized against the endpoint, preset and model.
    if (engine == TranscriptionEngine::appleSpeechAnalyzer) {
        language = trimmed(form.languageText);
        if (language.empty())
            language = trimmed(form.appleTranscriptionLanguage);
    } else {
        language = normalizedRemoteTranscriptionLanguage(form.languageText, apiBase, form.preset, transcriptionModel);
    }
    const std::string aiPromptModel = onDevice ? "apple-foundation" : trimmed(form.aiPromptModel);

    const auto recording = parseRecordingHotkey(trimmed(form.recordingHotkeyText));
    if (!recording)
        throw QuilloraError(kInvalidRecordingHotkey);
    const auto longRecording = parseLongRecordingHotkey(trimmed(form.longRecordingHotkeyText));
    if (!longRecording)
        throw QuilloraError(kInvalidLongRecordingHotkey);
    // A bare long-recording key equal to the recording key is refused; any modifier, Fn included,
    // lets the two share the key.
    if (!longRecording->command && !longRecording->control && !longRecording->option && !longRecording->shift &&
        !longRecording->function && longRecording->keyCode == recording->keyCode())
        throw QuilloraError("長錄音快捷鍵不能與錄音快捷鍵完全相同；加入額外修飾鍵後可以共存。");
    const std::string resultPaste = selectedResultPasteHotkey(form.resultPasteHotkeyText, *recording, *longRecording);
    if (apiBase.empty())
        throw QuilloraError("API 基底網址不可空白。");
    if (engine == TranscriptionEngine::remote && transcriptionModel.empty())
        throw QuilloraError("轉錄模型不可空白。");
    if (aiPromptModel.empty())
        throw QuilloraError("AI 提示模型不可空白。");
    // The message of any std::exception from parsing is shown under a fixed first paragraph.
    std::int64_t timeout = 0;
    try {
        timeout = parseAPIRequestTimeoutSeconds(trimmed(form.timeoutText));
    } catch (const std::exception& error) {
        throw QuilloraError(std::string("LLM API 逾時 (秒) 設定無效。\n\n") + error.what());
    }
    // The local config is loaded only after every check has passed, so a refused form never calls
    // loadLocal or resolveSecret.
    AppConfig config = loadLocal();

    // Holds the stored values before the overlay, for the model-effort and preview-time rules
    // below.
    const AppConfig loaded = config;
    config.openAi.apiBase = apiBase;
    config.openAi.credentialName = credentialName;
    // A secret is resolved only for a remote preset that names a credential.
    config.openAi.apiKey = onDevice || credentialName.empty() ? std::string() : resolveSecret(credentialName);
    config.openAi.requestTimeoutSeconds = timeout;
    config.transcription.engine = engine;
    // The transcription and AI prompt endpoint, credential and key are cleared, leaving the openAi
    // ones as the only stored set.
    config.transcription.apiBase.clear();
    config.transcription.credentialName.clear();
    config.transcription.apiKey.clear();
    config.transcription.model = transcriptionModel;
    config.transcription.language = language;
    // Realtime is on only for the remote engine, when the provider supports realtime for this
    // model and the model requires it.
    config.transcription.realtime.enabled = engine == TranscriptionEngine::remote &&
                                            promptEditorSupportsRealtimeTranscription(
                                                promptEditorTranscriptionProviderIndex(apiBase), transcriptionModel) &&
                                            transcriptionModelRequiresRealtime(transcriptionModel);
    config.aiPrompt.apiBase.clear();
    config.aiPrompt.credentialName.clear();
    config.aiPrompt.apiKey.clear();
    config.aiPrompt.model = aiPromptModel;
    // Choosing a different AI prompt model, ignoring case, clears the stored model effort.
    if (!equalsIgnoringCase(aiPromptModel, trimmed(loaded.aiPrompt.model)))
        config.aiPrompt.modelEffort.clear();
    config.input.recordingHotkey = *recording;
    config.input.longRecordingHotkey = *longRecording;
    config.input.resultPasteHotkey = resultPaste;
    config.input.defaultUserPrompt = trimmed(form.defaultUserPrompt);
    config.backgroundAudio.muteDefaultOutputDuringRecording = form.muteDefaultOutput;
    config.recordingTone.disabled = form.disableRecordingTone;
    config.rating.disabled = form.disableRating;
    // With the box off, a stored preview time stays; 3000 only when the box was on (stored 0) and went off.
    if (form.autoHideHUD)
        config.outputPreviewDisplayMs = 0;
    else if (loaded.outputPreviewDisplayMs == 0)
        config.outputPreviewDisplayMs = 3000;
    return config;
}

namespace {

// `written` with every key of `kept` that it lacks, object by object. "ApiKey" is known (and never written), and so
// is the legacy "IncludeActiveAppName": neither comes back.
void keepUnknownKeys(nlohmann::json& written, const nlohmann::json& kept) {
    // Only objects merge; an array or scalar in `written` replaces the stored one whole. Example:
    // written {A:{B:1}} and kept {A:{B:2,C:3},D:4} give {A:{B:1,C:3},D:4}. The two excluded keys
    // are dropped at any depth.
    if (!written.is_object() || !kept.is_object())
        return;
    for (const auto& [key, value] : kept.items()) {
        const auto found = written.find(key);
        if (found == written.end()) {
            if (key != "ApiKey" && key != "IncludeActiveAppName")
                written[key] = value;
        } else {
            keepUnknownKeys(*found, value);
        }
    }
}

} // namespace

void writePreferencesSettings(const AppConfig& draft, const std::filesystem::path& file) {
    // The lock spans the read, the merge and the write, so other holders of this mutex cannot
    // interleave with them.
    std::lock_guard lock(settingsFileMutex());
    nlohmann::json document = encodeAppConfig(draft);
    try {
        // When readSettingsDocument gives nothing, the encoded draft is written alone.
        if (const auto current = readSettingsDocument(file))
            keepUnknownKeys(document, *current);
    } catch (const std::exception&) {
        // Unreadable now: the draft replaces it, as a whole-file save always did.
    }
    writeSettingsDocument(file, document);
}

std::string connectionTestSignature(const AppConfig& config) {
    // A 0x1F control character separates the fields, so neighbours cannot run together: "ab"+"c"
    // and "a"+"bc" give different strings.
    const std::string separator = "\x1f";
    return config.openAi.apiBase + separator + config.openAi.credentialName + separator +
           std::to_string(config.openAi.requestTimeoutSeconds) + separator +
           std::string(rawValue(config.transcription.engine)) + separator + config.transcription.model + separator +
           config.transcription.language + separator + config.aiPrompt.model + separator + config.aiPrompt.modelEffort +
           separator + shortestDecimal(config.aiPrompt.temperature) + separator +
           std::to_string(config.aiPrompt.toolCallLoopLimit);
}

} // namespace quillora
