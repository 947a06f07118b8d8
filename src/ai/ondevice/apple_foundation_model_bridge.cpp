/*
 * Runs prompt correction on Apple's on-device model and exposes each enabled tool to it through a
 * ToolCallHandler. correct builds one shared BridgeContext, wraps every enabled tool in a handler,
 * and calls runtime.generate; the engine then calls the handlers, which may run concurrently. Each
 * handler takes the next iteration number under the limit, executes the tool (with an open_app
 * fallback), archives the call and its result, and records the trace plus the stop, suppression
 * and error flags in the shared state. A handler ends the loop by throwing. correct then reads the
 * shared state to turn the engine's failure into an empty early result or to rethrow the tool's
 * own error.
 */
#include "ai/ondevice/apple_foundation_model_bridge.h"

#include "ai/clients/structured_output.h"
#include "ai/clients/tool_call_turns.h"
#include "ai/ondevice/on_device_open_application_fallback.h"
#include "ai/tools/structured_output_text.h"
#include "ai/tools/tool_argument_finalization.h"
#include "ai/tools/tool_execution.h"
#include "ai/tools/tool_loop_rules.h"
#include "config/settings_environment.h"
#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"
#include "util/exception_description.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace quillora::AppleFoundationModelBridge {

namespace {

// Zero-pads the iteration to two digits, so files sort in call order: iteration 3 with
// "tool_calls.json" gives "prompt_correction_loop_03_tool_calls.json". Longer results are cut to
// 63 characters by snprintf.
std::string loopFileName(int iteration, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "prompt_correction_loop_%02d_%s", iteration, suffix);
    return name;
}

// Everything the handlers of one correction share.
struct BridgeContext {
    // config, toolHost, logger and runtime are held by reference, so they must outlive every copy
    // of the handlers.
    const AppConfig& config;
    EnabledTools enabledTools;
    // Decides whether a result that suppresses foreground injection also ends the loop; see
    // finish.
    bool allowToolFinalOutput = false;
    ToolHost& toolHost;
    std::optional<RecordingArchiveSession> archive;
    OutputConversionPipeline pipeline;
    QuilloraLogger& logger;
    const AppleFoundationModelRuntime& runtime;
    ToolCallExecutor execute;
    // A single call budget for the whole correction, shared by every tool. correct clamps it to at
    // least 1.
    int limit = 1;
    // Shared with correct, which reads it after generate fails. Every access goes through
    // state.lock.
    std::shared_ptr<AppleFoundationToolLoopState> state;
    // Kept apart from state.lock, so a slow trace write never blocks other handlers from updating
    // the state.
    std::shared_ptr<std::mutex> traceFileLock = std::make_shared<std::mutex>();
};

// A callable bound to one tool. Every handler shares the same context, so calls to any tool count
// against the same limit and fill the same trace.
class ToolCallHandler {
public:
    ToolCallHandler(std::shared_ptr<const BridgeContext> context, ToolSpec definition)
        : context_(std::move(context)), definition_(std::move(definition)) {}

    // Takes the next iteration number under the lock, so concurrent calls each get a distinct n.
    // Once the count reaches the limit, the error is stored for correct and thrown after the lock
    // is released. Example: with limit 2, the first two calls get n=1 and n=2, and the third
    // throws.
    std::string operator()(const nlohmann::json& arguments, std::stop_token stop) const {
        throwIfStopped(stop);
        const BridgeContext& c = *context_;
        AppleFoundationToolLoopState& state = *c.state;
        int n = 0;
        {
            std::unique_lock guard(state.lock);
            if (state.iteration >= c.limit) {
                const QuilloraError error("AI prompt correction exceeded the tool call loop limit (" +
                                          std::to_string(c.limit) + ")");
                state.capturedError = std::make_exception_ptr(error);
                guard.unlock();
                throw error;
            }
            n = ++state.iteration;
        }

        ToolCall call;
        // Call ids follow the iteration ("call_1", "call_2"), and callIndex is always 1 because
        // each engine call carries exactly one tool call.
        call.id = "call_" + std::to_string(n);
        call.name = definition_.name;
        try {
            // A finalization failure is captured so correct can rethrow it in place of the
            // engine's error. No trace entry is written for it.
            call.arguments = finalizeToolArgumentDictionary(arguments, c.pipeline);
        } catch (...) {
            capture(std::current_exception());
            throw;
        }
        if (c.archive) {
            c.archive->writeJSONBestEffort(loopFileName(n, "tool_calls.json"), nlohmann::json::array({toolCallJSON(call)}),
                                           c.logger);
        }

        const bool offline = processOfflineMode();
        std::optional<ToolCallResult> result;
        std::optional<OpenApplicationFallbackOutcome> fallback;
        try {
            result = c.execute(c.enabledTools, c.toolHost, call, offline, stop);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Only "open_app" gets a fallback, and never after cancellation. fail never returns,
            // so the fallback is attempted only for a failed open_app call.
            if (definition_.name != "open_app" || isCancellation(error))
                fail(n, call, error);
            try {
                fallback = executeAppleFoundationOpenApplicationFallback(c.config, c.toolHost, call, error, n, 1,
                                                                         c.archive, c.logger, c.runtime, stop);
            } catch (...) {
                fail(n, call, std::current_exception());
            }
        }
        // Reaching this point means either the fallback succeeded or execute returned, so result
        // holds a value for the second return.
        if (fallback)
            return finish(n, call, fallback->result, fallback->trace);
        return finish(n, call, *result, std::nullopt);
    }

private:
    void capture(const std::exception_ptr& error) const {
        std::lock_guard guard(context_->state->lock);
        context_->state->capturedError = error;
    }

