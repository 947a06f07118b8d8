/*
 * Corrects a transcript with the AI-prompt model. It resolves the settings, sends Apple Foundation
 * to the injected on-device corrector, and otherwise uses one of three wire styles: chat
 * completions, responses or Gemini generateContent. The request body is built once and then grown
 * in place. A reply with tool calls goes to runToolIteration, its results are appended to the
 * body, and the request is sent again. The loop ends when a reply has no calls, when the iteration
 * returns an end, or when something throws. Every round's request and masked reply are archived
 * under numbered names, and the first round is also archived under fixed names.
 */
#include "ai/clients/prompt_correction.h"

#include "ai/clients/correction_request_bodies.h"
#include "ai/clients/effective_settings_validation.h"
#include "ai/clients/model_parameters.h"
#include "ai/clients/provider_display_name.h"
#include "ai/clients/responses_reply_text.h"
#include "ai/clients/tool_call_loop.h"
#include "ai/clients/tool_call_turns.h"
#include "ai/clients/vision_models.h"
#include "ai/tools/json_reply_reader.h"
#include "ai/tools/reply_text_parsing.h"
#include "ai/tools/structured_output_text.h"
#include "ai/tools/tool_call_parsing.h"
#include "ai/tools/tool_execution.h"
#include "config/settings_environment.h"
#include "credentials/core/api_key_mask.h"
#include "credentials/core/auth_mode.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "credentials/endpoint_resolver.h"
#include "util/cancellation.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <cstdio>
#include <filesystem>

