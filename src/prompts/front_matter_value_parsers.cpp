/*
 * Turns single front-matter value strings into typed settings: booleans, JSON string arrays,
 * prompt text, enum words, integers, thresholds, the engine, the hotkey, the Chinese conversion
 * and the input mode. Each reader stands alone and keeps no state. Most trim the value and fold
 * letter case before matching words. Rejections throw QuilloraError, and JSON failures come out as
 * DecodingError through decodeJson, so callers can tell a malformed JSON value apart from a
 * rejected one.
 */
#include "prompts/front_matter_value_parsers.h"

#include "config/decoding_error.h"
#include "credentials/core/quillora_error.h"
#include "prompts/front_matter_lines.h"
#include "util/double_text.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace quillora {

namespace {

// Trims, then lower-cases with Unicode rules, so "  TRUE " matches "true".
std::string loweredTrimmed(std::string_view value) { return toLowerUnicode(trimmed(value)); }

// Catches nlohmann's common exception base, so parse and type failures alike become DecodingError
// carrying the library's message.
nlohmann::json decodeJson(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(error.what());
    }
}

std::string jsonTypeName(const nlohmann::json& value) { return value.type_name(); }

} // namespace

bool parseFrontMatterBool(std::string_view key, std::string_view value) {
    if (auto result = tolerantFrontMatterBool(value)) return *result;
    throw QuilloraError("User prompt front matter boolean value is invalid for " + std::string(key));
}

std::optional<bool> tolerantFrontMatterBool(std::string_view value) {
    const auto word = loweredTrimmed(value);
    if (word == "true" || word == "1" || word == "yes" || word == "on" || word == "enabled") return true;
    // An empty value reads as false, so a key written with nothing after its colon turns the
    // setting off rather than failing.
    if (word.empty() || word == "false" || word == "0" || word == "no" || word == "off" || word == "disabled") {
        return false;
    }
    return std::nullopt;
}

std::vector<std::string> parseRealtimeStringArray(std::string_view key, std::string_view rawValue,
                                                  bool validateKeyword) {
    // Example: `[" a ", "", "b"]` gives {"a", "b"}, while `"a"` fails with a DecodingError that
    // names the type "string".
    const auto json = decodeJson(trimmed(rawValue));
    if (!json.is_array()) {
        throw DecodingError("Expected to decode an array of strings but found " + jsonTypeName(json) + " instead.");
    }
    std::vector<std::string> values;
    for (const auto& element : json) {
        if (!element.is_string()) {
            throw DecodingError("Expected to decode a string but found " + jsonTypeName(element) + " instead.");
        }
        auto value = trimmed(element.get<std::string>());
        // Blank elements are dropped before the keyword check, so a whitespace-only entry never
        // raises the keyword error.
        if (value.empty()) continue;
        // The ends were already trimmed, so only characters left inside the keyword trip this
        // check.
        if (validateKeyword && value.find_first_of("<>\r\n") != std::string::npos) {
            throw QuilloraError(std::string(key) + " 關鍵字不可包含 <、>、CR 或 LF。");
        }
        values.push_back(std::move(value));
    }
    return values;
}

std::string parseRealtimePrompt(std::string_view rawValue) {
    const auto value = trimmed(rawValue);
    if (value.starts_with('"')) {
        const auto json = decodeJson(value);
        // JSON escapes are decoded here, so `"a\nb"` gives a real line break. Trailing text after
        // the closing quote makes the decode throw DecodingError.
        return json.get<std::string>(); // a text that begins with '"' and decodes is a string
    }
    // Without a leading double quote, escapes stay literal and only surrounding quotes go, so 'hi'
    // gives hi.
    return strippingEnclosingQuotes(value);
}

std::string parseRealtimeEnum(std::string_view key, std::string_view value, const std::set<std::string>& allowed) {
    auto word = loweredTrimmed(value);
    // The returned word is the lowered form, so " High " gives "high". The error message shows the
    // raw value as typed.
    if (!allowed.contains(word)) throw QuilloraError(std::string(key) + " 的值無效：" + std::string(value));
    return word;
}

