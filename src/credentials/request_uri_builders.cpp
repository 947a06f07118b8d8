/*
 * Builds the request URL for each provider style by parsing the API base, rewriting its path and
 * query, and rendering it through finish, which refuses a result without a scheme or host.
 * parseBase and finish frame every builder. The builders differ in how much of the base path they
 * keep: the OpenAI style appends to it, the Azure builders cut back to a known marker, and Gemini
 * generateContent and Meta AI replace it outright.
 */
#include "credentials/request_uri_builders.h"

#include "credentials/core/model_rules.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"
#include "util/url.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace quillora {
namespace {

Url parseBase(std::string_view apiBase) {
    auto url = Url::parse(apiBase);
    // An empty base is named "<empty>" so that the message never ends blank.
    if (!url) throw QuilloraError("LLM API base is invalid: " + (apiBase.empty() ? std::string("<empty>") : std::string(apiBase)));
    return *url;
}

// A request needs somewhere to go: a URL without scheme or host is as good as none.
std::string finish(const Url& url, const char* failure) {
    const auto text = url.toString();
    if (!text || !url.scheme() || url.scheme()->empty() || url.lowercasedHost().empty()) throw QuilloraError(failure);
    return *text;
}

std::string trimmingSlashes(std::string_view text) {
    // Every leading and trailing slash is stripped, not just one: "//models/x//" becomes
    // "models/x", and an all-slash text becomes empty.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == '/') ++begin;
    while (end > begin && text[end - 1] == '/') --end;
    return std::string(text.substr(begin, end - begin));
}

// Model names go into the path as the escaped form a debugger would print: letters, marks, numbers and
// "-_.~" as they are, every other character as a backslash escape.
std::string escapedModelName(std::string_view model) {
    const auto codePoints = decodeUtf8(model);
    // Invalid UTF-8 is refused with the generateContent message, since that builder is the only
    // caller.
    if (!codePoints) throw QuilloraError("Unable to build Gemini generateContent URI");
    std::string out;
    for (const char32_t c : *codePoints) {
        // ICU's general category lets the letters, marks and numbers of any script through
        // unchanged; for example, "gemini-2.5-flash" stays as it is.
        const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
        if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == U'-' || c == U'_' || c == U'.' ||
            c == U'~') {
            out += encodeUtf8(c);
        } else if (c == U'\'' || c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c == U'\0') {
            out += "\\0";
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

} // namespace

std::string buildOpenAiCompatibleURI(std::string_view apiBase, std::string_view path) {
    // Only the transcription suffix has its base normalized first.
    const auto base = path == "audio/transcriptions" ? normalizedTranscriptionApiBase(apiBase) : std::string(apiBase);
    auto url = parseBase(base);
    auto basePath = trimmingTrailingSlash(url.path());
    if (basePath.empty()) basePath = "/v1";
    // The suffix check ignores case, so a base that already ends in "/Chat/Completions" does not
    // get the suffix twice.
    if (!endsWith(toLowerUnicode(basePath), "/" + std::string(path))) basePath += "/" + std::string(path);
    url.setPath(basePath);
    url.setPercentEncodedQuery(std::nullopt);
    return finish(url, "Unable to build request URI");
}

std::string buildAzureV1URI(std::string_view apiBase, std::string_view path) {
    static constexpr std::string_view kV1 = "/openai/v1";
    auto url = parseBase(apiBase);
    auto basePath = trimmingTrailingSlash(url.path());
    // The first "/openai/v1", found without regard to ASCII case, cuts off anything after it. For
    // example, base path "/openai/v1/chat" with "responses" gives "/openai/v1/responses". Without
    // the marker, it is appended.
    const auto found = toLowerAscii(basePath).find(kV1);
    if (found != std::string::npos) {
        basePath = basePath.substr(0, found + kV1.size());
    } else {
        basePath += kV1;
    }
    url.setPath(trimmingTrailingSlash(basePath) + "/" + std::string(path));
    url.setPercentEncodedQuery("api-version=preview");
    return finish(url, "Unable to build Azure request URI");
}

std::string buildAzureAudioURI(std::string_view apiBase, std::string_view deployment) {
    const auto name = trimmed(deployment);
    // The deployment name is checked before the base is parsed, so a missing name is reported even
    // when the base is also invalid.
    if (name.empty()) throw QuilloraError("Azure OpenAI transcription deployment name is required");
    auto url = parseBase(apiBase);
    auto basePath = trimmingTrailingSlash(url.path());
    // Everything from the first "/openai" onward is dropped, so a base ending in "/openai/v1"
    // still yields ".../openai/deployments/<name>/audio/transcriptions".
    if (const auto found = toLowerAscii(basePath).find("/openai"); found != std::string::npos) {
        basePath = basePath.substr(0, found);
    }
    url.setPath(trimmingTrailingSlash(basePath) + "/openai/deployments/" + name + "/audio/transcriptions");
    url.setPercentEncodedQuery("api-version=2025-04-01-preview");
    return finish(url, "Unable to build Azure audio request URI");
}

std::string buildAzureSpeechToTextURI(std::string_view apiBase) {
    static constexpr std::string_view kSuffix = "/speechtotext/transcriptions:transcribe";
    auto url = parseBase(apiBase);
    auto basePath = trimmingTrailingSlash(url.path());
    // The suffix test ignores ASCII case, so a base that already ends in the suffix is not
    // extended.
    if (!endsWith(toLowerAscii(basePath), kSuffix)) basePath += kSuffix;
    url.setPath(basePath);
    url.setPercentEncodedQuery("api-version=2025-10-15");
    return finish(url, "Unable to build Azure Speech-to-Text URI");
}

std::string buildGeminiInteractionsURI(std::string_view apiBase) {
    auto url = parseBase(apiBase);
    const auto basePath = trimmingSlashes(url.path());
    if (basePath.empty()) {
        url.setPath("/v1beta/interactions");
    } else if (endsWith(basePath, "interactions")) {
        url.setPath("/" + basePath);
    } else {
        url.setPath("/" + basePath + "/interactions");
    }
    url.setPercentEncodedQuery(std::nullopt);
    return finish(url, "Unable to build Gemini interactions URI");
}

std::string buildGeminiGenerateContentURI(std::string_view apiBase, std::string_view model) {
    auto url = parseBase(apiBase);
    auto name = trimmingSlashes(trimmed(model));
    // The 7-character "models/" prefix is dropped, so "models/gemini-x" and "gemini-x" give the
    // same path.
    if (startsWith(name, "models/")) name = trimmingSlashes(std::string_view(name).substr(7));
    if (name.empty()) throw QuilloraError("Google Gemini model is required");
    url.setPath("/v1beta/models/" + escapedModelName(name) + ":generateContent");
    url.setPercentEncodedQuery(std::nullopt);
    return finish(url, "Unable to build Gemini generateContent URI");
}

std::string buildMetaAIURI(std::string_view apiBase, std::string_view path) {
    auto url = parseBase(apiBase);
    // After lowercasing, the host must equal the Meta AI API host exactly; any other host is
    // refused before the path is built.
    if (url.lowercasedHost() != provider_hosts::kMetaAIAPIHost) {
        throw QuilloraError("Meta AI API base must use " + std::string(provider_hosts::kMetaAIAPIHost));
    }
    // The base's own path is discarded, and only the operation's path follows "/v1/".
    url.setPath("/v1/" + trimmingSlashes(path));
    url.setPercentEncodedQuery(std::nullopt);
    return finish(url, "Unable to build Meta AI request URI");
}

} // namespace quillora
