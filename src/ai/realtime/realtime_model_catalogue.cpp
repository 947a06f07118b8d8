/*
 * Name and URL rules for choosing transcription models. These cover substring tests on lower-cased
 * names, detecting a pasted realtime endpoint, deriving an OpenAI-compatible /models URL, and
 * parsing its reply into unique ids. The last step picks one of those ids, preferring
 * realtime-sounding names when asked. The functions keep no state: the output of
 * openAICompatibleModelIDs is the list that preferredTranscriptionModel chooses from.
 */
#include "ai/realtime/realtime_model_catalogue.h"

#include "credentials/core/model_rules.h"
#include "util/json_reading.h"
#include "util/text.h"
#include "util/url.h"

#include <nlohmann/json.hpp>

#include <set>

namespace quillora {

bool isGeminiLiveModel(std::string_view model) { return contains(toLowerUnicode(trimmed(model)), "gemini"); }

bool customTranscriptionModelIsStreaming(int providerIndex, std::string_view model) {
    // Both conditions are needed; a "streaming" model under any other provider index is not
    // treated as streaming.
    return providerIndex == 9 && contains(toLowerUnicode(trimmed(model)), "streaming");
}

bool transcriptionApiBaseRequestsRealtime(std::string_view apiBase) {
    const auto url = Url::parse(trimmed(apiBase));
    if (!url || url->lowercasedHost().empty()) return false;
    const auto scheme = url->scheme() ? toLowerAscii(*url->scheme()) : std::string();
    if (scheme == "ws" || scheme == "wss") return true;
    return endsWith(toLowerUnicode(trimmingTrailingSlash(url->path())), "/realtime");
}

std::optional<std::string> openAICompatibleModelsListURL(std::string_view apiBase) {
    auto url = Url::parse(normalizedTranscriptionApiBase(apiBase));
    if (!url || url->lowercasedHost().empty()) return std::nullopt;
    const auto scheme = url->scheme() ? toLowerAscii(*url->scheme()) : std::string();
    // ws, wss and other schemes are refused, so a pasted WebSocket endpoint gives no list URL.
    if (scheme != "http" && scheme != "https") return std::nullopt;
    auto path = trimmingTrailingSlash(url->path());
    if (path.empty()) path = "/v1";
    url->setPath(path + "/models");
    url->setPercentEncodedQuery(std::nullopt);
    url->setFragment(std::nullopt);
    return url->toString();
}

std::vector<std::string> openAICompatibleModelIDs(std::string_view modelsListResponse) {
    std::vector<std::string> ids;
    const auto parsed = parseJsonIfValid(modelsListResponse);
    if (!parsed || !parsed->is_object())
        return ids;
    const auto& json = *parsed;
    const auto data = json.find("data");
    if (data == json.end() || !data->is_array()) return ids;
    for (const auto& element : *data) {
        // A single non-object entry makes the whole reply invalid, so the result is empty rather
        // than partial.
        if (!element.is_object()) return {};
    }
    std::set<std::string> seen;
    for (const auto& element : *data) {
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;
        auto name = trimmed(id->get<std::string>());
        // Repeats are detected case-insensitively and the first spelling is kept: "Whisper-1"
        // followed by "whisper-1" yields only "Whisper-1".
        if (name.empty() || !seen.insert(toLowerUnicode(name)).second) continue;
        ids.push_back(std::move(name));
    }
    return ids;
}

std::optional<std::string> preferredTranscriptionModel(const std::vector<std::string>& ids, bool preferRealtime) {
    if (ids.empty()) return std::nullopt;
    if (preferRealtime) {
        for (const auto& id : ids) {
            const auto lowered = toLowerUnicode(id);
            // These are plain substring tests, so "gpt-live-transcribe" matches through "live";
            // the first match in list order wins.
            if (contains(lowered, "stream") || contains(lowered, "realtime") || contains(lowered, "live")) return id;
        }
    }
    return ids.front();
}

} // namespace quillora
