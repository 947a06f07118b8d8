/*
 * Builds the request bodies for batch speech-to-text: multipart/form-data uploads for OpenAI-style
 * and Azure services, and JSON bodies for Gemini and OpenRouter. Multipart pieces are appended in
 * order to one string: each part starts with appendPartHeader, adds its own headers and content,
 * and ends with CRLF, and appendMultipartClosing goes last. Each JSON body has one skeleton
 * builder used two ways: with the Base64 audio inside the JSON value, or with an empty "data"
 * string that withAudioData later fills while copying the compact text. Language text becomes
 * either a primary code (normalizeTranscriptionLanguageForAPI) or, for Azure, a locale
 * (azureLocale).
 */
#include "ai/clients/transcription_request_bodies.h"

#include "credentials/core/model_rules.h"
#include "util/base64.h"
#include "util/json_writer.h"
#include "util/text.h"


#include <algorithm>

namespace quillora {

namespace {

// Multipart framing needs CRLF line endings, since the blank line between part headers and content
// must be "\r\n\r\n".
constexpr std::string_view kCRLF = "\r\n";

// Leaves the Content-Disposition line unterminated, so the caller can add a "; filename=..."
// parameter (audio) or end the line itself. The name is inserted without escaping.
void appendPartHeader(std::string& body, std::string_view name, std::string_view boundary) {
    body.append("--").append(boundary).append(kCRLF);
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"");
}

// Maps a few short forms to Azure locales, ignoring case: "TW" or "zh_tw" gives "zh-TW", "en"
// gives "en-US", "jp" gives "ja-JP". Anything else, such as "fr-FR" or "de", is returned as given,
// with its case kept.
std::string azureLocale(std::string_view trimmedLanguage) {
    const auto lower = toLowerAscii(trimmedLanguage);
    if (lower == "zh-tw" || lower == "zh_tw" || lower == "tw")
        return "zh-TW";
    if (lower == "zh-cn" || lower == "zh_cn" || lower == "cn")
        return "zh-CN";
    if (lower == "en" || lower == "en-us" || lower == "en_us")
        return "en-US";
    if (lower == "ja" || lower == "jp")
        return "ja-JP";
    return std::string(trimmedLanguage);
}

} // namespace

std::string multipartBoundary(std::string_view uuid) {
    return "QuilloraBoundary" + std::string(uuid);
}

std::string multipartContentType(std::string_view boundary) {
    return "multipart/form-data; boundary=" + std::string(boundary);
}

// A text part is the header, a blank line, the value and CRLF. With boundary B, name "model" and
// value "x" it yields "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nx\r\n".
void appendMultipartText(std::string& body, std::string_view name, std::string_view value, std::string_view boundary) {
    appendPartHeader(body, name, boundary);
    body.append(kCRLF).append(kCRLF).append(value).append(kCRLF);
}

// Like a text part, but with a Content-Type line that marks the value as JSON. The text itself is
// not checked.
void appendMultipartJSON(std::string& body, std::string_view name, std::string_view jsonText,
                         std::string_view boundary) {
    appendPartHeader(body, name, boundary);
    body.append(kCRLF).append("Content-Type: application/json").append(kCRLF).append(kCRLF);
    body.append(jsonText).append(kCRLF);
}

// The WAV bytes are copied raw, so the boundary must never occur inside the audio.
void appendMultipartAudioFile(std::string& body, std::string_view fieldName, std::string_view fileName,
                              std::string_view wav, std::string_view boundary) {
    appendPartHeader(body, fieldName, boundary);
    body.append("; filename=\"").append(fileName).append("\"").append(kCRLF);
    body.append("Content-Type: audio/wav").append(kCRLF).append(kCRLF);
    body.append(wav).append(kCRLF);
}

// The closing delimiter is the boundary followed by "--", and it ends the body.
void appendMultipartClosing(std::string& body, std::string_view boundary) {
    body.append("--").append(boundary).append("--").append(kCRLF);
}

