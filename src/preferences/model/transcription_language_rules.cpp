/*
 * Holds the transcription language lists of three families (names for the metaAI service, two code
 * lists for the norvale models, and a short general list) and decides which family a base or
 * preset selects, with the preset checked before the base. A combo text flows through
 * rememberedRemoteLanguage, which turns the automatic title into empty, then through
 * normalizedRemoteTranscriptionLanguage, which maps it for the family and model. Each choices list
 * starts with the automatic title, so item 0 always stands for automatic detection.
 */
#include "preferences/model/transcription_language_rules.h"

#include "ai/clients/meta_asr_requests.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillora {
namespace {

// Shown in the combo as they are and passed on as names, not codes.
constexpr std::array<std::string_view, 25> kMetaNames{
    "Arabic",  "Bengali",  "Dutch",   "English", "French", "German",           "Hebrew",    "Hindi",  "Indonesian",
    "Italian", "Japanese", "Kannada", "Korean",  "Malay",  "Mandarin Chinese", "Marathi",   "Polish", "Portuguese",
    "Spanish", "Tagalog",  "Tamil",   "Telugu",  "Thai",   "Turkish",          "Vietnamese"};

// The batch model's list uses "tl" and "no", where the streaming list below uses "fil" and "nb";
// norvaleTranscriptionLanguageSelection converts between them.
constexpr std::array<std::string_view, 57> kWhisperCodes{
    "zh", "en", "ja", "ko", "fr", "de", "es", "it", "pt", "ru", "af", "ar", "az", "be", "bg", "bs", "ca", "cs", "cy",
    "da", "el", "et", "fa", "fi", "gl", "he", "hi", "hr", "hu", "hy", "id", "is", "kk", "kn", "lt", "lv", "mi", "mk",
    "mr", "ms", "ne", "nl", "no", "pl", "ro", "sk", "sl", "sr", "sv", "sw", "ta", "th", "tl", "tr", "uk", "ur", "vi"};

constexpr std::array<std::string_view, 57> kMAICodes{
    "zh", "en", "ja", "ko", "fr", "de",  "es", "it", "pt", "ru", "yue", "af", "ar", "az", "bg", "bn", "bs", "ca", "cs",
    "da", "el", "et", "fa", "fi", "fil", "gl", "gu", "he", "hi", "hu",  "hy", "id", "is", "kk", "kn", "lt", "lv", "mk",
    "ml", "mr", "ms", "nb", "ne", "nl",  "pl", "ro", "sk", "sl", "sv",  "sw", "ta", "te", "th", "tr", "uk", "ur", "vi"};

constexpr std::array<std::string_view, 10> kGeneralCodes{"zh", "en", "ja", "ko", "fr", "de", "es", "it", "pt", "ru"};

// Keys are lower-case and looked up exactly; several names share a code, e.g. "chinese",
// "mandarin" and "mandarin chinese" all give "zh".
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kGenericCodes{{
    {"arabic", "ar"},     {"bengali", "bn"}, {"dutch", "nl"},      {"english", "en"},    {"french", "fr"},
    {"german", "de"},     {"hebrew", "he"},  {"hindi", "hi"},      {"indonesian", "id"}, {"italian", "it"},
    {"japanese", "ja"},   {"kannada", "kn"}, {"korean", "ko"},     {"malay", "ms"},      {"mandarin chinese", "zh"},
    {"marathi", "mr"},    {"polish", "pl"},  {"portuguese", "pt"}, {"spanish", "es"},    {"bahasa indonesia", "id"},
    {"tagalog", "tl"},    {"tamil", "ta"},   {"telugu", "te"},     {"thai", "th"},       {"turkish", "tr"},
    {"vietnamese", "vi"}, {"chinese", "zh"}, {"mandarin", "zh"},   {"filipino", "tl"},   {"bahasa melayu", "ms"},
}};

// Copies the list behind the automatic title, e.g. kGeneralCodes gives eleven items, the first
// being the title.
template <std::size_t N> std::vector<std::string> withAutomatic(const std::array<std::string_view, N>& items) {
    std::vector<std::string> result{std::string(kAutomaticLanguageTitle)};
    result.insert(result.end(), items.begin(), items.end());
    return result;
}

template <std::size_t N> bool listed(const std::array<std::string_view, N>& items, std::string_view code) {
    return std::find(items.begin(), items.end(), code) != items.end();
}

} // namespace

std::span<const std::string_view> metaTranscriptionLanguageNames() {
    return kMetaNames;
}
std::span<const std::string_view> norvaleWhisperLanguageCodes() {
    return kWhisperCodes;
}
std::span<const std::string_view> norvaleMAILanguageCodes() {
    return kMAICodes;
}
std::span<const std::string_view> generalTranscriptionLanguageCodes() {
    return kGeneralCodes;
}

