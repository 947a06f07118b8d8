/*
 * Produces a run's final text and delivers it: the archive files, the history entry, and, when
 * enabled, typing into the foreground application. promptCorrectionStage runs the AI correction,
 * optionally adopting a speculative local-assist correction, with a Return-driven skip gate. Its
 * three outcomes are skipped, corrected, and failed; the failed outcome falls back to the
 * processed transcript. Every delivering outcome goes through finalizeOutputText and deliveryFor
 * into writeOutputHistoryAndMaybeInject, and then finishProcessing returns the coordinator to
 * idle. The history entry is rewritten as the injection status moves on, so the archive reflects
 * how far delivery got.
 */
#include "pipeline/processing_run.h"

#include "ai/tools/correction_skip_gate.h"
#include "ai/tools/correction_skip_guarded_tool_host.h"
#include "config/diagnostic_text.h"
#include "config/history_records.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "pipeline/correction_text.h"
#include "pipeline/counting_tool_host.h"
#include "pipeline/run_archive_json.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <filesystem>

namespace quillora {

using nlohmann::json;

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

// Only for the log line: traditional conversion is reported as cn to tw, simplified as tw to cn,
// and none as none both ways.
std::string_view conversionFrom(ChineseOutputConversion conversion) {
    switch (conversion) {
    case ChineseOutputConversion::traditional: return "cn";
    case ChineseOutputConversion::simplified: return "tw";
    case ChineseOutputConversion::none: return "none";
    }
    return "none";
}

std::string_view conversionTo(ChineseOutputConversion conversion) {
    switch (conversion) {
    case ChineseOutputConversion::traditional: return "tw";
    case ChineseOutputConversion::simplified: return "cn";
    case ChineseOutputConversion::none: return "none";
    }
    return "none";
}

// An absent text stays absent; a blank text also becomes none after trimming.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return nilIfEmpty(trimmed(*text));
}

} // namespace

// Logs the counts and fingerprints of the text, not the text itself. A disabled pipeline still
// goes through finalizeOutput, but only its skip is logged.
ConversionResult RecordingStateCoordinator::finalizeOutputText(const OutputConversionPipeline& pipeline,
                                                               const std::string& text, const std::string& source) {
    if (!pipeline.enabled()) {
        deps_.logger.info("Final-output conversion stage skipped for " + source +
                          " because OutputConversion.Enabled is false.");
        return pipeline.finalizeOutput(text);
    }
    ConversionResult result = pipeline.finalizeOutput(text);
    const auto& stage = pipeline.finalOutput();
    deps_.logger.info(
        "Final-output conversion stage completed. source=" + source +
        ", conversion=" + std::string(rawValue(pipeline.conversion())) +
        ", from=" + std::string(conversionFrom(pipeline.conversion())) +
        ", to=" + std::string(conversionTo(pipeline.conversion())) +
        ", literalRules=" + std::to_string(stage.literalRules.size()) +
        ", regexRules=" + std::to_string(stage.regexRules.size()) + ", replacementFile=" +
        (pipeline.replacementFileURL() ? pipeline.replacementFileURL()->string() : std::string("none")) +
        ", changed=" + boolText(result.changed) + ", inputChars=" + std::to_string(graphemeCount(text)) +
        ", outputChars=" + std::to_string(graphemeCount(result.text)) +
        ", inputFingerprint=" + diagnosticTextFingerprint(text) +
        ", outputFingerprint=" + diagnosticTextFingerprint(result.text));
    return result;
}

