/*
 * Compile-time names shared by the prompt editor: the upper-case front-matter keys its controls
 * read and write, the sentinel items of the key pop-up, the mode-button captions and the fixed
 * hint and status texts. Each is an inline constexpr string_view over a literal, so every
 * translation unit that includes the header sees one object and the text lives for the whole
 * program.
 */
#pragma once

#include <string_view>

// The front-matter keys by which the editor's controls are registered, and the fixed texts its rules show.
namespace quillora::prompt_editor_keys {

// Every key here starts with QUILLORA_ except the inverse clipboard switch, so code that looks
// keys up by that prefix alone would miss that switch.
inline constexpr std::string_view kTimeout = "QUILLORA_API_REQUEST_TIMEOUT_SECONDS";
inline constexpr std::string_view kOutputPreview = "QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS";
inline constexpr std::string_view kTranscriptionModel = "QUILLORA_TRANSCRIPTION_MODEL";
inline constexpr std::string_view kTranscriptionLanguage = "QUILLORA_TRANSCRIPTION_LANGUAGE";
inline constexpr std::string_view kTranscriptionApiBase = "QUILLORA_TRANSCRIPTION_API_BASE";
// The realtime switch is followed by the settings that go with it: delay, languages, prompt,
// keywords, turn detection, the three VAD values and noise reduction.
inline constexpr std::string_view kRealtime = "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION";
inline constexpr std::string_view kRealtimeDelay = "QUILLORA_REALTIME_TRANSCRIPTION_DELAY";
inline constexpr std::string_view kRealtimeLanguages = "QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES";
inline constexpr std::string_view kRealtimePrompt = "QUILLORA_REALTIME_TRANSCRIPTION_PROMPT";
inline constexpr std::string_view kRealtimeKeywords = "QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS";
inline constexpr std::string_view kTurnDetection = "QUILLORA_REALTIME_TURN_DETECTION";
inline constexpr std::string_view kVadThreshold = "QUILLORA_REALTIME_VAD_THRESHOLD";
inline constexpr std::string_view kVadPrefixPadding = "QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS";
inline constexpr std::string_view kVadSilenceDuration = "QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS";
inline constexpr std::string_view kNoiseReduction = "QUILLORA_REALTIME_NOISE_REDUCTION";
// The API base stored under this key also selects the AI provider pop-up entry through
// promptEditorAiPromptProviderIndex: a blank base gives 0 and an unknown one gives custom.
inline constexpr std::string_view kAiModel = "QUILLORA_AIPROMPT_MODEL";
inline constexpr std::string_view kAiEffort = "QUILLORA_AIPROMPT_MODEL_EFFORT";
inline constexpr std::string_view kAiApiBase = "QUILLORA_AIPROMPT_API_BASE";
inline constexpr std::string_view kStreamingOutput = "QUILLORA_ENABLE_STREAMING_OUTPUT";
inline constexpr std::string_view kToolLoopLimit = "QUILLORA_TOOL_CALL_LOOP_LIMIT";
inline constexpr std::string_view kCustomHotkey = "QUILLORA_CUSTOM_HOTKEY";
inline constexpr std::string_view kAutoEnter = "QUILLORA_ENABLE_AUTO_ENTER";
inline constexpr std::string_view kDisableRating = "QUILLORA_DISABLE_RATING";
inline constexpr std::string_view kDisableRecordingTone = "QUILLORA_DISABLE_RECORDING_TONE";
// The inverse switch "停用剪貼簿當成上下文": ticked writes IncludeClipboard false.
inline constexpr std::string_view kIncludeClipboardInverse = "INCLUDECLIPBOARD";

// Key pop-up items that are not credentials.
inline constexpr std::string_view kKeyNone = "NONE";
// These four are values of the key pop-up, not key names, and are compared as plain text.
inline constexpr std::string_view kKeyEmpty = "EMPTY";
inline constexpr std::string_view kKeyAdd = "ADD";
inline constexpr std::string_view kKeyManage = "MANAGE";

inline constexpr std::string_view kModeButtonToDirect = "直接輸入金鑰";
inline constexpr std::string_view kModeButtonToManaged = "使用金鑰管理員";

// Only one of the two streaming hints is shown at a time; which one depends on whether AI
// correction is on, because streaming output is turned off while it is.
inline constexpr std::string_view kStreamingHintWithAi =
    "與 AI 校正衝突而自動停用。關閉 AI 校正後，可邊說邊直接輸出轉錄文字。";
inline constexpr std::string_view kStreamingHintWithoutAi = "啟用此選項會讓使用者說話時直接輸出轉錄後的文字。";
// Shown while the list of Apple locales is still loading; the text below replaces it when the list
// comes back empty.
inline constexpr std::string_view kAppleLocalesLoading = "正在載入 Apple 支援語系…";
inline constexpr std::string_view kAppleLocalesNone = "查無 Apple 支援語系";
inline constexpr std::string_view kUnknownLinesKeptStatus = "未顯示的前置設定行會在儲存時保留。";
inline constexpr std::string_view kImportedBeforeSaveStatus =
    "儲存前已匯入完整 USER.md 的前置設定；提示詞內容只保留正文。";
// This is a pattern with a bracketed part to fill in, not a working URL. Azure transcription has
// no default base in transcriptionProviderIndexToBase, so the field shows this instead.
inline constexpr std::string_view kAzureBasePlaceholder = "https://<your-resource>.cognitiveservices.azure.com/";

} // namespace quillora::prompt_editor_keys