    // Handlers run concurrently and the file is rewritten in place: one writer at a time, each writing the trace
    // as it is when its turn comes, so the file is never interleaved and never ends older than the last call.
    void writeTrace() const {
        if (!context_->archive)
            return;
        std::lock_guard writing(*context_->traceFileLock);
        nlohmann::json steps;
        {
            std::lock_guard guard(context_->state->lock);
            steps = context_->state->toolTrace;
        }
        context_->archive->writeJSONBestEffort("prompt_correction_tool_trace.json", {{"steps", steps}},
                                               context_->logger);
    }

    // Records the failed call, archives the trace and throws the call's own error on to the model's answer.
    [[noreturn]] void fail(int n, const ToolCall& call, const std::exception_ptr& error) const {
        const nlohmann::json entry = {{"iteration", n},
                                      {"callIndex", 1},
                                      {"call", toolCallJSON(call)},
                                      {"status", "failed"},
                                      {"error", exceptionDescription(error)}};
        {
            std::lock_guard guard(context_->state->lock);
            context_->state->toolTrace.push_back(entry);
            context_->state->capturedError = error;
        }
        writeTrace();
        std::rethrow_exception(error);
    }

    std::string finish(int n, const ToolCall& call, const ToolCallResult& result,
                       const std::optional<nlohmann::json>& fallbackTrace) const {
        const BridgeContext& c = *context_;
        nlohmann::json entry = {{"iteration", n},
                                {"callIndex", 1},
                                {"call", toolCallJSON(call)},
                                {"status", fallbackTrace ? "succeeded_via_fallback" : "succeeded"},
                                {"output", result.output}};
        if (fallbackTrace)
            entry["fallback"] = *fallbackTrace;
        // The loop ends when the results ask to stop, or when a result suppresses foreground
        // injection and tool final output is not allowed. Example: suppress true with
        // allowToolFinalOutput false ends it; with true, suppression is recorded and the loop goes
        // on.
        const bool suppress = toolResultsSuppressForegroundInjection({result}, c.allowToolFinalOutput);
        const bool stopLoop = toolResultsStopToolLoop({call}, {result});
        const bool ends = stopLoop || (suppress && !c.allowToolFinalOutput);
        {
            std::lock_guard guard(c.state->lock);
            c.state->toolTrace.push_back(entry);
            // Suppression only ever gets set here, never cleared, so one call that sets it holds
            // it for the rest of the correction.
            if (suppress)
                c.state->suppressForegroundInjection = true;
            if (ends)
                c.state->stoppedEarly = true;
        }
        if (c.archive) {
            c.archive->writeJSONBestEffort(loopFileName(n, "tool_results.json"),
                                           nlohmann::json::array({{{"name", result.name}, {"output", result.output}}}),
                                           c.logger);
        }
        // The trace is written before the signal is thrown, so the last step is archived. The
        // signal passes up through the engine, and correct sees stoppedEarly.
        writeTrace();
        if (ends)
            throw AppleFoundationEarlyStopSignal();
        return result.output;
    }

    std::shared_ptr<const BridgeContext> context_;
    ToolSpec definition_;
};

} // namespace

