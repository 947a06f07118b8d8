/*
 * Runs one iteration of a prompt correction's tool loop. It archives the model's calls, finalizes
 * their arguments and executes them in order through the context's executor, recording each in a
 * trace that the caller owns and that grows across iterations. It then applies the tool policy to
 * decide whether the correction ends here or the results go back to the model. The trace file is
 * rewritten when a call fails and again at the end of the iteration. A failed open_app call gets
 * one more chance through the application resolution fallback before its error propagates.
 */
#include "ai/clients/tool_call_loop.h"

#include "ai/clients/application_resolution_fallback.h"
#include "ai/clients/tool_call_turns.h"
#include "ai/tools/tool_argument_finalization.h"
#include "ai/tools/tool_execution.h"
#include "ai/tools/tool_loop_rules.h"
#include "credentials/core/redacted_error_text.h"
#include "util/cancellation.h"
#include "util/exception_description.h"

#include <cstdio>

namespace quillora {

namespace {

const char* flagText(bool value) {
    return value ? "true" : "false";
}

nlohmann::json traceEntry(std::int64_t iteration, std::size_t callIndex, const ToolCall& parsedCall) {
    return {{"iteration", iteration},
            {"callIndex", static_cast<std::int64_t>(callIndex)},
            {"call", toolCallJSON(parsedCall)}};
}

// One line per tool action, naming what it aimed at but never a script, pasted text or URL query.
void logToolAction(QuilloraLogger& logger, const ToolCall& call, const char* outcome) {
    logger.info("Tool action finished. tool=" + call.name + ", target=" + toolActionTarget(call) +
                ", outcome=" + outcome);
}

} // namespace

ToolIterationOutcome runToolIteration(const ToolLoopContext& context, std::int64_t iteration, std::int64_t limit,
                                      bool suppressionSoFar, nlohmann::json& trace, const std::vector<ToolCall>& calls,
                                      std::stop_token stop) {
    const auto* archive = context.archive;
    if (archive) {
        nlohmann::json callsJSON = nlohmann::json::array();
        for (const auto& call : calls)
            callsJSON.push_back(toolCallJSON(call));
        // Archived before finalization, so this file holds the arguments as the model sent them.
        archive->writeJSONBestEffort(correctionLoopFileName(iteration, "tool_calls.json"), callsJSON, context.logger);
    }

    // A copy, so finalization leaves `calls` untouched; the trace entries and the stop-loop check
    // use the originals.
    std::vector<ToolCall> finalized = calls;
    for (auto& call : finalized)
        call.arguments = finalizeToolArgumentDictionary(call.arguments, context.pipeline);

    // Adds the failure to the trace and rewrites the whole trace file so it is kept despite the
    // error, then rethrows the error, which ends the iteration.
    const auto failCall = [&](nlohmann::json entry, const std::exception_ptr& error) {
        entry["status"] = "failed";
        // The error text has the configured API keys redacted before it enters the trace.
        entry["error"] = redactingSecrets(exceptionDescription(error), context.config.apiKeys());
        trace.push_back(std::move(entry));
        if (archive)
            archive->writeJSONBestEffort("prompt_correction_tool_trace.json", trace, context.logger);
        std::rethrow_exception(error);
    };

    std::vector<ToolCallResult> results;
    for (std::size_t index = 0; index < finalized.size(); ++index) {
        // Checked before each call, so a stop between calls runs no further tool.
        throwIfStopped(stop);
        const ToolCall& call = finalized[index];
        // The position is 1-based, and the entry shows the unfinalized call.
        nlohmann::json entry = traceEntry(iteration, index + 1, calls[index]);
        // Holds the error outside the catch block so the open_app fallback can receive it.
        std::exception_ptr failure;
        try {
            ToolCallResult result =
                context.executeToolCall(context.enabledTools, context.toolHost, call, context.offlineMode(), stop);
            logToolAction(context.logger, call, "succeeded");
            // The tool has acted, but a correction cancelled meanwhile must not carry on with its result.
            throwIfStopped(stop);
            entry["status"] = "succeeded";
            entry["output"] = result.output;
            trace.push_back(std::move(entry));
            results.push_back(std::move(result));
            continue;
        } catch (...) {
            failure = std::current_exception();
            logToolAction(context.logger, call, isCancellation(failure) ? "cancelled" : "failed");
        }

        // Any tool other than open_app ends the iteration at its first error, and the calls after
        // it do not run.
        if (call.name != "open_app") {
            failCall(std::move(entry), failure);
            continue;
        }
        try {
            auto fallback = executeOpenApplicationFallback(
                context.requests, context.config, context.settings, context.operation, context.target, context.toolHost,
                call, failure, iteration, static_cast<std::int64_t>(index + 1), archive, context.logger, stop);
            entry["status"] = "succeeded";
            entry["output"] = fallback.result.output;
            entry["fallback"] = std::move(fallback.trace);
            trace.push_back(std::move(entry));
            results.push_back(std::move(fallback.result));
        } catch (...) {
            failCall(std::move(entry), std::current_exception());
        }
    }

    // Only successes reach `results`, since a failure has already thrown, so this count equals the
    // number of calls.
    context.logger.info("Prompt correction executed tool calls. iteration=" + std::to_string(iteration) +
                        ", count=" + std::to_string(results.size()));
    if (archive) {
        nlohmann::json resultsJSON = nlohmann::json::array();
        for (const auto& result : results)
            resultsJSON.push_back({{"name", result.name}, {"output", result.output}});
        archive->writeJSONBestEffort(correctionLoopFileName(iteration, "tool_results.json"), resultsJSON,
                                     context.logger);
        archive->writeJSONBestEffort("prompt_correction_tool_trace.json", trace, context.logger);
        if (iteration == 1) {
            // The first iteration's results are also kept under a fixed name, apart from the
            // numbered per-iteration files.
            archive->writeJSONBestEffort("prompt_correction_tool_results.json", resultsJSON, context.logger);
        }
    }

    // `suppress` is this iteration's verdict alone; `suppressAfter` adds the earlier iterations'
    // and is what an ending correction reports.
    const bool suppress = toolResultsSuppressForegroundInjection(results, context.allowToolFinalOutput);
    const bool stopLoop = toolResultsStopToolLoop(calls, results);
    const bool suppressAfter = suppressionSoFar || suppress;
    context.logger.info("Prompt correction tool policy evaluated. iteration=" + std::to_string(iteration) +
                        ", allowToolFinalOutput=" + flagText(context.allowToolFinalOutput) +
                        ", suppressForegroundInjection=" + flagText(suppressAfter) +
                        ", stopToolLoop=" + flagText(stopLoop));
    if (stopLoop) {
        context.logger.info(
            "Prompt correction completed with terminal tool calls; suppressing final foreground text injection.");
        // The correction ends with empty text, and this iteration's results and verdict are still
        // returned to the caller.
        return {PromptCorrectionResult{"", suppressAfter}, std::move(results), suppress};
    }
    // At or past the limit: the results of this iteration are not sent; ">=" keeps a limit below 1 from
    // running without end.
    if (iteration >= limit) {
        context.logger.info("Prompt correction tool loop limit reached. limit=" + std::to_string(iteration));
        return {PromptCorrectionResult{"", suppressAfter}, std::move(results), suppress};
    }
    // No end: the caller sends `results` back to the model and runs the next iteration.
    return {std::nullopt, std::move(results), suppress};
}

std::string correctionLoopFileName(std::int64_t iteration, const char* suffix) {
    char buffer[96];
    // The iteration is zero-padded to two digits: iteration 3 with "tool_calls.json" gives
    // "prompt_correction_loop_03_tool_calls.json", and 100 prints as "100". snprintf truncates a
    // name longer than the 96-byte buffer.
    std::snprintf(buffer, sizeof buffer, "prompt_correction_loop_%02lld_%s", static_cast<long long>(iteration), suffix);
    return buffer;
}

} // namespace quillora