void RecordingStateCoordinator::writeOutputHistoryAndMaybeInject(const OutputDelivery& d, const std::stop_token& stop) {
    auto& logger = deps_.logger;
    const auto& session = d.session;
    // Written before the entry, so the entry never points at a run whose output file was not
    // attempted.
    session.writeTextBestEffort("output_text.txt", d.outputText, logger);

    HistoryEntry entry;
    entry.id = session.path.filename().string();
    entry.createdAt = formatIso8601Utc(now());
    entry.archivePath = session.path.string();
    std::error_code ignored;
    // Only a persisted session with the file on disk gets an audio path in the entry.
    if (session.isPersisted && std::filesystem::exists(session.path / "audio.wav", ignored))
        entry.audioPath = (session.path / "audio.wav").string();
    entry.outputText = d.outputText;
    entry.correctedText = d.corrected;
    entry.transcriptionText = d.transcription;
    entry.promptName = nilIfEmpty(trimmed(d.selectedPromptDescription));
    entry.inputMode = std::string(rawValue(d.runConfig.input.mode));
    entry.durationSeconds = historyDurationSeconds(d.capture);
    entry.injectionStatus = nilIfEmpty(trimmed(d.initialInjectionStatus));
    // Per its header, an automatic good rating when the correction was skipped and rating is
    // enabled; also written to its own file next to the entry.
    entry.feedback = correctionSkipFeedback(d.correctionSkipped, d.runConfig.rating.disabled, now());
    if (entry.feedback)
        session.writeCodableBestEffort("history_feedback.json", *entry.feedback, logger);
    entry.warning = trimmedOrNone(d.warning);
    session.writeCodableBestEffort("history_entry.json", entry, logger);
    // Checked only after the entry is written, so a stopped run still leaves its history but types
    // nothing.
    throwIfStopped(stop);

    // The HUD dismisses itself when the correction was skipped or the preview display time is
    // zero.
    const HUDCompletionContext completion{d.outputText, entry.id, d.runConfig.rating.disabled,
                                          d.correctionSkipped || d.runConfig.outputPreviewDisplayMs == 0};
    const std::string modeName(rawValue(d.runConfig.input.mode));
    // Each phase overwrites the same diagnostics file, so it holds the last phase reached.
    auto diagnostics = [&](const std::string& phase) {
        return json{{"processingID", d.processingID},
                    {"archivePath", session.path.string()},
                    {"inputMode", modeName},
                    {"autoEnter", d.injectForeground && d.autoEnter},
                    {"outputCharacters", graphemeCount(d.outputText)},
                    {"outputUtf8Bytes", d.outputText.size()},
                    {"correctedCharacters", graphemeCount(d.corrected)},
                    {"correctedUtf8Bytes", d.corrected.size()},
                    {"conversionChanged", d.conversionChanged},
                    {"correctedFingerprint", diagnosticTextFingerprint(d.corrected)},
                    {"outputFingerprint", diagnosticTextFingerprint(d.outputText)},
                    {"phase", phase}};
    };
    auto notify = [&] {
        if (!d.notifyCompletion)
            return;
        const auto callback = callbacks().onCorrectionCompleted;
        if (callback)
            callback(completion);
    };

    // Nothing is typed, but pending input, such as tool typing, is awaited before the completion
    // is shown and the status becomes "suppressed".
    if (!d.injectForeground) {
        d.input->waitForPendingInjection(stop);
        notify();
        entry.injectionStatus = "suppressed";
        session.writeCodableBestEffort("history_entry.json", entry, logger);
        session.writeJSONBestEffort("foreground_injection_diagnostics.json", diagnostics("suppressed"), logger);
        return;
    }

    // Without a tracker the snapshot is empty. `before` lives to the end of this method, so its
    // hold keeps the text input on the logged target through the typing.
    auto probe = [&] { return deps_.foregroundTarget ? deps_.foregroundTarget() : ForegroundTargetSnapshot{}; };
    const ForegroundTargetSnapshot before = probe();
    json beforeFile = diagnostics("beforeInjectText");
    beforeFile["foregroundTarget"] = before.json;
    session.writeJSONBestEffort("foreground_injection_diagnostics.json", beforeFile, logger);
    logger.info("Foreground injection starting. processingID=" + d.processingID + ", archive=" +
                session.path.string() + ", mode=" + modeName + ", chars=" + std::to_string(graphemeCount(d.outputText)) +
                ", utf8Bytes=" + std::to_string(d.outputText.size()) + ", autoEnter=" + boolText(d.autoEnter) +
                ", targetProcess=" + before.processName + ", targetBundle=" + before.bundleIdentifier +
                ", targetPID=" + std::to_string(before.processIdentifier) + ", targetWindow=" + before.windowTitle);
    try {
        throwIfStopped(stop);
        d.input->injectText(d.outputText, stop);
        if (d.autoEnter) {
            // Enter is sent only after the paste is delivered, so it cannot land before the text;
            // the cast reaches sendKeys through the ToolHost interface.
            d.input->waitForPasteDelivered(stop);
            logger.info("AutoEnter injection starting. processingID=" + d.processingID +
                        ", archive=" + session.path.string());
            static_cast<ToolHost&>(*d.input).sendKeys("Enter");
            logger.info("AutoEnter injection completed. processingID=" + d.processingID +
                        ", archive=" + session.path.string());
        }
        d.input->waitForPendingInjection(stop);
    } catch (...) {
        entry.injectionStatus = "failed";
        session.writeCodableBestEffort("history_entry.json", entry, logger);
        throw;
    }
    entry.injectionStatus = "succeeded";
    session.writeCodableBestEffort("history_entry.json", entry, logger);
    // A second snapshot after typing, so the log and the diagnostics show whether the target
    // changed.
    const ForegroundTargetSnapshot after = probe();
    logger.info("Foreground injection completed. processingID=" + d.processingID + ", archive=" +
                session.path.string() + ", mode=" + modeName + ", chars=" + std::to_string(graphemeCount(d.outputText)) +
                ", targetProcess=" + after.processName + ", targetBundle=" + after.bundleIdentifier +
                ", targetPID=" + std::to_string(after.processIdentifier) + ", targetWindow=" + after.windowTitle);
    json afterFile = diagnostics("afterInjectText");
    afterFile["foregroundTargetBeforeInject"] = before.json;
    afterFile["foregroundTargetAfterInject"] = after.json;
    session.writeJSONBestEffort("foreground_injection_diagnostics.json", afterFile, logger);
    notify();
}