PromptCorrectionResult correct(const PromptCorrectionInput& input, const EffectiveOpenAiSettings& settings,
                               ToolHost& toolHost, QuilloraLogger& logger, const AppleFoundationModelRuntime& runtime,
                               std::stop_token stop, const ToolCallExecutor& executeToolCall) {
    throwIfStopped(stop);
    // Availability is checked before anything is built. An unavailable runtime that gives no
    // reason gets a fixed message.
    if (!runtime.isAvailable()) {
        const auto reason = runtime.unavailabilityReason();
        throw QuilloraError(reason ? *reason : "Apple Foundation 模型目前不可用。");
    }
    // The image is not passed to the model; the request goes on with text and tools.
    if (input.image) {
        logger.info("Apple Foundation on-device model does not consume image context; proceeding with text and "
                    "tools.");
    }
    const AppConfig& config = input.config;
    // The executor falls back to quillora::executeToolCall when none is given. The clamp turns a
    // limit of 0 or below into 1 and caps large values, so the int cast cannot overflow.
    auto context = std::make_shared<BridgeContext>(BridgeContext{
        config, input.enabledTools, input.allowToolFinalOutput, toolHost, input.archive,
        toolArgumentPipelineFor(input), logger,
        runtime, executeToolCall ? executeToolCall : ToolCallExecutor(quillora::executeToolCall),
        // Below 2 allows one call; the configuration never holds more than a handful.
        static_cast<int>(std::clamp<std::int64_t>(config.aiPrompt.toolCallLoopLimit, 1, 1'000'000)),
        std::make_shared<AppleFoundationToolLoopState>()});
    const auto definitions = enabledToolSpecs(input.enabledTools);
    const double temperature = config.aiPrompt.temperature;
    const bool structuredOutput = config.aiPrompt.enableStructuredOutput;
    const std::string instructions =
        structuredOutput ? structuredOutputSystemPrompt(input.systemPrompt) : input.systemPrompt;
    const auto& archive = input.archive;
    if (archive) {
        archive->writeTextBestEffort("prompt_correction_system_prompt.txt", instructions, logger);
        nlohmann::json names = nlohmann::json::array();
        for (const auto& definition : definitions)
            names.push_back(definition.name);
        // Only the tool names are archived, not their specs.
        archive->writeJSONBestEffort("prompt_correction_request.json",
                                     {{"provider", "appleFoundation"},
                                      {"apiBase", settings.apiBase},
                                      {"model", settings.model},
                                      {"temperature", temperature},
                                      {"structuredOutput", structuredOutput},
                                      {"enabledTools", names},
                                      {"transcription", input.transcription}},
                                     logger);
    }

    std::vector<AppleFoundationBridgedTool> tools;
    // Every handler shares this one const context; only the state behind it changes.
    const std::shared_ptr<const BridgeContext> shared = context;
    for (const auto& definition : definitions)
        tools.push_back({definition, ToolCallHandler(shared, definition)});
    logger.info("Apple Foundation prompt correction starting. provider=" + std::string(toString(settings.providerKind)) +
                ", model=" + settings.model + ", structuredOutput=" + (structuredOutput ? "true" : "false") +
                ", tools=" + std::to_string(tools.size()));

    AppleFoundationToolLoopState& state = *context->state;
    std::string reply;
    try {
        reply = runtime.generate(instructions, input.transcription, temperature, structuredOutput, tools, stop);
        throwIfStopped(stop);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (...) {
        if (stop.stop_requested())
            throw CancellationError();
        bool stoppedEarly = false;
        bool suppress = false;
        std::exception_ptr captured;
        {
            std::lock_guard guard(state.lock);
            stoppedEarly = state.stoppedEarly;
            suppress = state.suppressForegroundInjection;
            captured = state.capturedError;
        }
        // An early stop counts as a success with empty text; the flag tells the caller whether to
        // skip foreground injection.
        if (stoppedEarly) {
            if (archive) {
                archive->writeJSONBestEffort(
                    "prompt_correction_response_body.json",
                    {{"status", "stopped_after_terminal_tool"}, {"suppressForegroundInjection", suppress}}, logger);
            }
            return {"", suppress};
        }
        // The engine reports a failed tool wrapped in its own error; the user sees the tool's.
        if (captured)
            std::rethrow_exception(captured);
        // With nothing captured, the engine's own exception propagates unchanged.
        throw;
    }
    // The raw reply is archived under a .json name even when it is plain text.
    if (archive)
        archive->writeTextBestEffort("prompt_correction_response_body.json", reply, logger);
    std::string text = reply;
    if (structuredOutput) {
        // A structured reply that fails to parse falls back to the raw reply instead of failing
        // the correction.
        try {
            text = parseStructuredOutputText(reply);
        } catch (const std::exception&) {
            text = reply;
        }
    }
    // The flag is read under the lock because a handler may have set it.
    std::lock_guard guard(state.lock);
    return {text, state.suppressForegroundInjection};
}

} // namespace quillora::AppleFoundationModelBridge
