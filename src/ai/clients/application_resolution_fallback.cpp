/*
 * Recovers from a failed open_app tool call by asking the correction's own model endpoint to pick
 * one installed application, then opening that application's launch target.
 * buildApplicationResolutionBody shapes the question in responses, Gemini or chat-completions
 * form. executeOpenApplicationFallback gathers the host's installed list, archives the request and
 * sends it with retries. It then archives the masked reply, extracts the reply text in the
 * matching provider style and hands it to resolveApplicationAnswer. The stop token is checked
 * before starting, after the reply arrives and again just before launching, so a cancelled run
 * opens nothing.
 */
#include "ai/clients/application_resolution_fallback.h"
#include "ai/clients/correction_request_bodies.h"

#include "ai/clients/model_parameters.h"
#include "ai/clients/responses_reply_text.h"
#include "ai/tools/application_name_resolution.h"
#include "ai/tools/json_reply_reader.h"
#include "ai/tools/reply_text_parsing.h"
#include "credentials/core/provider_endpoints.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "util/cancellation.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <cstdio>

namespace quillora {

// The reply must be a JSON object whose "app" is an exact displayName or null; the same text goes
// into the instructions, system_instruction or system message of whichever style is built.
const char* const kApplicationResolutionSystemText =
    "You choose the closest installed desktop application for a failed app-open request.\n"
    "Return JSON only, exactly {\"app\":\"Installed App Name\"} or {\"app\":null}.\n"
    "The app value must exactly match one displayName from the installed applications list.\n"
    "Use usageRank, usageScore, lastUsedAt, and launchCount only as tie-breakers between plausible name matches. "
    "Return null if there is no reasonable match.";

namespace {

// Both counters are cast to long long so they match a "%lld" pattern; output longer than 127
// characters is cut by snprintf. Example: iteration 1, callIndex 3 with the request pattern gives
// "open_application_resolution_loop_01_call_03_request.json".
std::string numberedName(const char* pattern, std::int64_t iteration, std::int64_t callIndex) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, static_cast<long long>(iteration), static_cast<long long>(callIndex));
    return buffer;
}

// An absent or non-string "app" argument yields "", which makes the caller rethrow the original
// failure instead of guessing.
std::string requestedAppName(const ToolCall& call) {
    const auto app = call.arguments.find("app");
    if (app == call.arguments.end() || !app->is_string())
        return "";
    return trimmed(app->get_ref<const std::string&>());
}

} // namespace

nlohmann::json buildApplicationResolutionBody(const AppConfig& config, const EffectiveOpenAiSettings& settings,
                                              EndpointResolver::Operation operation, std::string_view requestedApp,
                                              const std::vector<nlohmann::ordered_json>& installedApps) {
    // If the serialized list is not valid UTF-8, the model is sent "[]" so the body stays
    // encodable; it then sees no candidates.
    std::string context = toJsonText(nlohmann::ordered_json(installedApps), kCompactJson);
    if (!isValidUtf8(context))
        context = "[]";
    const std::string userText = "Requested app: " + std::string(requestedApp) + "\nInstalled applications: " + context;
    if (operation == EndpointResolver::Operation::transcription) {
        throw QuilloraError("Application resolution cannot use transcription operation");
    }
    // The responses style carries no temperature. A "reasoning" object is added only when
    // normalizedReasoningEffort returns an effort for this provider and model.
    if (operation == EndpointResolver::Operation::responses) {
        nlohmann::json body = {
            {"model", settings.model},
            {"instructions", kApplicationResolutionSystemText},
            {"input", nlohmann::json::array(
                          {{{"role", "user"},
                            {"content", nlohmann::json::array({{{"type", "input_text"}, {"text", userText}}})}}})},
        };
        if (const auto effort =
                normalizedReasoningEffort(config.aiPrompt.modelEffort, settings.providerKind, settings.model)) {
            body["reasoning"] = {{"effort", *effort}};
        }
        return body;
    }
    // Tested after the responses branch, so a Gemini provider with the responses operation still
    // gets a responses body.
    if (settings.providerKind == ProviderKind::googleGemini) {
        return {
            {"system_instruction", {{"parts", nlohmann::json::array({{{"text", kApplicationResolutionSystemText}}})}}},
            {"contents",
             nlohmann::json::array({{{"role", "user"}, {"parts", nlohmann::json::array({{{"text", userText}}})}}})},
            {"generationConfig", {{"temperature", config.aiPrompt.temperature}}},
        };
    }
    // The remaining case is chat completions. The Cerebras check runs with no tools and may throw
    // before any body exists, and provider parameters are added last with hasTools false.
    validateCerebrasChatConfiguration(config, settings, EnabledTools{});
    nlohmann::json body = {
        {"model", settings.model},
        {"temperature", config.aiPrompt.temperature},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", kApplicationResolutionSystemText}},
                                            {{"role", "user"}, {"content", userText}}})},
    };
    addChatProviderParameters(config, settings, /*hasTools=*/false, body);
    return body;
}