std::int64_t parseRealtimeNonNegativeInteger(std::string_view key, std::string_view value) {
    const auto text = trimmed(value);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Declared to return int64 so that `return fail();` fits this function, although it always
    // throws.
    const auto fail = [&]() -> std::int64_t { throw QuilloraError(std::string(key) + " 必須是非負整數。"); };
    // Rejects an empty value, a lone sign, inner spaces and decimals such as "1.0".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return fail();
    // Parsed with its sign so that the range is that of a signed 64-bit number, as typed.
    std::int64_t number = 0;
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    const auto result = std::from_chars(signedText.data(), signedText.data() + signedText.size(), number);
    if (result.ec != std::errc() || result.ptr != signedText.data() + signedText.size()) return fail();
    // Examples: "+5" gives 5 and "-0" gives 0. "-3" fails here, and "9223372036854775808" already
    // fails as out of range at the from_chars check.
    if (number < 0) return fail();
    return number;
}

std::optional<double> realtimeThresholdValue(std::string_view value) {
    const auto number = parseDoubleText(value);
    // NaN and infinities are refused before the range test. Both 0 and 1 themselves are accepted,
    // while "1.5" gives nothing.
    if (!number || !std::isfinite(*number) || *number < 0 || *number > 1.0) return std::nullopt;
    return *number;
}

std::string realtimeThresholdErrorMessage(std::string_view key) { return std::string(key) + " 必須介於 0 與 1。"; }

TranscriptionEngine parseTranscriptionEngineFrontMatter(std::string_view value) {
    const auto word = loweredTrimmed(value);
    for (const char* remote : {"remote", "cloud", "api", "openai", "online"}) {
        // Matched after lower-casing, so "OpenAI" selects remote and "Apple-Speech" selects the
        // on-device engine.
        if (word == remote) return TranscriptionEngine::remote;
    }
    for (const char* local : {"applespeechanalyzer", "apple", "apple-speech", "apple_speech", "on-device",
                              "on_device", "ondevice", "local"}) {
        if (word == local) return TranscriptionEngine::appleSpeechAnalyzer;
    }
    throw QuilloraError("User prompt front matter QUILLORA_TRANSCRIPTION_ENGINE value is invalid: " +
                        std::string(value) + ". Expected Remote or AppleSpeechAnalyzer");
}

std::string parseCustomPromptHotkey(std::string_view value) {
    // One ASCII byte: a decomposed accented letter would otherwise pass as "one character" and never match a key.
    const bool asciiAlphanumeric = value.size() == 1 && ((value[0] >= 'A' && value[0] <= 'Z') ||
                                                         (value[0] >= 'a' && value[0] <= 'z') ||
                                                         (value[0] >= '0' && value[0] <= '9'));
    if (!asciiAlphanumeric) throw QuilloraError("QUILLORA_CUSTOM_HOTKEY must be a single ASCII letter or digit");
    // Lower-cased so that "Q" and "q" name the same hotkey.
    auto key = toLowerAscii(value);
    if (key == "0") throw QuilloraError("QUILLORA_CUSTOM_HOTKEY cannot be 0 because 0 is reserved for the main prompt");
    return key;
}

ChineseOutputConversion parseOutputChineseConversionFrontMatter(std::string_view value) {
    const auto word = loweredTrimmed(value);
    for (const char* traditional : {"traditional", "trad", "tw", "zh-tw", "zh_tw"}) {
        if (word == traditional) return ChineseOutputConversion::traditional;
    }
    for (const char* simplified : {"simplified", "simp", "cn", "zh-cn", "zh_cn"}) {
        if (word == simplified) return ChineseOutputConversion::simplified;
    }
    for (const char* none : {"none", "off", "false", "disabled", "passthrough", "no_conversion"}) {
        // "off", "false" and "disabled" also mean no conversion.
        if (word == none) return ChineseOutputConversion::none;
    }
    throw QuilloraError("User prompt front matter QUILLORA_OUTPUT_CHINESE_CONVERSION value is invalid: " +
                        std::string(value) + ". Expected Traditional, Simplified, or None");
}

InputMode parseInputModeFrontMatter(std::string_view value) {
    // Unlike the other enum readers, this one does not fold letter case: only trimming happens
    // before the lookup.
    if (auto mode = inputModeFromRawValue(trimmed(value))) return *mode;
    throw QuilloraError("User prompt front matter Input.Mode value is invalid: " + std::string(value) +
                        ". Expected DuvozOdida, DuvozOdida+Clipboard, SimulatedKeyboard, or Clipboard");
}

} // namespace quillora
