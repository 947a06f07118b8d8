/*
 * Builds the multipart upload for a speech-recognition request and reads the reply. A free-form
 * language setting is matched against biasTable, first by whole text and then by primary subtag;
 * the resulting name goes into the request JSON as a one-element languageBias array, or is left
 * out. The JSON part and the WAV audio are framed under the caller's boundary by the shared
 * multipart helpers, and applyMetaASRHeaders must announce that same boundary in Content-Type.
 * Reply parsing turns failure statuses and error fields into QuilloraError, and
 * metaASRErrorMessage serves both transcript parsing and HTTP error descriptions.
 */
#include "ai/clients/meta_asr_requests.h"

#include "ai/clients/transcription_request_bodies.h"
#include "credentials/core/quillora_error.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillora {

namespace {

// wholeTexts must match the whole normalized setting; primarySubtags match only its first
// dash-separated piece.
struct BiasRow {
    std::string_view name;
    std::vector<std::string_view> wholeTexts;
    std::vector<std::string_view> primarySubtags;
};

const std::array<BiasRow, 25>& biasTable() {
    static const std::array<BiasRow, 25> table = {{
        {"Mandarin Chinese",
         {"mandarin chinese", "chinese", "zh", "zh-cn", "zh-tw", "zh-hans", "zh-hant", "cmn", "cmn-cn", "cmn-tw", "tw",
          "cn"},
         {"zh", "cmn"}},
        {"Arabic", {"arabic", "ar", "ar-sa", "ar-eg"}, {"ar"}},
        {"Bengali", {"bengali", "bn", "bn-bd", "bn-in"}, {"bn"}},
        {"Dutch", {"dutch", "nl", "nl-nl", "nl-be"}, {"nl"}},
        {"English", {"english", "en", "en-us", "en-gb", "en-au", "en-ca", "en-in"}, {"en"}},
        {"French", {"french", "fr", "fr-fr", "fr-ca"}, {"fr"}},
        {"German", {"german", "de", "de-de", "de-at", "de-ch"}, {"de"}},
        {"Hebrew", {"hebrew", "he", "he-il", "iw", "iw-il"}, {"he", "iw"}},
        {"Hindi", {"hindi", "hi", "hi-in"}, {"hi"}},
        {"Indonesian", {"indonesian", "id", "id-id", "in", "in-id"}, {"id", "in"}},
        {"Italian", {"italian", "it", "it-it"}, {"it"}},
        {"Japanese", {"japanese", "ja", "ja-jp", "jp"}, {"ja", "jp"}},
        {"Kannada", {"kannada", "kn", "kn-in"}, {"kn"}},
        {"Korean", {"korean", "ko", "ko-kr"}, {"ko"}},
        {"Malay", {"malay", "ms", "ms-my"}, {"ms"}},
        {"Marathi", {"marathi", "mr", "mr-in"}, {"mr"}},
        {"Polish", {"polish", "pl", "pl-pl"}, {"pl"}},
        {"Portuguese", {"portuguese", "pt", "pt-br", "pt-pt"}, {"pt"}},
        {"Spanish", {"spanish", "es", "es-es", "es-mx", "es-us", "es-419"}, {"es"}},
        {"Tagalog", {"tagalog", "tl", "tl-ph", "fil", "fil-ph"}, {"tl", "fil"}},
        {"Tamil", {"tamil", "ta", "ta-in"}, {"ta"}},
        {"Telugu", {"telugu", "te", "te-in"}, {"te"}},
        {"Thai", {"thai", "th", "th-th"}, {"th"}},
        {"Turkish", {"turkish", "tr", "tr-tr"}, {"tr"}},
        {"Vietnamese", {"vietnamese", "vi", "vi-vn"}, {"vi"}},
    }};
    return table;
}

bool listed(const std::vector<std::string_view>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Yields text only for a JSON string that is not blank after trimming; numbers, objects and blank
// strings yield nothing.
std::optional<std::string> nonEmptyTrimmed(const nlohmann::json& value) {
    if (!value.is_string())
        return std::nullopt;
    auto text = trimmed(value.get<std::string>());
    if (text.empty())
        return std::nullopt;
    return text;
}

// Compared against a lowercased, trimmed status, so "FAILED" matches as well.
bool isFailureStatus(std::string_view status) {
    return status == "error" || status == "failed" || status == "failure" || status == "invalid";
}

} // namespace

// All rows are tried by whole text before any row is tried by subtag. For example, " EN_us "
// becomes "en-us", a whole-text hit for English. "en-NZ" misses whole text, but its primary piece
// "en" matches English. "tw-xx" yields nothing, because "tw" is a whole text but not a subtag.
std::optional<std::string> metaLanguageBias(std::string_view language) {
    const auto normalized = replaceAll(toLowerUnicode(trimmed(language)), "_", "-");
    for (const auto& row : biasTable()) {
        if (listed(row.wholeTexts, normalized))
            return std::string(row.name);
    }
    // Leading empty pieces are skipped, so "-fr" tries "fr". If no piece is left, the whole text
    // is kept, and a blank setting then matches no row.
    std::string primary = normalized;
    for (const auto& piece : split(normalized, '-')) {
        if (!piece.empty()) {
            primary = piece;
            break;
        }
    }
    for (const auto& row : biasTable()) {
        if (listed(row.primarySubtags, primary))
            return std::string(row.name);
    }
    return std::nullopt;
}

nlohmann::json buildMetaASRRequestJSON(std::string_view model, std::string_view language) {
    nlohmann::json request = {{"model", std::string(model)}, {"audioEncoding", "WAV"}, {"mode", "PUSH_TO_TALK"}};
    if (auto bias = metaLanguageBias(language))
        request["languageBias"] = nlohmann::json::array({*bias});
    return request;
}

MetaASRMultipartBody buildMetaASRMultipartBody(std::string_view wav, std::string_view fileName, std::string_view model,
                                               std::string_view language, std::string_view boundary) {
    MetaASRMultipartBody result;
    result.requestJSON = buildMetaASRRequestJSON(model, language);
    const auto jsonText = toJsonText(result.requestJSON, kCompactJson);
    // JSON text that is not valid UTF-8 is refused before any framing is written.
    if (!isValidUtf8(jsonText))
        throw QuilloraError("Unable to encode Meta ASR request JSON");
    // Reserves room for the JSON part and the framing beside the audio, so a body the size of the
    // recording is usually allocated only once.
    result.body.reserve(wav.size() + 512);
    appendMultipartJSON(result.body, "request", jsonText, boundary);
    appendMultipartAudioFile(result.body, "audio", fileName, wav, boundary);
    appendMultipartClosing(result.body, boundary);
    return result;
}

void applyMetaASRHeaders(HttpRequest& request, std::string_view boundary) {
    request.headers.set("Content-Type", multipartContentType(boundary));
    request.headers.set("Accept", "application/json");
}

// Checked in order: a top-level "message", then "error" as a string, then error.message. A blank
// entry falls through, so {"message":" ","error":{"message":"bad"}} gives "bad". An error of any
// other type gives nothing.
std::optional<std::string> metaASRErrorMessage(const std::optional<nlohmann::json>& reply) {
    if (!reply || !reply->is_object())
        return std::nullopt;
    if (auto it = reply->find("message"); it != reply->end()) {
        if (auto text = nonEmptyTrimmed(*it))
            return text;
    }
    auto error = reply->find("error");
    if (error == reply->end())
        return std::nullopt;
    if (auto text = nonEmptyTrimmed(*error))
        return text;
    if (error->is_object()) {
        if (auto message = error->find("message"); message != error->end())
            return nonEmptyTrimmed(*message);
    }
    return std::nullopt;
}

// A failure status throws even when a transcript is present. A string transcript is returned
// trimmed, even if it ends up empty.
std::string parseMetaASRTranscript(const std::optional<nlohmann::json>& reply) {
    const bool isObject = reply && reply->is_object();
    if (isObject) {
        if (auto status = reply->find("status"); status != reply->end() && status->is_string()) {
            const auto normalized = toLowerUnicode(trimmed(status->get<std::string>()));
            if (isFailureStatus(normalized)) {
                throw QuilloraError("Meta ASR failed with status " + normalized + ": " +
                                    metaASRErrorMessage(reply).value_or("unknown error"));
            }
        }
        if (auto transcript = reply->find("transcript"); transcript != reply->end() && transcript->is_string()) {
            return trimmed(transcript->get<std::string>());
        }
    }
    // Reached for a reply that is not an object, has no string transcript, or has no transcript at
    // all; a readable error message is preferred over the generic one.
    if (auto message = metaASRErrorMessage(reply))
        throw QuilloraError("Meta ASR failed: " + *message);
    throw QuilloraError("Meta ASR response is missing a string transcript");
}

// The detail comes from the JSON error fields, or else from the trimmed raw body. For example,
// status 500 with the non-JSON body " oops " ends in "status 500: oops"; an empty body leaves only
// the status.
std::string metaASRErrorDescription(std::int64_t statusCode, const std::optional<nlohmann::json>& json,
                                    std::string_view rawBody) {
    auto detail = metaASRErrorMessage(json);
    if (!detail) {
        if (auto body = trimmed(rawBody); !body.empty())
            detail = std::move(body);
    }
    std::string description = "Meta ASR failed with HTTP status " + std::to_string(statusCode);
    if (detail)
        description += ": " + *detail;
    return description;
}

} // namespace quillora
