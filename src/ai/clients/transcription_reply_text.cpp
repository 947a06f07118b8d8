/*
 * Pulls the transcript out of the reply shapes of several speech-to-text services, and decides
 * which error replies mean the audio was too short to transcribe. The Azure and generic parsers
 * return "" for an absent or non-object reply, and each parser tries its sources in a fixed order.
 */
#include "ai/clients/transcription_reply_text.h"

#include "ai/clients/responses_reply_text.h"
#include "ai/tools/reply_text_parsing.h"
#include "ai/tools/structured_output_text.h"
#include "util/text.h"

namespace quillora {

namespace {

std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The string "text" members of an array of objects, joined with one space; none when `name` is not an
// array of objects.
std::optional<std::string> joinedPhraseTexts(const nlohmann::json& reply, const char* name) {
    auto it = reply.find(name);
    if (it == reply.end() || !it->is_array())
        return std::nullopt;
    // Every element is checked before any is read, so one non-object element rejects the whole
    // array and the caller tries its next source.
    for (const auto& element : *it) {
        if (!element.is_object())
            return std::nullopt;
    }
    std::string joined;
    bool first = true;
    for (const auto& element : *it) {
        auto text = stringMember(element, "text");
        // Elements without a string "text" add no separator: "a", then one without text, then "b"
        // join as "a b". If every element lacks text the result is "", not none.
        if (!text)
            continue;
        if (!first)
            joined += ' ';
        joined += *text;
        first = false;
    }
    return joined;
}

} // namespace

bool isIgnorableAudioError(std::string_view body) {
    const auto lower = toLowerUnicode(body);
    // The match ignores case and needs "audio" plus either "too short" or "minimum": "Audio file
    // is too short" matches, "audio too long" does not.
    return contains(lower, "audio") && (contains(lower, "too short") || contains(lower, "minimum"));
}

bool isIgnorableAudioFailure(std::int64_t status, std::string_view body) {
    // Only these three client statuses qualify; the same text under status 500 is not ignorable.
    return (status == 400 || status == 413 || status == 422) && isIgnorableAudioError(body);
}

bool isPlainTextResponseFormat(std::string_view responseFormat) {
    // The format is trimmed and lower-cased, so " SRT " counts as plain text and "json" does not.
    const auto format = toLowerAscii(trimmed(responseFormat));
    return format == "text" || format == "srt" || format == "vtt";
}

std::string parseGeminiTranscriptionText(const std::optional<nlohmann::json>& reply) {
    // An absent reply becomes JSON null and goes through the same parsers.
    const nlohmann::json object = reply.value_or(nlohmann::json());
    if (auto text = parseGeminiInteractionsText(object))
        return *text;
    const auto candidate = parseGeminiText(object).value_or("");
    try {
        // The candidate is first read as the structured-output object; when that throws, the
        // candidate is returned as it is, untrimmed.
        return trimmed(parseStructuredOutputText(candidate));
    } catch (const std::exception&) {
        return candidate;
    }
}

std::string parseAzureSpeechToTextText(const std::optional<nlohmann::json>& reply) {
    if (!reply || !reply->is_object())
        return {};
    // An empty joined string is still a value, so it ends the search before the top-level "text"
    // is tried.
    if (auto combined = joinedPhraseTexts(*reply, "combinedPhrases"))
        return *combined;
    if (auto text = stringMember(*reply, "text"))
        return *text;
    if (auto phrases = joinedPhraseTexts(*reply, "phrases"))
        return *phrases;
    return {};
}

std::string parseTranscriptionText(const std::optional<nlohmann::json>& reply) {
    if (!reply || !reply->is_object())
        return {};
    return stringMember(*reply, "text").value_or("");
}

} // namespace quillora
