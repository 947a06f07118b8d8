/*
 * Turns one recording into text along one of three paths: the injected on-device transcriber, a
 * realtime replay for realtime-only Azure models, or a single HTTP request built for the provider.
 * The HTTP body is Meta ASR multipart, Gemini or OpenRouter JSON, Azure multipart, or
 * OpenAI-compatible multipart. On the HTTP path the request record is archived before sending and
 * the masked reply after the response, so a failed status still leaves both files. OpenAiClients
 * keeps only injected collaborators and defaults; it passes prompt correction and prewarm to the
 * two services its constructor builds. The reply parser is then chosen by the provider kind.
 */
#include "ai/clients/open_ai_clients.h"

#include "ai/clients/effective_settings_validation.h"
#include "ai/clients/meta_asr_requests.h"
#include "ai/clients/provider_display_name.h"
#include "ai/clients/transcription_reply_text.h"
#include "ai/clients/transcription_request_bodies.h"
#include "config/quillora_logger.h"
#include "config/settings_environment.h"
#include "config/transcription_engine.h"
#include "credentials/core/api_key_mask.h"
#include "credentials/core/auth_mode.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "credentials/endpoint_resolver.h"
#include "util/cancellation.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/text.h"
#include "util/url.h"

namespace quillora {

namespace {

// Both names are used on every HTTP path, and archiveJSON always writes the request record under
// the first.
constexpr std::string_view kRequestFile = "transcription_request.json";
constexpr std::string_view kResponseFile = "transcription_response_body.json";
// The reason label handed to the curl HTTP/2 transport whenever the Groq route is chosen below.
constexpr std::string_view kGroqHttp2Reason = "groq_multipart_transcription_http3_workaround";

// Used when no realtime replay is injected. Realtime-only Azure models then fail with their model
// name instead of going down the HTTP path.
std::string replayUnavailable(const AppConfig&, const EffectiveOpenAiSettings& settings, std::string_view,
                              std::string_view, const std::optional<RecordingArchiveSession>&, QuilloraLogger&,
                              std::stop_token) {
    throw QuilloraError("Realtime replay transcription is not available for model " + settings.model);
}

// The reply as a JSON object; none for a top level of another kind. Text that is not JSON throws the
// reader's error unless `tolerant`.
std::optional<nlohmann::json> replyObject(std::string_view data, bool tolerant) {
    nlohmann::json value;
    try {
        // Only the JSON library's exceptions are caught. The tolerant form serves error replies,
        // where a body that is not JSON (an HTML error page, say) must still yield a description
        // built from the raw text.
        value = parseJson(data);
    } catch (const nlohmann::json::exception&) {
        if (tolerant)
            return std::nullopt;
        throw;
    }
    // An array or scalar at the top level gives none rather than the value, even in the
    // non-tolerant form.
    if (!value.is_object())
        return std::nullopt;
    return value;
}

void archiveJSON(const std::optional<RecordingArchiveSession>& archive, const nlohmann::json& record,
                 QuilloraLogger& logger) {
    // Without an archive session nothing is written.
    if (archive)
        archive->writeJSONBestEffort(kRequestFile, record, logger);
}

} // namespace

// The default for appleTranscriber_. It ignores every argument and always throws.
std::string onDeviceTranscriptionUnavailable(std::string_view, std::string_view, std::string_view,
                                             const std::optional<RecordingArchiveSession>&, std::stop_token) {
    throw QuilloraError("Apple 內建轉錄需要 macOS 26 以上。");
}

// Each empty option is replaced by its default, so the function members called later are never
// empty. offlineMode_ is declared, and so initialised, before prewarmer_ and corrector_, which are
// both built from it; reordering the members would hand them an empty function.
OpenAiClients::OpenAiClients(const RequestExecutor& requests, const HttpClient& http, QuilloraLogger& logger,
                             OpenAiClientsOptions options)
    : requests_(requests), logger_(logger),
      appleTranscriber_(options.appleTranscriber ? std::move(options.appleTranscriber)
                                                 : onDeviceTranscriptionUnavailable),
      realtimeReplay_(options.realtimeReplay ? std::move(options.realtimeReplay) : replayUnavailable),
      offlineMode_(options.offlineMode ? options.offlineMode : processOfflineMode),
      uuid_(options.uuid ? std::move(options.uuid) : makeUuid),
      prewarmer_(http, logger, {offlineMode_, options.prewarmThrottle, options.clock}),
      corrector_(requests, logger, std::move(options.executeToolCall),
                 {offlineMode_, std::move(options.onDeviceCorrection)}) {}

PromptCorrectionResult OpenAiClients::correct(const PromptCorrectionInput& input, ToolHost& toolHost,
                                              std::stop_token stop) const {
    // Pure delegation; the correction service shares requests_ and logger_ with transcription.
    return corrector_.correct(input, toolHost, stop);
}

void OpenAiClients::prewarmPromptCorrectionConnection(const AppConfig& config) {
    prewarmer_.prewarmPromptCorrectionConnection(config);
}

std::string OpenAiClients::transcribe(const AppConfig& config, std::string_view wav, std::string_view fileName,
                                      const std::optional<RecordingArchiveSession>& archive,
                                      std::stop_token stop) const {
    // Cancellation is checked before any work, including the on-device path.
    throwIfStopped(stop);
    // The empty check comes before settings are resolved, so the on-device transcriber never
    // receives an empty payload either.
    if (wav.empty())
        throw QuilloraError("WAV payload cannot be empty");
    const auto& options = config.transcription;
    const auto settings = EndpointResolver(config).resolveTranscription();
    const std::string wavBytes = std::to_string(wav.size());

    // Either the engine setting or a resolved Apple Foundation provider sends the audio on device.
    // That path skips validate, and this function writes no archive files for it.
    if (options.engine == TranscriptionEngine::appleSpeechAnalyzer ||
        settings.providerKind == ProviderKind::appleFoundation) {
        logger_.info("Apple SpeechAnalyzer transcription starting. engine=" + std::string(rawValue(options.engine)) +
                     ", provider=" + std::string(toString(settings.providerKind)) +
                     ", processing=on_device, language=" + diagnosticLogValue(options.language) +
                     ", wavBytes=" + wavBytes);
        return appleTranscriber_(wav, fileName, options.language, archive, stop);
    }

    // Validation runs only for the cloud paths, realtime replay included.
    validate(settings, "transcription model");
    // The replay writes its own files and logs, so none of the HTTP-path archiving below happens
    // for it.
    if (settings.providerKind == ProviderKind::azureSpeechToText && isAzureMAIRealtimeModel(settings.model)) {
        return realtimeReplay_(config, settings, wav, fileName, archive, logger_, stop);
    }

    // offlineMode_ is read once per transcription, and the built target follows that reading.
    const auto target =
        EndpointResolver::buildTarget(settings, EndpointResolver::Operation::transcription, offlineMode_());
    const bool isMeta = settings.providerKind == ProviderKind::metaAI;
    const bool isGemini = settings.providerKind == ProviderKind::googleGemini;
    bool isOpenRouter = isOpenRouterEndpoint(settings.apiBase);
    if (!isOpenRouter) {
        const auto url = Url::parse(target.uri);
        isOpenRouter = isOpenRouterEndpoint("https://" + (url ? url->lowercasedHost() : std::string()));
    }
    const bool usesCurl = shouldUseGroqTranscriptionHTTP2Transport(settings, target, isOpenRouter);
    // The trimmed language feeds the log, the Gemini and OpenRouter bodies and the archive record.
    // The Meta, Azure and OpenAI multipart builders receive options.language untrimmed.
    const std::string language = trimmed(options.language);
    // The archive and the log keep no user, password or key that a base may carry in its URL.
    const std::string safeUri = logSafeEndpoint(target.uri);

    // This label is for the log only. Azure is logged as "multipart", and a Gemini interactions
    // model is logged as "gemini_generate_content" while its archive record says
    // "gemini_interactions".
    std::string_view logEncoding = "multipart";
    if (isMeta) {
        logEncoding = "meta_asr_multipart";
    } else if (isGemini) {
        logEncoding = "gemini_generate_content";
    } else if (isOpenRouter) {
        logEncoding = "json_base64";
    }
    logger_.info("Transcription request starting. provider=" + std::string(toString(settings.providerKind)) +
                 ", apiBase=" + logSafeEndpoint(settings.apiBase) + ", model=" + settings.model +
                 ", operation=audio/transcriptions, requestUri=" + safeUri +
                 ", authMode=" + std::string(authModeLogLabel(target.authMode)) +
                 ", responseFormat=" + diagnosticLogValue(options.responseFormat) +
                 ", language=" + diagnosticLogValue(language) + ", wavBytes=" + wavBytes +
                 ", encoding=" + std::string(logEncoding) + ", transport=" + (usesCurl ? "curl_http2" : "urlsession") +
                 ", routingReason=" + routingReason(settings));

    HttpRequest request;
    request.url = target.uri;
    request.method = "POST";
    // The timeout is the configured whole number of seconds and applies to each request the
    // executor sends.
    request.timeout = std::chrono::seconds(config.openAi.requestTimeoutSeconds);

    // The record holds the log-safe URI, never target.uri. Each branch adds its own encoding and
    // fields, then archives the record before the request is sent.
    nlohmann::json record = {{"uri", safeUri}, {"fileName", std::string(fileName)}, {"wavBytes", wav.size()}};
    if (isMeta) {
        // Each request gets a fresh boundary from uuid_; the same value goes into the body and the
        // Content-Type header.
        const auto boundary = multipartBoundary(uuid_());
        auto meta = buildMetaASRMultipartBody(wav, fileName, settings.model, options.language, boundary);
        record["encoding"] = "meta_asr_multipart";
        // The Meta request JSON is archived as it is built, beside the upload fields.
        record["request"] = meta.requestJSON;
        archiveJSON(archive, record, logger_);
        request.body = std::move(meta.body);
        applyMetaASRHeaders(request, boundary);
    } else if (isGemini || isOpenRouter) {
        std::string body;
        // Gemini is checked before OpenRouter, so a Gemini provider reached through an OpenRouter
        // host still gets a Gemini body. An interactions model's body is built without the
        // language.
        if (isGemini) {
            const bool interactions = isGeminiInteractionsModel(settings.model);
            body = interactions ? geminiInteractionsTranscriptionBodyText(wav, settings.model)
                                : geminiTranscriptionBodyText(wav, language, settings.model);
            record["encoding"] = interactions ? "gemini_interactions" : "gemini_generate_content";
        } else {
            // OpenRouter gets a JSON body with the audio declared as "wav" and the trimmed
            // language.
            body = openRouterTranscriptionBodyText(wav, settings.model, "wav", language);
            record["encoding"] = "json_base64";
        }
        record["model"] = settings.model;
        record["language"] = language;
        archiveJSON(archive, record, logger_);
        request.body = std::move(body);
        request.headers.set("Content-Type", "application/json");
    } else if (settings.providerKind == ProviderKind::azureSpeechToText) {
        const auto boundary = multipartBoundary(uuid_());
        // The Azure definition is built once; the same value is archived and embedded in the
        // multipart body.
        const auto definition = azureSpeechToTextDefinition(settings.model, options.language);
        record["encoding"] = "multipart";
        record["model"] = settings.model;
        record["definition"] = definition;
        archiveJSON(archive, record, logger_);
        request.body = buildAzureSpeechToTextBody(wav, fileName, definition, boundary);
        request.headers.set("Content-Type", multipartContentType(boundary));
    } else {
        const auto boundary = multipartBoundary(uuid_());
        record["encoding"] = "multipart";
        record["model"] = settings.model;
        record["responseFormat"] = options.responseFormat;
        record["language"] = language;
        archiveJSON(archive, record, logger_);
        // The fallback for every other provider: standard multipart with the configured response
        // format, which also decides below whether the reply is read as JSON.
        request.body = buildOpenAICompatibleTranscriptionBody(wav, fileName, settings.model, options.responseFormat,
                                                              options.language, boundary);
        request.headers.set("Content-Type", multipartContentType(boundary));
    }
    // Auth is applied last, after the body and Content-Type are set, and it is never recorded in
    // the archive record.
    applyAuth(request, settings, target);

    // Only the Groq HTTP/2 case uses curl; every other path goes through the URL session
    // transport.
    const auto transport =
        usesCurl ? APIRequestTransport::curlHTTP2(std::string(kGroqHttp2Reason)) : APIRequestTransport::urlSession();
    // Each attempt copies the request's URL and headers only: the body is shared.
    const auto reply = requests_.sendAPIRequestWithRetries(
        "transcription", logger_, transport, std::nullopt, std::nullopt, [&] { return request; }, stop);
    // A stop during the request throws here, before the reply is archived, so a cancelled run
    // leaves no response file.
    throwIfStopped(stop);
    // A refusal may echo the key it was sent; the archive keeps the reply with the key masked.
    if (archive)
        archive->writeTextBestEffort(kResponseFile, maskingAPIKeys(reply.text, config.apiKeys()), logger_);

    // Any status outside 200–299 is a failure.
    if (reply.status < 200 || reply.status > 299) {
        // This check comes before the provider-specific errors, so an ignorable failure returns ""
        // for every provider, Meta included.
        if (isIgnorableAudioFailure(reply.status, reply.text))
            return {};
        if (isMeta) {
            // Meta's description is built from a tolerant parse of the reply, falling back to its
            // raw text.
            throw APIHTTPStatusError(reply.status,
                                     metaASRErrorDescription(reply.status, replyObject(reply.data, true), reply.text));
        }
        std::string hint;
        // The Azure hint is wrapped in newlines when present; otherwise the message goes straight
        // from the masked key to "Response".
        if (settings.providerKind == ProviderKind::azureSpeechToText) {
            if (auto azureHint = azureSpeechToTextErrorHint(settings.model, reply.text))
                hint = "\n" + *azureHint + "\n";
        }
        // The key is shown masked, but the raw reply text is included as received.
        throw APIHTTPStatusError(reply.status,
                                 "LLM transcription failed with status " + std::to_string(reply.status) +
                                     ".\nProvider: " + getProviderName(settings.apiBase, settings.providerKind) +
                                     "\nModel: " + settings.model + "\nAPI Key: " + maskAPIKey(settings.apiKey) + "\n" +
                                     hint + "\nResponse:\n" + reply.text);
    }

    // Subtitles and plain text are the transcript itself; only the JSON formats have a "text" to read.
    const bool multipartOpenAI =
        !isMeta && !isGemini && !isOpenRouter && settings.providerKind != ProviderKind::azureSpeechToText;
    // Only the OpenAI-compatible multipart path can request a plain-text format, so only there is
    // the body returned untouched.
    if (multipartOpenAI && isPlainTextResponseFormat(options.responseFormat))
        return reply.text;

    // Non-tolerant: a 2xx body that is not JSON throws the reader's error, while a non-object
    // gives none to the parser.
    const auto object = replyObject(reply.data, false);
    // The parser is chosen by provider kind alone. OpenRouter and OpenAI-compatible replies fall
    // to the default unless their kind is one of the three listed.
    switch (settings.providerKind) {
    case ProviderKind::googleGemini:
        return parseGeminiTranscriptionText(object);
    case ProviderKind::metaAI:
        return parseMetaASRTranscript(object);
    case ProviderKind::azureSpeechToText:
        return parseAzureSpeechToTextText(object);
    default:
        return parseTranscriptionText(object);
    }
}

} // namespace quillora