// Exact lookup, so callers trim and lower-case first; "Mandarin Chinese" itself finds nothing.
std::optional<std::string_view> metaDisplayLanguageGenericCode(std::string_view lowerCaseName) {
    for (const auto& [name, code] : kGenericCodes)
        if (name == lowerCaseName)
            return code;
    return std::nullopt;
}

// A chosen metaAI preset decides alone; without it the trimmed base must be the metaAI endpoint.
bool usesMetaTranscriptionLanguages(std::string_view apiBase, std::optional<SetupProviderPreset> preset) {
    return preset == SetupProviderPreset::metaAI || isMetaAIEndpoint(trimmed(apiBase));
}

bool usesNorvaleTranscriptionModels(std::string_view apiBase, std::optional<SetupProviderPreset> preset) {
    if (preset == SetupProviderPreset::norvale)
        return true;
    const std::string base = trimmed(apiBase);
    return isNorvaleAPIBase(base) || isNorvaleLearnEndpoint(base);
}

// The current model is trimmed and compared ignoring case, so "NORVALE-TRANSCRIBE" adds nothing,
// while "my-model" becomes a third item and an empty text adds none.
std::vector<std::string> norvaleTranscriptionModelPopupItems(std::string_view currentModel) {
    std::vector<std::string> items{std::string(kNorvaleBatchTranscriptionModel),
                                   std::string(kNorvaleStreamingTranscriptionModel)};
    const std::string current = trimmed(currentModel);
    if (!current.empty() && !equalsIgnoringCase(current, items[0]) && !equalsIgnoringCase(current, items[1]))
        items.push_back(current);
    return items;
}

// Takes the first non-empty piece after turning "_" into "-" and splitting on "-", lower-cased:
// "zh_TW" gives "zh", "-EN-us" gives "en".
std::string norvaleTranscriptionLanguageSelection(std::string_view model, std::string_view current) {
    std::string piece;
    for (const auto& part : split(replaceAll(trimmed(current), "_", "-"), '-')) {
        if (!part.empty()) {
            piece = toLowerUnicode(part);
            break;
        }
    }
    if (piece.empty() || piece == "auto")
        return {};
    // The streaming model takes "fil" and "nb" and rejects unlisted codes: "tl" becomes "fil",
    // "xx" becomes empty.
    if (isAzureMAIRealtimeModel(model)) {
        if (piece == "tl")
            piece = "fil";
        if (piece == "no")
            piece = "nb";
        return listed(kMAICodes, piece) ? piece : std::string();
    }
    // The batch model maps back ("nb" to "no") and returns the piece without checking it against
    // kWhisperCodes, so "xx" stays "xx".
    if (piece == "fil")
        piece = "tl";
    if (piece == "nb")
        piece = "no";
    return piece;
}

std::vector<std::string> remoteTranscriptionLanguageChoices(std::string_view apiBase,
                                                            std::optional<SetupProviderPreset> preset,
                                                            std::string_view model) {
    // The metaAI family is checked first, so a metaAI preset wins even over a norvale base.
    if (usesMetaTranscriptionLanguages(apiBase, preset))
        return withAutomatic(kMetaNames);
    if (usesNorvaleTranscriptionModels(apiBase, preset))
        return isAzureMAIRealtimeModel(model) ? withAutomatic(kMAICodes) : withAutomatic(kWhisperCodes);
    return withAutomatic(kGeneralCodes);
}

// Example: "Filipino" for a norvale streaming model becomes "tl" through kGenericCodes, then
// "fil"; for the general family "Mandarin Chinese" becomes "zh" and an unknown text is kept as
// typed.
std::string normalizedRemoteTranscriptionLanguage(std::string_view language, std::string_view apiBase,
                                                  std::optional<SetupProviderPreset> preset, std::string_view model) {
    const std::string text = rememberedRemoteLanguage(language);
    if (text.empty())
        return {};
    if (usesMetaTranscriptionLanguages(apiBase, preset))
        return metaLanguageBias(text).value_or(std::string());
    const auto code = metaDisplayLanguageGenericCode(toLowerUnicode(trimmed(text)));
    const std::string chosen = code ? std::string(*code) : text;
    if (usesNorvaleTranscriptionModels(apiBase, preset))
        return norvaleTranscriptionLanguageSelection(model, chosen);
    return chosen;
}

std::string rememberedRemoteLanguage(std::string_view comboText) {
    std::string text = trimmed(comboText);
    return text == kAutomaticLanguageTitle ? std::string() : text;
}

} // namespace quillora