namespace quillora {

namespace {

// The style is chosen once per call and then selects the body builder, tool-call parser, text
// parser and result appender in every round.
enum class CorrectionStyle { chatCompletions, responses, geminiGenerateContent };

// The key is masked here; this text is shared by the failed-status error and the no-text error.
std::string replyFailureDetails(const EffectiveOpenAiSettings& settings, std::string_view replyText) {
    return "Provider: " + getProviderName(settings.apiBase, settings.providerKind) + "\nModel: " + settings.model +
           "\nAPI Key: " + maskAPIKey(settings.apiKey) + "\n\nResponse:\n" + std::string(replyText);
}

// A reply without text (null content, a refusal, only reasoning, a blocked Gemini answer) would deliver
// nothing and drop the dictation; failing lets the caller deliver the transcript instead.
QuilloraError noTextError(const EffectiveOpenAiSettings& settings, std::string_view replyText) {
    return QuilloraError("LLM prompt correction returned no text.\n" + replyFailureDetails(settings, replyText));
}

} // namespace

// An injected pipeline wins. Otherwise one is built from the output-conversion settings with no
// deterministic replacement file, rooted at the process's current directory at call time.
OutputConversionPipeline toolArgumentPipelineFor(const PromptCorrectionInput& input) {
    if (input.outputConversionPipeline)
        return *input.outputConversionPipeline;
    OutputConversionOptions options;
    options.enabled = input.config.outputConversion.enabled;
    options.chinese = input.config.outputConversion.chinese;
    options.deterministicReplacementFile = "";
    return OutputConversionPipeline(options, std::filesystem::current_path());
}

// The default for onDevice_. It ignores every argument and always throws.
PromptCorrectionResult onDevicePromptCorrectionUnavailable(const PromptCorrectionInput& /*input*/,
                                                           const EffectiveOpenAiSettings& /*settings*/,
                                                           ToolHost& /*toolHost*/, QuilloraLogger& /*logger*/,
                                                           std::stop_token /*stop*/) {
    throw QuilloraError("Apple Foundation 模型目前不可用。");
}

// Each empty dependency is replaced by its default, so executeToolCall_, offlineMode_ and
// onDevice_ can always be called.
PromptCorrectionService::PromptCorrectionService(const RequestExecutor& requests, QuilloraLogger& logger,
                                                 ToolCallExecutor executeToolCall, Options options)
    : requests_(requests), logger_(logger),
      executeToolCall_(executeToolCall ? std::move(executeToolCall) : ToolCallExecutor(quillora::executeToolCall)),
      offlineMode_(options.offlineMode ? std::move(options.offlineMode) : processOfflineMode),
      onDevice_(options.onDevice ? std::move(options.onDevice) : onDevicePromptCorrectionUnavailable) {}

PromptCorrectionResult PromptCorrectionService::correct(const PromptCorrectionInput& input, ToolHost& toolHost,
                                                        std::stop_token stop) const {
    throwIfStopped(stop);
    // A blank transcript returns the default result before settings are resolved, so nothing is
    // logged, archived or sent.
    if (isBlank(input.transcription))
        return {};

    const AppConfig& config = input.config;
    const EffectiveOpenAiSettings settings = EndpointResolver(config).resolveAiPrompt();

    if (settings.providerKind == ProviderKind::appleFoundation) {
        // The on-device model gets a copy of the input without the image, and it runs without
        // validate.
        PromptCorrectionInput onDeviceInput = input;
        onDeviceInput.image.reset();
        return onDevice_(onDeviceInput, settings, toolHost, logger_, stop);
    }

    validate(settings, "AI prompt model");
    // The image is sent only when the model is recognised as vision-capable; otherwise it is
    // dropped silently.
    const std::optional<ContextImage> image = supportsVisionModel(settings.model) ? input.image : std::nullopt;

    CorrectionStyle style = CorrectionStyle::chatCompletions;
    // The responses style takes priority, so a Gemini provider on the Responses API uses the
    // responses style.
    if (usesResponsesAPI(settings)) {
        style = CorrectionStyle::responses;
    } else if (settings.providerKind == ProviderKind::googleGemini) {
        style = CorrectionStyle::geminiGenerateContent;
    }
    // Gemini generateContent builds its target with the chat operation; only the responses style
    // uses the responses operation.
    const auto operation = style == CorrectionStyle::responses ? EndpointResolver::Operation::responses
                                                               : EndpointResolver::Operation::chat;
    const RequestTarget target = EndpointResolver::buildTarget(settings, operation, offlineMode_());
    // The Cerebras effort check runs only for chat completions, before the body is built, so a
    // refused effort throws without sending anything.
    if (style == CorrectionStyle::chatCompletions) {
        validateCerebrasChatConfiguration(config, settings, input.enabledTools);
    }
    const OutputConversionPipeline pipeline = toolArgumentPipelineFor(input);

    nlohmann::json body;
    switch (style) {
    case CorrectionStyle::responses:
        body = buildResponsesBody(config, settings, input.systemPrompt, input.transcription, image, input.enabledTools);
        break;
    case CorrectionStyle::geminiGenerateContent:
        body = buildGeminiChatBody(config, input.systemPrompt, input.transcription, image, input.enabledTools);
        break;
    case CorrectionStyle::chatCompletions:
        body = buildChatBody(config, settings, input.systemPrompt, input.transcription, image, input.enabledTools);
        break;
    }

    // The pointer refers into input.archive and stays valid only while `input` lives, which covers
    // this whole call.
    const RecordingArchiveSession* archive = input.archive ? &*input.archive : nullptr;
    // The system prompt is archived once, not on every round.
    if (archive)
        archive->writeTextBestEffort("prompt_correction_system_prompt.txt", input.systemPrompt, logger_);

    logger_.info("Prompt correction request starting. provider=" + std::string(toString(settings.providerKind)) +
                 ", apiBase=" + logSafeEndpoint(settings.apiBase) + ", model=" + settings.model +
                 ", operation=" + (style == CorrectionStyle::responses ? "responses" : "chat/completions") +
                 ", requestUri=" + logSafeEndpoint(target.uri) + ", authMode=" +
                 std::string(authModeLogLabel(target.authMode)) + ", imageIncluded=" + (image ? "true" : "false") +
                 ", toolsEnabled=" + (input.enabledTools.any() ? "true" : "false") +
                 ", routingReason=" + routingReason(settings));

    const std::int64_t limit = config.aiPrompt.toolCallLoopLimit;
    const bool structuredOutput = config.aiPrompt.enableStructuredOutput;
    // Cancellation is checked again after the body is built, before the first request.
    throwIfStopped(stop);

    // The context holds references that every round shares, including this object's executor and
    // tool runner.
    const ToolLoopContext toolContext{
        config,      settings, target,   operation, input.enabledTools, input.allowToolFinalOutput,
        toolHost,    archive,  pipeline, logger_,   requests_,          executeToolCall_,
        offlineMode_};
    // The trace grows across all rounds; only runToolIteration writes to it.
    nlohmann::json trace = nlohmann::json::array();
    bool suppressForegroundInjection = false;
    bool toolsRan = false;

    // The loop has no bound of its own. It exits only through a reply without tool calls, an
    // outcome.end from runToolIteration, or a thrown error, and the limit is passed to
    // runToolIteration each round.
    for (std::int64_t iteration = 1;; ++iteration) {
        if (archive) {
            // The archive names are numbered per round. Round 1 is also written under fixed names,
            // which stay as the first request even after later rounds.
            archive->writeJSONBestEffort(correctionLoopFileName(iteration, "request.json"), body, logger_);
            if (iteration == 1)
                archive->writeJSONBestEffort("prompt_correction_request.json", body, logger_);
        }

        // The HTTP request is rebuilt every round because the body has grown with the previous
        // round's tool results.
        const HttpRequest request = correctionHttpRequest(config, settings, target, body);

        const APIRequestResult reply = requests_.sendAPIRequestWithRetries(
            "prompt correction", logger_, APIRequestTransport::urlSession(), 3.0, 10.0, [&request] { return request; },
            stop);
        // A stop during the request throws before the reply is archived.
        throwIfStopped(stop);

        if (archive) {
            // A refusal may echo the key it was sent; the archive keeps the reply with the key masked.
            const std::string archived = maskingAPIKeys(reply.text, config.apiKeys());
            archive->writeTextBestEffort(correctionLoopFileName(iteration, "response_body.json"), archived, logger_);
            if (iteration == 1) {
                archive->writeTextBestEffort("prompt_correction_response_body.json", archived, logger_);
            }
        }
        // Unlike transcription, no failed status is treated as ignorable; every failure throws
        // with the masked key and the raw reply.
        if (reply.status < 200 || reply.status > 299) {
            throw APIHTTPStatusError(reply.status, "LLM prompt correction failed with status " +
                                                       std::to_string(reply.status) + ".\n" +
                                                       replyFailureDetails(settings, reply.text));
        }

        const nlohmann::json parsed = readJsonObjectOrArray(reply.data);
        std::vector<ToolCall> calls;
        switch (style) {
        case CorrectionStyle::responses:
            calls = parseResponsesToolCalls(parsed);
            break;
        case CorrectionStyle::geminiGenerateContent:
            calls = parseGeminiToolCalls(parsed);
            break;
        case CorrectionStyle::chatCompletions:
            calls = parseChatToolCalls(parsed);
            break;
        }

        // A reply with no tool calls is final, whichever style sent it.
        if (calls.empty()) {
            std::string text;
            switch (style) {
            case CorrectionStyle::responses:
                text = trimmed(parseResponsesText(parsed));
                break;
            case CorrectionStyle::geminiGenerateContent:
                text = trimmed(parseGeminiText(parsed).value_or(""));
                break;
            case CorrectionStyle::chatCompletions:
                // Chat text is not trimmed here; the blank checks and the trim below cover it.
                text = parseChatText(parsed).value_or("");
                break;
            }
            // Tested before the structured-output reader, whose message would hide what the model sent.
            if (!toolsRan && isBlank(text))
                throw noTextError(settings, reply.text);
            // The structured reader gets the text untrimmed, and its result is trimmed after.
            if (structuredOutput)
                text = parseStructuredOutputText(text);
            text = trimmed(text);
            // Once tools have run, empty text is returned instead of thrown.
            if (!toolsRan && text.empty())
                throw noTextError(settings, reply.text);
            // The flag is only logged here; the caller receives it in the result.
            if (suppressForegroundInjection) {
                logger_.info("Prompt correction completed after side-effect tool calls; retaining prompt correction "
                             "text in the archive while suppressing foreground text injection.");
            }
            return {std::move(text), suppressForegroundInjection};
        }

        ToolIterationOutcome outcome =
            runToolIteration(toolContext, iteration, limit, suppressForegroundInjection, trace, calls, stop);
        // A set outcome.end returns as is, without appending the results or sending another
        // request.
        if (outcome.end)
            return *outcome.end;

        // The results are appended to the same body, so the next request carries the whole
        // exchange so far.
        switch (style) {
        case CorrectionStyle::responses:
            appendResponsesToolResults(body, calls, outcome.results);
            break;
        case CorrectionStyle::geminiGenerateContent:
            appendGeminiToolResults(body, calls, outcome.results);
            break;
        case CorrectionStyle::chatCompletions:
            appendChatToolResults(body, calls, outcome.results);
            break;
        }
        throwIfStopped(stop);
        // The flag is sticky: once any round asks to suppress foreground injection, the final
        // result carries it.
        suppressForegroundInjection = suppressForegroundInjection || outcome.suppressForegroundInjection;
        // From here on an empty final text no longer throws.
        toolsRan = true;
    }
}

} // namespace quillora