// Walks the pieces between '-' and '_' and returns the first non-empty one. Examples: "  zh-TW "
// trims to "zh-TW" and gives "zh"; "_en" skips the empty first piece and gives "en"; "--" has only
// empty pieces, so the loop breaks and "--" is returned.
std::string normalizeTranscriptionLanguageForAPI(std::string_view language) {
    const auto text = trimmed(language);
    if (text.empty())
        return {};
    std::size_t start = 0;
    while (start < text.size()) {
        // When no separator is left, end is npos, so substr takes the rest of the text.
        const auto end = text.find_first_of("-_", start);
        const auto piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty())
            return piece;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return text;
}

// Parts go in this order: model, optional response_format, optional language, file, then the
// closing delimiter. The reserve covers the audio and every field, plus room for the boundary in
// each part and for the headers, so the large WAV copy normally needs a single allocation.
std::string buildOpenAICompatibleTranscriptionBody(std::string_view wav, std::string_view fileName,
                                                   std::string_view model, std::string_view responseFormat,
                                                   std::string_view language, std::string_view boundary) {
    std::string body;
    body.reserve(wav.size() + fileName.size() + model.size() + responseFormat.size() + language.size() +
                 8 * boundary.size() + 512);
    appendMultipartText(body, "model", model, boundary);
    if (!isBlank(responseFormat))
        appendMultipartText(body, "response_format", responseFormat, boundary);
    if (const auto code = normalizeTranscriptionLanguageForAPI(language); !code.empty()) {
        // The code is the primary piece only, e.g. "zh" for "zh-TW". GPT transcribe models get the
        // array-style field name "languages[]"; every other model gets "language".
        appendMultipartText(body, isGPTTranscribeModel(model) ? "languages[]" : "language", code, boundary);
    }
    appendMultipartAudioFile(body, "file", fileName, wav, boundary);
    appendMultipartClosing(body, boundary);
    return body;
}

// The "mai-transcribe-" check runs on a trimmed, lower-cased copy, but "enhancedMode" receives the
// model text as passed. The locale comes from the whole trimmed language through azureLocale, not
// from the primary code, so "zh_tw" becomes "zh-TW".
nlohmann::json azureSpeechToTextDefinition(std::string_view model, std::string_view language) {
    nlohmann::json definition = nlohmann::json::object();
    if (startsWith(toLowerUnicode(trimmed(model)), "mai-transcribe-")) {
        definition["enhancedMode"] = {{"enabled", true}, {"model", std::string(model)}};
    }
    if (const auto trimmedLanguage = trimmed(language); !trimmedLanguage.empty()) {
        definition["locales"] = nlohmann::json::array({azureLocale(trimmedLanguage)});
    }
    return definition;
}

std::string buildAzureSpeechToTextBody(std::string_view wav, std::string_view fileName,
                                       const nlohmann::json& definition, std::string_view boundary) {
    std::string body;
    body.reserve(wav.size() + 1024);
    // The definition is sent as a plain text part, without the JSON Content-Type line that
    // appendMultipartJSON adds.
    appendMultipartText(body, "definition", toJsonText(definition, kCompactJson), boundary);
    appendMultipartAudioFile(body, "audio", fileName, wav, boundary);
    appendMultipartClosing(body, boundary);
    return body;
}

