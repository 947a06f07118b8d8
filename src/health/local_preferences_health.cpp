/*
 * Health-checks the local settings file on two levels. First the raw JSON is scanned for unknown
 * top-level keys, deprecated fields, out-of-range numbers and unknown enum texts, using the file's
 * own key names. Then the loader's parsed AppConfig is checked for services that need an API key
 * but have none. A missing file is created from the template and counts as healthy, while a file
 * that cannot be read or parsed stops the check with one message. All findings are joined with "；"
 * into a single failed outcome.
 */
#include "health/local_preferences_health.h"

#include "config/chinese_output_conversion.h"
#include "config/input_mode.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_kind.h"
#include "credentials/endpoint_resolver.h"
#include "health/connection_test_error.h"
#include "health/joined_texts.h"
#include "util/atomic_file.h"
#include "util/double_text.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <system_error>
#include <vector>

namespace quillora {

namespace {

using nlohmann::json;

// Any other top-level key is reported as unknown or deprecated, so a new settings section also
// needs its key listed here with the array size raised.
constexpr std::array<std::string_view, 12> kKnownTopLevelKeys{
    "OpenAI",          "Transcription", "AiPrompt", "PromptContext", "OutputConversion", "Audio",
    "BackgroundAudio", "Update",        "Input",    "Rating",        "RecordingTone",    "OutputPreviewDisplayMs"};

// The object at a path of keys, each step an object with at least one member; none otherwise.
const json* sectionAt(const json& root, std::initializer_list<const char*> path) {
    const json* node = &root;
    for (const auto* key : path) {
        const auto it = node->find(key);
        // An empty object is treated like a missing one, so a section such as "OpenAI": {} yields
        // no findings for its fields.
        if (it == node->end() || !it->is_object() || it->empty())
            return nullptr;
        node = &*it;
    }
    return node;
}

const json* valueAt(const json& root, std::initializer_list<const char*> section, const char* key) {
    const auto* object = sectionAt(root, section);
    if (!object)
        return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// A JSON number with no fraction, as a double for the range test and its decimal text; none otherwise
// (true and false are not numbers here).
struct WholeNumber {
    double value;
    std::string text;
};
// Integers of either sign are accepted as they are. A float is accepted only when finite and
// whole, so 30.0 gives value 30 and text "30", while 30.5 gives none and escapes the range test.
std::optional<WholeNumber> wholeNumber(const json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        return WholeNumber{static_cast<double>(n), std::to_string(n)};
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        return WholeNumber{static_cast<double>(n), std::to_string(n)};
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d)
            return std::nullopt;
        char text[64];
        // %.0f prints the whole value with no fraction or exponent, so 1e3 becomes "1000".
        std::snprintf(text, sizeof text, "%.0f", d);
        return WholeNumber{d, text};
    }
    return std::nullopt;
}

std::optional<std::string> nonEmptyString(const json* value) {
    if (!value || !value->is_string())
        return std::nullopt;
    auto text = value->get<std::string>();
    if (text.empty())
        return std::nullopt;
    return text;
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
    for (const auto candidate : allowed) {
        if (value == candidate)
            return true;
    }
    return false;
}

void checkRawDocument(const json& root, std::vector<std::string>& messages) {
    for (const auto& [key, value] : root.items()) {
        if (std::find(kKnownTopLevelKeys.begin(), kKnownTopLevelKeys.end(), key) == kKnownTopLevelKeys.end())
            messages.push_back("發現未知或廢棄的全域 JSON 欄位：" + key);
    }

    struct Deprecated {
        const char* section;
        const char* field;
        const char* message;
    };
    for (const auto& [section, field, message] : {
             Deprecated{"OpenAI", "ApiKey", "OpenAI 區項包含廢棄的 ApiKey 欄位，應改用 CredentialName"},
             Deprecated{"Transcription", "ApiKey", "Transcription 區項包含廢棄的 ApiKey 欄位，應改用 CredentialName"},
             Deprecated{"AiPrompt", "ApiKey", "AiPrompt 區項包含廢棄的 ApiKey 欄位，應改用 CredentialName"},
             Deprecated{"PromptContext", "IncludeActiveAppName",
                        "PromptContext 包含廢棄的 IncludeActiveAppName 欄位，請使用 IncludeWindowContext"},
         }) {
        // Only presence is tested: a deprecated field is reported whatever its value, even null,
        // as long as its section is a non-empty object.
        if (valueAt(root, {section}, field))
            messages.emplace_back(message);
    }

    // The bounds are inclusive, so 5 and 300 pass while 4 and 301 are reported; a non-number or
    // fractional value is not checked here.
    if (const auto timeout = wholeNumber(valueAt(root, {"OpenAI"}, "RequestTimeoutSeconds"));
        timeout && (timeout->value < 5 || timeout->value > 300))
        messages.push_back("OpenAI.RequestTimeoutSeconds (" + timeout->text + ") 必須介於 5 與 300 秒");

    // These realtime enums are compared after lowercasing, so "Server_VAD" passes; the message
    // quotes the value as written.
    const auto checkLowerCased = [&](const char* key, std::initializer_list<std::string_view> allowed) {
        const auto value = nonEmptyString(valueAt(root, {"Transcription", "Realtime"}, key));
        if (value && !isOneOf(toLowerUnicode(*value), allowed))
            messages.push_back(std::string("Transcription.Realtime.") + key + " (" + *value + ") 值無效");
    };
    checkLowerCased("Delay", {"minimal", "low", "medium", "high", "xhigh"});
    checkLowerCased("TurnDetection", {"manual", "server_vad"});
    // The range and enum tests read the keys the settings file really uses (VadThreshold, Chinese).
    if (const auto* threshold = valueAt(root, {"Transcription", "Realtime"}, "VadThreshold");
        threshold && threshold->is_number()) {
        // Unlike the whole-number checks, any JSON number is read here, fractions included; with
        // the inclusive bounds 0.0 and 1.0, 0.5 passes and 1.5 is reported.
        const double value = threshold->get<double>();
        if (!(value >= 0.0 && value <= 1.0))
            messages.push_back("Transcription.Realtime.VadThreshold (" + shortestDoubleText(value) +
                               ") 必須介於 0.0 與 1.0");
    }
    checkLowerCased("NoiseReduction", {"none", "near_field", "far_field"});

    // Only values below 1 are reported and there is no upper bound, so 0 or -3 produce a finding.
    if (const auto limit = wholeNumber(valueAt(root, {"AiPrompt"}, "ToolCallLoopLimit")); limit && limit->value < 1)
        messages.push_back("AiPrompt.ToolCallLoopLimit (" + limit->text + ") 必須大於等於 1");

    // Unlike the realtime enums, these values are matched case-sensitively, so "traditional" is
    // reported.
    if (const auto value = nonEmptyString(valueAt(root, {"OutputConversion"}, "Chinese"));
        value && !isOneOf(*value, {"Traditional", "Simplified", "None"}))
        messages.push_back("OutputConversion.Chinese (" + *value + ") 值無效");
    if (const auto value = nonEmptyString(valueAt(root, {"Input"}, "Mode"));
        value && !isOneOf(*value, {"DuvozOdida", "DuvozOdida+Clipboard", "SimulatedKeyboard", "Clipboard"}))
        messages.push_back("Input.Mode (" + *value + ") 值無效");
}

void checkMissingKeys(const AppConfig& config, std::vector<std::string>& messages) {
    const auto missing = [](const EffectiveOpenAiSettings& settings) {
        // A key of only whitespace counts as missing; isApiKeyRequired decides whether the service
        // needs a key at all.
        return isApiKeyRequired(settings) && trimmed(settings.apiKey).empty();
    };
    // The OpenAI section is checked with its own base and key, and its provider kind is detected
    // from that base instead of being resolved.
    const EffectiveOpenAiSettings openAi{config.openAi.apiBase, config.openAi.apiKey, "",
                                         detectProviderKind(config.openAi.apiBase)};
    if (missing(openAi))
        messages.push_back("OpenAI 服務未設定有效的 API 金鑰或 Credential (" + config.openAi.credentialName + ")");
    const EndpointResolver resolver(config);
    // The transcription key is required only for the remote engine, while the AI correction key is
    // checked whether or not correction is enabled.
    if (config.transcription.engine == TranscriptionEngine::remote && missing(resolver.resolveTranscription()))
        messages.push_back("轉錄服務未設定有效的 API 金鑰或 Credential (" + config.transcription.credentialName + ")");
    if (missing(resolver.resolveAiPrompt()))
        messages.push_back("AI 校正服務未設定有效的 API 金鑰或 Credential (" + config.aiPrompt.credentialName + ")");
}

} // namespace