// Fills only the run's fields; the caller sets the output text and flags. `input` is a non-owning
// pointer to the run's text input.
RecordingStateCoordinator::OutputDelivery RecordingStateCoordinator::deliveryFor(Run& run,
                                                                                const std::string& raw) const {
    OutputDelivery delivery;
    delivery.processingID = run.id;
    delivery.session = run.archiveSession;
    delivery.capture = run.capture;
    delivery.runConfig = run.config;
    delivery.selectedPromptDescription = run.selectedPromptDescription;
    delivery.transcription = raw;
    delivery.input = run.input.get();
    return delivery;
}

// A cancellation that arrives during delivery still prevents the return to idle.
void RecordingStateCoordinator::deliverAndFinish(Run& run, OutputDelivery delivery) {
    writeOutputHistoryAndMaybeInject(delivery, run.stop);
    run.throwIfCancelled();
    finishProcessing(run.id, State::idle, std::nullopt);
}

void RecordingStateCoordinator::promptCorrectionStage(Run& run, const std::string& raw, const std::string& processed,
                                                      const std::string& aiInput, const std::string& systemPrompt,
                                                      std::shared_ptr<LocalAssistRun::SpeculativeTask> speculative) {
    const auto& overrides = run.userPrompt.overrides;
    // The defaults differ: an unset option allows typing the correction, but does not allow a
    // tool's final output.
    const bool finalTextAllowed = overrides.enableToolFinalOutput.value_or(true);

    PromptCorrectionInput input;
    input.config = run.config;
    input.transcription = aiInput;
    input.systemPrompt = systemPrompt;
    input.enabledTools = overrides.enabledTools;
    input.allowToolFinalOutput = overrides.enableToolFinalOutput.value_or(false);
    input.archive = run.archiveSession;
    input.outputConversionPipeline = *run.pipeline;

    // Return can skip the correction until its first tool acts, unless the prompt forbids typing the correction.
    struct Hosts {
        std::shared_ptr<SystemToolService> input;
        std::unique_ptr<CountingToolHost> counting;
        std::shared_ptr<CorrectionSkipGate> gate;
        std::unique_ptr<CorrectionSkipGuardedToolHost> guarded;
        ToolHost& host() { return guarded ? static_cast<ToolHost&>(*guarded) : *counting; }
    };
    auto hosts = std::make_shared<Hosts>();
    hosts->input = run.input;
    hosts->counting = std::make_unique<CountingToolHost>(static_cast<ToolHost&>(*run.input));
    if (finalTextAllowed) {
        hosts->gate = std::make_shared<CorrectionSkipGate>();
        hosts->guarded = std::make_unique<CorrectionSkipGuardedToolHost>(*hosts->counting, hosts->gate);
    }
    OpenAiClients& clients = deps_.clients;
    auto& logger = deps_.logger;
    std::function<PromptCorrectionResult(std::stop_token)> correct = [&clients, input, hosts](std::stop_token stop) {
        return clients.correct(input, hosts->host(), stop);
    };
    std::function<PromptCorrectionResult(std::stop_token)> body = correct;
    if (speculative) {
        // An adopted speculative correction is awaited first. If it fails for a reason other than
        // cancellation or a stop, the failure is logged with keys redacted and a fresh correction
        // runs with the same stop.
        body = [speculative, correct, &logger, keys = run.keys](std::stop_token stop) {
            try {
                return speculative->wait(stop);
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                if (stop.stop_requested())
                    throw;
                logger.warn("Local assist speculative correction failed after adoption; correcting again. error=" +
                            redactingSecrets(exceptionDescription(std::current_exception()), keys));
                return correct(stop);
            }
        };
    }
    // Kept to the end of the stage: dropping it joins a skipped body, which must not hold up the delivery.
    std::shared_ptr<BackgroundTask<PromptCorrectionResult>> task;
    std::optional<PromptCorrectionResult> result;
    std::exception_ptr failure;
    bool skipped = false;
    if (hosts->gate) {
        // The gate is offered to Return before the correction starts, so a Return that comes as soon as the request
        // is on its way is not lost; a skip that lands before the task exists stops it as soon as it does.
        struct SkipTarget {
            std::mutex mutex;
            std::shared_ptr<BackgroundTask<PromptCorrectionResult>> task;
            bool skipped = false;
        };
        auto target = std::make_shared<SkipTarget>();
        // A Return that the gate accepts marks the target, and cancels and wakes the task if it
        // already exists, so the stage stops waiting at once.
        auto slot = std::make_shared<CorrectionGateSlot>(CorrectionGateSlot{[gate = hosts->gate, target] {
            const bool took = gate->requestSkip();
            if (took) {
                std::lock_guard lock(target->mutex);
                target->skipped = true;
                if (target->task) {
                    target->task->cancel();
                    target->task->wake();
                }
            }
            return took;
        }});
        setActiveCorrectionSkipGate(slot);
        // The task is stored under the same lock the slot takes, so a skip either sees the task or
        // is applied right here.
        task = std::make_shared<BackgroundTask<PromptCorrectionResult>>(body);
        {
            std::lock_guard lock(target->mutex);
            target->task = task;
            if (target->skipped) {
                task->cancel();
                task->wake();
            }
        }
        try {
            // Presumably returns no value when a skip wakes it; the gate's finish below tells a
            // skip apart from other ways of ending without a value.
            result = task->waitUnlessWoken(run.stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (deps_.interleave)
            deps_.interleave(Interleaving::correctionAnswered);
        // Return can no longer skip once the answer is in; dropping the task from the target keeps
        // a slot still held elsewhere from extending its life.
        clearActiveCorrectionSkipGate(slot);
        {
            // The slot may outlive this stage in a Return handler's hands; it must not keep the task alive.
            std::lock_guard lock(target->mutex);
            target->task.reset();
        }
        skipped = hosts->gate->finish();
        // No skip, no result and no error can only mean the wait ended without an answer, which is
        // treated as a cancellation.
        if (!skipped && !result && !failure)
            failure = std::make_exception_ptr(CancellationError());
    } else {
        task = std::make_shared<BackgroundTask<PromptCorrectionResult>>(body);
        try {
            result = task->wait(run.stop);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // A skip delivers the processed transcript with auto-enter as configured. An empty correction
    // file and a skip marker are written, and the delivery is flagged as skipped for the rating
    // and the HUD.
    if (skipped) {
        run.throwIfCancelled();
        logger.info("Prompt correction skipped by the user; delivering the processed transcription directly.");
        run.archiveSession.writeTextBestEffort("prompt_correction_text.txt", "", logger);
        run.archiveSession.writeJSONBestEffort("prompt_correction_skipped.json", json{{"reason", "userPressedEnter"}},
                                               logger);
        const ConversionResult output =
            finalizeOutputText(*run.pipeline, processed, "processed transcription (correction skipped)");
        OutputDelivery delivery = deliveryFor(run, raw);
        delivery.outputText = output.text;
        delivery.conversionChanged = output.changed;
        delivery.autoEnter = overrides.enableAutoEnter;
        delivery.correctionSkipped = true;
        deliverAndFinish(run, std::move(delivery));
        return;
    }

    // A blank answer counts as a failure only when no tool acted; after a tool acted, for example
    // one that opened an application, it is a normal end.
    if (result && isBlank(result->text) && !result->suppressForegroundInjection && hosts->counting->actions() == 0) {
        // No tool acted, so an empty answer is a failed correction: the transcript goes out as the fallback does.
        failure = std::make_exception_ptr(QuilloraError("AI 校正沒有回傳任何文字"));
        result.reset();
    }
    if (result) {
        const std::string text = trimmed(result->text);
        run.throwIfCancelled();
        run.archiveSession.writeTextBestEffort("prompt_correction_text.txt", text, deps_.logger);
        // A suppressed answer, a prompt that disallows typing, or an empty text after tools acted
        // ends the run once pending input is done, without an output file or history entry from
        // this stage.
        if (result->suppressForegroundInjection || !finalTextAllowed || text.empty()) {
            run.input->waitForPendingInjection(run.stop);
            finishProcessing(run.id, State::idle, std::nullopt);
            return;
        }
        const ConversionResult output = finalizeOutputText(*run.pipeline, text, "corrected text");
        OutputDelivery delivery = deliveryFor(run, raw);
        delivery.corrected = text;
        delivery.outputText = output.text;
        delivery.conversionChanged = output.changed;
        delivery.autoEnter = overrides.enableAutoEnter;
        deliverAndFinish(run, std::move(delivery));
        return;
    }

    // The correction failed.
    if (run.cancelled())
        std::rethrow_exception(failure);
    // A cancellation is passed on; any other error falls through to the fallback.
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    deps_.logger.warn("Prompt correction failed after transcription; preserving raw transcription in history and "
                      "finalizing the processed transcription as fallback output. archive=" +
                      run.archiveSession.path.string() + ", error=" + run.safeDescription(failure));
    const ConversionResult output = finalizeOutputText(*run.pipeline, processed, "fallback transcription");
    OutputDelivery delivery = deliveryFor(run, raw);
    delivery.outputText = output.text;
    delivery.conversionChanged = output.changed;
    delivery.warning = promptCorrectionFallbackWarning(run.safeDescription(failure));
    // The fallback types only if the prompt allows typing, and never presses Enter.
    delivery.injectForeground = finalTextAllowed;
    delivery.autoEnter = false;
    // If the fallback itself fails, a cancellation is passed on unchanged; otherwise both errors
    // are logged and raised together as one error.
    try {
        writeOutputHistoryAndMaybeInject(delivery, run.stop);
    } catch (...) {
        const auto fallbackError = std::current_exception();
        if (run.cancelled())
            throw;
        try {
            std::rethrow_exception(fallbackError);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        deps_.logger.warn("Failed to write or inject fallback transcription after prompt correction failure. archive=" +
                          run.archiveSession.path.string() + ", originalError=" + run.safeDescription(failure) +
                          ", fallbackError=" + run.safeDescription(fallbackError));
        throw QuilloraError("處理後轉錄備援處理失敗：" + run.safeDescription(fallbackError) + "\n原始 AI 校正錯誤：" +
                            run.safeDescription(failure));
    }
    // The return to idle comes only after the fallback has been delivered.
    finishProcessing(run.id, State::idle, std::nullopt);
    deps_.logger.warn("Prompt correction fallback completed; recording flow recovered to idle. archive=" +
                      run.archiveSession.path.string());
}

} // namespace quillora
