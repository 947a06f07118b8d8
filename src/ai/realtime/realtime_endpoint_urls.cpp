/*
 * Builds the HTTP and WebSocket URLs each realtime provider connects to, plus the input checks
 * around them. The OpenAI and Gemini URLs are fixed apart from the Gemini key. The
 * OpenAI-compatible, Azure and Meta builders parse the user's API base and set a WebSocket scheme,
 * path and query. They throw QuilloraError with a provider-specific message when the base cannot
 * be parsed, has no host, or cannot be turned back into a string. The offline check is applied to
 * a finished URL, separately from building it.
 */
#include "ai/realtime/realtime_endpoint_urls.h"

#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/provider_hosts.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"
#include "util/url.h"

namespace quillora {

namespace {

using namespace provider_hosts;

constexpr std::string_view kGeminiLivePath =
    "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent";
constexpr std::string_view kAzureCognitiveServicesExample = "https://<resource>.cognitiveservices.azure.com";
constexpr std::string_view kAzureAIServicesExample = "https://<resource>.services.ai.azure.com";
constexpr std::string_view kAzureSpeechExample = "https://my-speech.cognitiveservices.azure.com/";

// http and ws stay plain; every other scheme, and none, becomes secure.
void applyWebSocketScheme(Url& url) {
    // For example, https becomes wss and HTTP becomes ws (case is ignored), while ftp or a missing
    // scheme becomes wss.
    const auto scheme = url.scheme() ? toLowerAscii(*url.scheme()) : std::string();
    url.setScheme(scheme == "http" || scheme == "ws" ? "ws" : "wss");
}

// Parses a trimmed Azure base: a placeholder gets the placeholder message, no host the invalid-base one.
Url parseAzureBase(const std::string& base) {
    // A placeholder such as "<resource>" throws validateAzureSpeechAPIBaseInput's localized
    // message before parsing; a base without one passes through that call unchanged.
    if (contains(base, "<") || contains(base, ">")) validateAzureSpeechAPIBaseInput(base);
    auto url = Url::parse(base);
    // A parse that yields no host is reported as an invalid base, the same as a failed parse.
    if (!url || url->lowercasedHost().empty()) {
        throw QuilloraError("Invalid Azure Speech-to-Text API Base: " + base);
    }
    return *url;
}

} // namespace

const std::string& realtimeClientSecretURL() {
    // Built once on first use; the returned reference stays valid for the rest of the program.
    static const std::string url = "https://" + std::string(kOpenAIAPIHost) + "/v1/realtime/client_secrets";
    return url;
}

const std::string& realtimeTranscriptionWebSocketURL() {
    static const std::string url = "wss://" + std::string(kOpenAIAPIHost) + "/v1/realtime";
    return url;
}

std::string geminiLiveWebSocketURL(std::string_view apiKey) {
    return "wss://" + std::string(kGeminiAPIHost) + std::string(kGeminiLivePath) + "?key=" +
           percentEncode(trimmed(apiKey), "");
}

std::string openAICompatibleRealtimeWebSocketURL(std::string_view apiBase) {
    const auto normalized = normalizedTranscriptionApiBase(apiBase);
    auto url = Url::parse(normalized);
    if (!url || url->lowercasedHost().empty()) {
        throw QuilloraError("Invalid OpenAI-compatible Realtime API Base: " +
                            (normalized.empty() ? std::string("<empty>") : normalized));
    }
    applyWebSocketScheme(*url);
    url->setFragment(std::nullopt);
    auto path = trimmingTrailingSlash(url->path());
    if (path.empty()) path = "/v1";
    if (!endsWith(toLowerAscii(path), "/realtime")) path += "/realtime";
    url->setPath(path);
    std::vector<UrlQueryItem> items;
    if (const auto existing = url->percentEncodedQueryItems()) {
        for (const auto& item : *existing) {
            // Existing items are kept except any named intent, compared after decoding. So
            // "?intent=chat&x=1" becomes "?x=1&intent=transcription", with intent appearing once
            // and last.
            if (percentDecode(item.name) != "intent") items.push_back(item);
        }
    }
    items.push_back({"intent", "transcription"});
    url->setPercentEncodedQueryItems(items);
    const auto text = url->toString();
    if (!text) throw QuilloraError("Unable to build OpenAI-compatible Realtime WebSocket URL from " + normalized);
    return *text;
}

std::string azureVoiceLiveWebSocketURL(std::string_view apiBase) {
    const auto base = trimmed(apiBase);
    // An empty base gets a message with an example host rather than the generic invalid-base
    // message.
    if (base.empty()) {
        throw QuilloraError("Azure Voice Live realtime requires the Azure Speech-to-Text API Base (for example " +
                            std::string(kAzureCognitiveServicesExample) + ")");
    }
    auto url = parseAzureBase(base);
    applyWebSocketScheme(url);
    url.setPath("/voice-live/realtime");
    url.setFragment(std::nullopt);
    // Any query the base carried is replaced by these fixed api-version and model items.
    url.setQueryItems(std::vector<UrlQueryItem>{{"api-version", "2026-04-10"}, {"model", "gpt-4.1-mini"}});
    const auto text = url.toString();
    if (!text) throw QuilloraError("Unable to build Azure Voice Live WebSocket URL from " + base);
    return *text;
}

std::string azureMAIRealtimeWebSocketURL(std::string_view apiBase, std::string_view model) {
    const auto base = trimmed(apiBase);
    if (base.empty()) {
        throw QuilloraError("Azure MAI Realtime requires the Azure Speech-to-Text API Base (for example " +
                            std::string(kAzureAIServicesExample) + ")");
    }
    auto url = parseAzureBase(base);
    applyWebSocketScheme(url);
    url.setFragment(std::nullopt);
    // Norvale Learn bases take the OpenAI-style path and carry the model in the query, defaulting
    // to "norvale-transcribe-live" when the model is blank. Other Azure bases send only the intent
    // item.
    if (isNorvaleLearnEndpoint(base)) {
        const auto name = trimmed(model);
        url.setPath("/v1/realtime");
        url.setQueryItems(std::vector<UrlQueryItem>{
            {"intent", "transcription"}, {"model", name.empty() ? std::string("norvale-transcribe-live") : name}});
    } else {
        url.setPath("/mai/v1/realtime");
        url.setQueryItems(std::vector<UrlQueryItem>{{"intent", "transcription"}});
    }
    const auto text = url.toString();
    if (!text) throw QuilloraError("Unable to build Azure MAI Realtime WebSocket URL from " + base);
    return *text;
}

std::string metaRealtimeWebSocketURL(std::string_view apiBase, const std::optional<std::string>& sessionID) {
    // Unlike the Azure builders, the base is parsed as given, without trimming.
    auto url = Url::parse(apiBase);
    if (!url) {
        throw QuilloraError("Meta AI API base is invalid: " +
                            (apiBase.empty() ? std::string("<empty>") : std::string(apiBase)));
    }
    // The lower-cased host must equal kMetaAIAPIHost exactly, so subdomains and other hosts are
    // refused.
    if (url->lowercasedHost() != kMetaAIAPIHost) {
        throw QuilloraError("Meta Muse Voice Realtime requires the " + std::string(kMetaAIAPIHost) + " API base");
    }
    // The scheme is forced to wss whatever the base used, including http.
    url->setScheme("wss");
    url->setPath("/v1/asr/realtime");
    // A blank or absent session id removes the query entirely, including any query the base
    // carried.
    const auto session = sessionID ? trimmed(*sessionID) : std::string();
    if (!session.empty()) {
        url->setQueryItems(std::vector<UrlQueryItem>{{"sessionId", session}});
    } else {
        url->setQueryItems(std::nullopt);
    }
    const auto text = url->toString();
    if (!text) throw QuilloraError("Unable to build Meta Muse Voice Realtime WebSocket URL");
    return *text;
}

void validateAzureSpeechAPIBaseInput(std::string_view apiBase) {
    const auto base = trimmed(apiBase);
    // Uses the same placeholder rule as parseAzureBase, plus the empty case; a usable base returns
    // without effect.
    if (base.empty() || contains(base, "<") || contains(base, ">")) {
        throw QuilloraError("請先填入 Azure Speech-to-Text 資源的 API 基底網址，例如 " + std::string(kAzureSpeechExample) +
                            "（在 Azure 入口網站該資源的「金鑰與端點」頁面可以找到）。");
    }
}

void requireOfflineAllowedRealtimeURL(std::string_view url, bool offlineMode) {
    // Outside offline mode, every URL passes.
    if (!offlineMode) return;
    const auto parsed = Url::parse(url);
    // An unparseable URL gets an empty host and is refused. Only these two exact host names pass,
    // so other spellings of this machine are refused too.
    const auto host = parsed ? parsed->lowercasedHost() : std::string();
    if (host != "localhost" && host != "127.0.0.1") {
        throw QuilloraError("QUILLORA_OFFLINE 已啟用，API Base 只能使用 localhost 或 127.0.0.1。");
    }
}

} // namespace quillora