HealthCheckOutcome validateLocalPreferencesHealth(const QuilloraPaths& paths,
                                                  const LocalSettingsLoader& loadLocalSettings) {
    std::error_code existsError;
    // An error from exists is treated as a missing file and leads to template creation.
    if (!std::filesystem::exists(paths.localSettings, existsError)) {
        try {
            paths.ensureLocalSettingsTemplate();
        } catch (...) {
            return {false,
                    "找不到且無法建立 appsettings.Local.json：" + redactedErrorDescription(std::current_exception())};
        }
        // A freshly created template is reported as healthy without being read or checked.
        return {};
    }

    std::string bytes;
    try {
        bytes = readFile(paths.localSettings);
    } catch (...) {
        return {false, "無法讀取 appsettings.Local.json：" + redactedErrorDescription(std::current_exception())};
    }
    // Parsing without exceptions yields a discarded value on bad JSON; a valid document whose root
    // is not an object, such as an array, is also rejected.
    const auto root = json::parse(bytes, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return {false, "appsettings.Local.json JSON 格式非法或解析失敗"};

    std::vector<std::string> messages;
    checkRawDocument(root, messages);
    try {
        // The raw findings are kept when loading fails, and the load error is added to them as one
        // more finding.
        checkMissingKeys(loadLocalSettings(), messages);
    } catch (...) {
        messages.push_back("設定檔載入或驗證失敗：" + redactedErrorDescription(std::current_exception()));
    }
    if (messages.empty())
        return {};
    return {false, joinedTexts(messages, "；")};
}

} // namespace quillora
