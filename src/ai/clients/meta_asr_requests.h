#pragma once

#include "util/http_request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The Meta AI speech recognition request and reply. Pure functions; nothing here logs.

// One of the 25 bias names for a configured language ("en-US", "EN_us", "English" -> "English"), looked up
// by the whole normalised text first and by its primary subtag after; none for no match.
std::optional<std::string> metaLanguageBias(std::string_view language);

// {"audioEncoding": "WAV", "languageBias": [name] (only with a bias), "mode": "PUSH_TO_TALK", "model": model}.
nlohmann::json buildMetaASRRequestJSON(std::string_view model, std::string_view language);

struct MetaASRMultipartBody {
    std::string body;
    nlohmann::json requestJSON; // archived as "request" beside the upload
};

// The "request" JSON field (compact, keys sorted), the audio as "audio", the closing delimiter.
MetaASRMultipartBody buildMetaASRMultipartBody(std::string_view wav, std::string_view fileName, std::string_view model,
                                               std::string_view language, std::string_view boundary);

// "Content-Type" multipart with the boundary and "Accept" "application/json".
void applyMetaASRHeaders(HttpRequest& request, std::string_view boundary);

// The trimmed "transcript" of a 2xx reply. Throws QuilloraError for a failure status in the reply, or when
// there is no string transcript.
std::string parseMetaASRTranscript(const std::optional<nlohmann::json>& reply);

// "message", else "error" as text, else "error.message"; trimmed, none when empty.
std::optional<std::string> metaASRErrorMessage(const std::optional<nlohmann::json>& reply);

// "Meta ASR failed with HTTP status <status>" with ": " and the reply's message or trimmed raw body.
std::string metaASRErrorDescription(std::int64_t statusCode, const std::optional<nlohmann::json>& json,
                                    std::string_view rawBody);

} // namespace quillora
