/*
 * Maps a normalised front-matter key to the setting field or tool switch it sets, and to an
 * identity used to spot duplicate lines. Setting keys live in a table of up to four names per
 * field, turned once into a lookup map that frontMatterFieldForKey queries. Tool keys use a
 * separate ten-entry table and match with or without their "QUILLORA_" prefix. Which fields accept
 * an empty value follows from the enum's order alone, and only a fixed list of bare aliases folds
 * onto canonical names for duplicate checks.
 */
#include "prompts/front_matter_keys.h"

#include <array>
#include <map>

namespace quillora {

namespace {

struct FieldKeys {
    FrontMatterField field;
    std::array<std::string_view, 4> names; // canonical first; unused slots empty
};

// Each names array has room for four entries, so a fifth alias would fail to compile. Entries
// follow the enum order, but lookups do not depend on it.
constexpr FieldKeys kFieldKeys[] = {
    {FrontMatterField::enableRealtimeTranscription,
     {"QUILLORA_ENABLE_REALTIME_TRANSCRIPTION", "ENABLE_REALTIME_TRANSCRIPTION"}},
    {FrontMatterField::realtimeTranscriptionLanguages, {"QUILLORA_REALTIME_TRANSCRIPTION_LANGUAGES"}},
    {FrontMatterField::realtimeTranscriptionKeywords, {"QUILLORA_REALTIME_TRANSCRIPTION_KEYWORDS"}},
    {FrontMatterField::realtimeTranscriptionPrompt, {"QUILLORA_REALTIME_TRANSCRIPTION_PROMPT"}},
    {FrontMatterField::enableAutoEnter, {"QUILLORA_ENABLE_AUTO_ENTER", "ENABLE_AUTO_ENTER"}},
    {FrontMatterField::disableRating, {"QUILLORA_DISABLE_RATING", "DISABLE_RATING"}},
    {FrontMatterField::disableRecordingTone, {"QUILLORA_DISABLE_RECORDING_TONE", "DISABLE_RECORDING_TONE"}},
    {FrontMatterField::includeClipboard, {"INCLUDECLIPBOARD", "QUILLORA_INCLUDE_CLIPBOARD"}},
    {FrontMatterField::enableToolFinalOutput, {"QUILLORA_ENABLE_TOOL_FINAL_OUTPUT", "ENABLE_TOOL_FINAL_OUTPUT"}},
    {FrontMatterField::enableStructuredOutput, {"QUILLORA_ENABLE_STRUCTURED_OUTPUT", "ENABLE_STRUCTURED_OUTPUT"}},
    {FrontMatterField::enableAiCorrection, {"QUILLORA_ENABLE_AI_CORRECTION", "ENABLE_AI_CORRECTION"}},
    {FrontMatterField::enableStreamingOutput, {"QUILLORA_ENABLE_STREAMING_OUTPUT", "ENABLE_STREAMING_OUTPUT"}},
    {FrontMatterField::customHotkey, {"QUILLORA_CUSTOM_HOTKEY"}},
    {FrontMatterField::openaiApiBase, {"QUILLORA_OPENAI_API_BASE", "OPENAI_API_BASE", "OPEN_AI_API_BASE", "API_BASE"}},
    {FrontMatterField::openaiApiKeyEnv,
     {"QUILLORA_OPENAI_API_KEY_ENV", "OPENAI_API_KEY_ENV", "OPEN_AI_API_KEY_ENV", "API_KEY_ENV"}},
    {FrontMatterField::apiRequestTimeoutSeconds,
     {"QUILLORA_API_REQUEST_TIMEOUT_SECONDS", "API_REQUEST_TIMEOUT_SECONDS"}},
    {FrontMatterField::transcriptionEngine, {"QUILLORA_TRANSCRIPTION_ENGINE", "TRANSCRIPTION_ENGINE"}},
    {FrontMatterField::transcriptionApiBase, {"QUILLORA_TRANSCRIPTION_API_BASE", "TRANSCRIPTION_API_BASE"}},
    {FrontMatterField::transcriptionApiKeyEnv, {"QUILLORA_TRANSCRIPTION_API_KEY_ENV", "TRANSCRIPTION_API_KEY_ENV"}},
    {FrontMatterField::transcriptionModel, {"QUILLORA_TRANSCRIPTION_MODEL", "TRANSCRIPTION_MODEL"}},
    {FrontMatterField::transcriptionLanguage, {"QUILLORA_TRANSCRIPTION_LANGUAGE", "TRANSCRIPTION_LANGUAGE"}},
    {FrontMatterField::realtimeTranscriptionDelay, {"QUILLORA_REALTIME_TRANSCRIPTION_DELAY"}},
    {FrontMatterField::realtimeTurnDetection, {"QUILLORA_REALTIME_TURN_DETECTION"}},
    {FrontMatterField::realtimeVADThreshold, {"QUILLORA_REALTIME_VAD_THRESHOLD"}},
    {FrontMatterField::realtimeVADPrefixPaddingMs, {"QUILLORA_REALTIME_VAD_PREFIX_PADDING_MS"}},
    {FrontMatterField::realtimeVADSilenceDurationMs, {"QUILLORA_REALTIME_VAD_SILENCE_DURATION_MS"}},
    {FrontMatterField::realtimeNoiseReduction, {"QUILLORA_REALTIME_NOISE_REDUCTION"}},
    {FrontMatterField::aiPromptApiBase, {"QUILLORA_AIPROMPT_API_BASE", "AIPROMPT_API_BASE", "AI_PROMPT_API_BASE"}},
    {FrontMatterField::aiPromptApiKeyEnv,
     {"QUILLORA_AIPROMPT_API_KEY_ENV", "AIPROMPT_API_KEY_ENV", "AI_PROMPT_API_KEY_ENV"}},
    {FrontMatterField::aiPromptModel, {"QUILLORA_AIPROMPT_MODEL", "AIPROMPT_MODEL", "AI_PROMPT_MODEL"}},
    {FrontMatterField::aiPromptModelEffort,
     {"QUILLORA_AIPROMPT_MODEL_EFFORT", "AIPROMPT_MODEL_EFFORT", "AI_PROMPT_MODEL_EFFORT"}},
    {FrontMatterField::toolCallLoopLimit,
     {"QUILLORA_TOOL_CALL_LOOP_LIMIT", "TOOL_CALL_LOOP_LIMIT", "QUILLORA_AIPROMPT_TOOL_CALL_LOOP_LIMIT",
      "AIPROMPT_TOOL_CALL_LOOP_LIMIT"}},
    {FrontMatterField::outputChineseConversion,
     {"QUILLORA_OUTPUT_CHINESE_CONVERSION", "OUTPUT_CHINESE_CONVERSION"}},
    {FrontMatterField::inputMode, {"QUILLORA_INPUT_MODE", "INPUT_MODE", "INPUT.MODE"}},
    {FrontMatterField::outputPreviewDisplayMs,
     {"QUILLORA_OUTPUT_PREVIEW_DISPLAY_MS", "OUTPUT_PREVIEW_DISPLAY_MS"}},
};

// The function-local static is built once, on first call, by the immediately invoked lambda, and
// C++11 makes that first initialisation thread-safe. The map stores views into the literals above,
// so it owns no strings.
const std::map<std::string_view, FrontMatterField>& fieldsByKey() {
    static const auto table = [] {
        std::map<std::string_view, FrontMatterField> map;
        for (const auto& entry : kFieldKeys) {
            for (auto name : entry.names) {
                // Unused slots are empty views, and skipping them keeps "" from mapping to a
                // field. emplace leaves an existing key alone, so a name listed under two fields
                // would resolve to the earlier one.
                if (!name.empty()) map.emplace(name, entry.field);
            }
        }
        return map;
    }();
    return table;
}

} // namespace

// The header fixes the size at ten; a missing or extra entry changes that count and breaks the
// declared array.
const ToolFrontMatterKey kToolFrontMatterKeys[10] = {
    {"QUILLORA_ENABLE_GOOGLE_SEARCH", &EnabledTools::googleSearch},
    {"QUILLORA_ENABLE_ASK_CHATGPT", &EnabledTools::askChatGPT},
    {"QUILLORA_ENABLE_ASK_GEMINI", &EnabledTools::askGemini},
    {"QUILLORA_ENABLE_FIND_YOUTUBE", &EnabledTools::findYouTube},
    {"QUILLORA_ENABLE_OPEN_APP", &EnabledTools::openApplication},
    {"QUILLORA_ENABLE_OPEN_URL", &EnabledTools::openURL},
    {"QUILLORA_ENABLE_RUN_SHELL", &EnabledTools::runShell},
    {"QUILLORA_ENABLE_SEND_KEYS", &EnabledTools::sendKeys},
    {"QUILLORA_ENABLE_SMART_PASTE", &EnabledTools::duvozOdida},
    {"QUILLORA_ENABLE_READ", &EnabledTools::readFile},
};

bool acceptsEmptyFrontMatterValue(FrontMatterField field) {
    // Compares enum positions: customHotkey is index 12, so indices 0 to 12 return true. For
    // example, enableAutoEnter (4) gives true and openaiApiBase (13) gives false. A field inserted
    // before customHotkey would start accepting empty values.
    return static_cast<int>(field) <= static_cast<int>(FrontMatterField::customHotkey);
}

std::optional<FrontMatterField> frontMatterFieldForKey(std::string_view normalizedKey) {
    const auto& table = fieldsByKey();
    // The match is exact and byte for byte, so a key not yet upper-cased, such as "api_base",
    // finds nothing.
    if (const auto it = table.find(normalizedKey); it != table.end()) return it->second;
    return std::nullopt;
}

std::optional<ToolSwitch> toolSwitchForKey(std::string_view normalizedKey) {
    constexpr std::string_view prefix = "QUILLORA_";
    // prefix.size() is 9, and every table key begins with "QUILLORA_". For example,
    // "ENABLE_OPEN_APP" equals "QUILLORA_ENABLE_OPEN_APP".substr(9), so both forms give the same
    // switch. An empty key never matches.
    for (const auto& tool : kToolFrontMatterKeys) {
        if (normalizedKey == tool.key || normalizedKey == tool.key.substr(prefix.size())) return tool.toolSwitch;
    }
    return std::nullopt;
}

bool isPromptEditorKnownFrontMatterKey(std::string_view normalizedKey) {
    // A key is known if either table accepts it. Tool keys and field keys share no names, so the
    // order of the two checks does not change the result.
    return frontMatterFieldForKey(normalizedKey).has_value() || toolSwitchForKey(normalizedKey).has_value();
}

std::string promptRepairKeyIdentity(std::string_view key) {
    // Thirteen bare aliases fold onto canonical names. For example, both "API_BASE" and
    // "OPEN_AI_API_BASE" become "QUILLORA_OPENAI_API_BASE", so lines using them count as
    // duplicates. Any key not listed, canonical or not, is its own identity.
    static const std::map<std::string_view, std::string_view> identities{
        {"ENABLE_REALTIME_TRANSCRIPTION", "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION"},
        {"ENABLE_AI_CORRECTION", "QUILLORA_ENABLE_AI_CORRECTION"},
        {"ENABLE_STREAMING_OUTPUT", "QUILLORA_ENABLE_STREAMING_OUTPUT"},
        {"TRANSCRIPTION_MODEL", "QUILLORA_TRANSCRIPTION_MODEL"},
        {"TRANSCRIPTION_ENGINE", "QUILLORA_TRANSCRIPTION_ENGINE"},
        {"TRANSCRIPTION_API_BASE", "QUILLORA_TRANSCRIPTION_API_BASE"},
        {"AIPROMPT_API_BASE", "QUILLORA_AIPROMPT_API_BASE"},
        {"AI_PROMPT_API_BASE", "QUILLORA_AIPROMPT_API_BASE"},
        {"OPENAI_API_BASE", "QUILLORA_OPENAI_API_BASE"},
        {"OPEN_AI_API_BASE", "QUILLORA_OPENAI_API_BASE"},
        {"API_BASE", "QUILLORA_OPENAI_API_BASE"},
        {"ENABLE_AUTO_ENTER", "QUILLORA_ENABLE_AUTO_ENTER"},
        {"DISABLE_RATING", "QUILLORA_DISABLE_RATING"},
    };
    // Returns an owning copy of the canonical name, so the result does not depend on the lifetime
    // of the caller's view.
    if (const auto it = identities.find(key); it != identities.end()) return std::string(it->second);
    // Unlisted keys come back unchanged, copied for the same reason.
    return std::string(key);
}

} // namespace quillora