ApplicationResolutionOutcome
executeOpenApplicationFallback(const RequestExecutor& requests, const AppConfig& config,
                               const EffectiveOpenAiSettings& settings, EndpointResolver::Operation operation,
                               const RequestTarget& target, ToolHost& host, const ToolCall& call,
                               std::exception_ptr firstError, std::int64_t iteration, std::int64_t callIndex,
                               const RecordingArchiveSession* archive, QuilloraLogger& logger, std::stop_token stop) {
    throwIfStopped(stop);
    const std::string requested = requestedAppName(call);
    // Without a requested name there is nothing to match, so the caller sees the open_app error
    // itself rather than a fallback error.
    if (requested.empty())
        std::rethrow_exception(firstError);

    // An empty installed list fails at once, before any network request.
    const auto entries = host.installedApplications();
    if (entries.empty()) {
        throw QuilloraError("Unable to open application: " + requested +
                            ". No installed applications were found for fallback matching.");
    }
    // The names and the request context come from the same entries, so the answer is matched
    // against exactly the list the model was shown.
    const auto names = installedApplicationNames(entries);
    const nlohmann::json body =
        buildApplicationResolutionBody(config, settings, operation, requested, applicationResolutionContext(entries));

    if (archive) {
        // The fixed-name copy is overwritten by each later fallback in the session, while the
        // numbered copy keeps one file per loop iteration and call.
        archive->writeJSONBestEffort("open_application_resolution_request.json", body, logger);
        archive->writeJSONBestEffort(
            numberedName("open_application_resolution_loop_%02lld_call_%02lld_request.json", iteration, callIndex),
            body, logger);
    }

    const HttpRequest request = correctionHttpRequest(config, settings, target, body);

    // The factory hands back a copy of the same prepared request for every attempt.
    const APIRequestResult reply = requests.sendAPIRequestWithRetries(
        "open application fallback", logger, APIRequestTransport::urlSession(), 3.0, 10.0,
        [&request] { return request; }, stop);
    throwIfStopped(stop);

    // Archiving happens before the status check, so failed replies are kept too.
    if (archive) {
        // A refusal may echo the key it was sent; the archive keeps the reply with the key masked.
        const std::string archived = maskingAPIKeys(reply.text, config.apiKeys());
        archive->writeTextBestEffort("open_application_resolution_response_body.json", archived, logger);
        archive->writeTextBestEffort(
            numberedName("open_application_resolution_loop_%02lld_call_%02lld_response_body.json", iteration,
                         callIndex),
            archived, logger);
    }
    // Any status outside 200–299 becomes an APIHTTPStatusError whose message embeds the reply
    // text.
    if (reply.status < 200 || reply.status > 299) {
        throw APIHTTPStatusError(reply.status, "Open application fallback failed with status " +
                                                   std::to_string(reply.status) + ".\n\nResponse:\n" + reply.text);
    }

    const nlohmann::json parsed = readJsonObjectOrArray(reply.data);
    std::string answer;
    // Gemini is checked first, then responses, then chat. A reply with no extractable text becomes
    // "" and is left to resolveApplicationAnswer.
    if (settings.providerKind == ProviderKind::googleGemini) {
        answer = parseGeminiText(parsed).value_or("");
    } else if (operation == EndpointResolver::Operation::responses) {
        answer = parseResponsesText(parsed);
    } else {
        answer = parseChatText(parsed).value_or("");
    }
    answer = trimmed(answer);

    // resolveApplicationAnswer returns the matched display name and its entry; entry.launchTarget
    // is what actually gets opened.
    const auto [resolved, entry] = resolveApplicationAnswer(answer, requested, names, entries);
    throwIfStopped(stop);
    host.openApplicationTarget(entry.launchTarget);

    // The tool result reports both names, and the trace records the exact body and the raw reply.
    return {
        {call.name, "Opened application: " + resolved + " (matched from: " + requested + ")"},
        {{"request", body}, {"responseBody", reply.text}, {"matchedApp", resolved}, {"requestedApp", requested}},
    };
}

} // namespace quillora