namespace {

// The bodies below carry the audio as Base64 in a "data" string. They are built with that string empty;
// the text form then splices the Base64 in while copying the JSON text once, so the megabytes of audio
// never pass through a JSON value. Keys are ours and every other string is escaped, so the first
// `"data":""` of the compact text is the audio's.
constexpr std::string_view kEmptyData = R"("data":"")";

// Example: for the compact text {"model":"m","input_audio":{"data":"","format":"wav"}}, split
// falls just before the closing quote of "data", so the body is the text up to "data":", then the
// audio's Base64, then ","format":"wav"}}. The reserve lets the copy and the encoding finish
// without growing the string.
std::string withAudioData(const nlohmann::ordered_json& skeleton, std::string_view wav) {
    const std::string text = toJsonText(skeleton, kCompactJson);
    const auto at = text.find(kEmptyData);
    const auto split = at + kEmptyData.size() - 1; // before the closing quote
    std::string body;
    body.reserve(text.size() + base64EncodedSize(wav.size()));
    body.append(text, 0, split);
    appendBase64(body, wav);
    body.append(text, split, std::string::npos);
    return body;
}

// data is empty for the text form and holds the Base64 audio for the value form. ordered_json
// keeps keys in insertion order, so both forms lay out the same way.
nlohmann::ordered_json geminiTranscriptionSkeleton(std::string data, std::string_view language,
                                                   std::string_view model) {
    const auto trimmedLanguage = trimmed(language);
    const std::string prompt = trimmedLanguage.empty()
                                   ? "請將音訊轉錄為文字。只輸出轉錄文字本身。"
                                   : "請將音訊轉錄為文字。輸出語言：" + trimmedLanguage + "。只輸出轉錄文字本身。";
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    parts.push_back({{"text", prompt}});
    parts.push_back({{"inlineData", {{"mimeType", "audio/wav"}, {"data", std::move(data)}}}});

    // Temperature 0 asks the model for its least varied output.
    nlohmann::ordered_json generationConfig = {{"temperature", 0}};
    // The check is case-sensitive. A model whose name contains "transcribe" answers in free text;
    // every other model must answer {"text": ...}.
    if (!contains(model, "transcribe")) {
        generationConfig["responseMimeType"] = "application/json";
        generationConfig["responseSchema"] = {
            {"type", "object"},
            {"properties", {{"text", {{"type", "string"}, {"description", "The transcribed text of the audio."}}}}},
            {"required", nlohmann::ordered_json::array({"text"})}};
    }
    nlohmann::ordered_json content = {{"role", "user"}, {"parts", std::move(parts)}};
    return {{"contents", nlohmann::ordered_json::array({std::move(content)})},
            {"generationConfig", std::move(generationConfig)}};
}

// Only one leading "models/" is removed, and only after trimming: " models/gemini-x" becomes
// "gemini-x".
nlohmann::ordered_json geminiInteractionsSkeleton(std::string data, std::string_view model) {
    auto name = trimmed(model);
    if (startsWith(name, "models/"))
        name.erase(0, 7);
    nlohmann::ordered_json audio = {{"type", "audio"}, {"mime_type", "audio/wav"}, {"data", std::move(data)}};
    return {{"model", name}, {"input", nlohmann::ordered_json::array({std::move(audio)})}};
}

// The format is sent exactly as given. The language rule matches the multipart upload: an array
// "languages" for GPT transcribe models, otherwise a string "language".
nlohmann::ordered_json openRouterSkeleton(std::string data, std::string_view model, std::string_view format,
                                          std::string_view language) {
    nlohmann::ordered_json body = {{"model", std::string(model)},
                                   {"input_audio", {{"data", std::move(data)}, {"format", std::string(format)}}}};
    if (const auto code = normalizeTranscriptionLanguageForAPI(language); !code.empty()) {
        if (isGPTTranscribeModel(model)) {
            body["languages"] = nlohmann::ordered_json::array({code});
        } else {
            body["language"] = code;
        }
    }
    return body;
}

} // namespace

// In these value forms the JSON holds the Base64 of the whole audio; the ...BodyText functions
// below avoid building that value.
nlohmann::ordered_json buildGeminiTranscriptionBody(std::string_view wav, std::string_view language,
                                                    std::string_view model) {
    return geminiTranscriptionSkeleton(base64Encoded(wav), language, model);
}

nlohmann::ordered_json buildGeminiInteractionsTranscriptionBody(std::string_view wav, std::string_view model) {
    return geminiInteractionsSkeleton(base64Encoded(wav), model);
}

nlohmann::ordered_json buildOpenRouterTranscriptionBody(std::string_view wav, std::string_view model,
                                                        std::string_view format, std::string_view language) {
    return openRouterSkeleton(base64Encoded(wav), model, format, language);
}

// An empty data string makes the audio's "data" field the only empty one, and withAudioData fills
// it.
std::string geminiTranscriptionBodyText(std::string_view wav, std::string_view language, std::string_view model) {
    return withAudioData(geminiTranscriptionSkeleton({}, language, model), wav);
}

std::string geminiInteractionsTranscriptionBodyText(std::string_view wav, std::string_view model) {
    return withAudioData(geminiInteractionsSkeleton({}, model), wav);
}

std::string openRouterTranscriptionBodyText(std::string_view wav, std::string_view model, std::string_view format,
                                            std::string_view language) {
    return withAudioData(openRouterSkeleton({}, model, format, language), wav);
}

} // namespace quillora
