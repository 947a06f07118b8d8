/*
 * Drives a stopped recording from capture stop to the choice of how its transcript is corrected
 * and delivered. stopAndTranscribeResult moves the recording's config, realtime session and local
 * assist readiness out of coordinator fields, then stops the capture. With a realtime session it
 * starts a background finish task and hands off to processRealtime. Otherwise it drops too-short
 * captures and runs prepareRun and then transcribeBatch. prepareRun applies the selected prompt's
 * overrides, creates the archive session, writes audio and JSON files, and builds the system
 * prompt. continueWithTranscript archives and converts the transcript, and correctionPlan then
 * chooses between ending idle, direct delivery, local assist results and prompt correction.
 */
#include "pipeline/processing_run.h"

#include "ai/ondevice/local_assist_correction_plan.h"
#include "ai/tools/tool_system_prompt.h"
#include "capture/audio_conditioning.h"
#include "capture/capture_interrupted_error.h"
#include "config/diagnostic_text.h"
#include "config/prompt_override_resolution.h"
#include "credentials/core/quillora_error.h"
#include "pipeline/run_archive_json.h"
#include "util/double_text.h"
#include "util/exception_description.h"
#include "util/text.h"

namespace quillora {

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

} // namespace

// Fills the Run step by step. Every exception from the capture stop is rethrown only after the
// chunk handler is cleared and mute restoration is requested.
void RecordingStateCoordinator::stopAndTranscribeResult(Run& run) {
    std::optional<AppConfig> kept;
    {
        std::lock_guard guard(lock_);
        kept = std::move(recordingConfig_);
        // Moving from an optional leaves it engaged with a moved-from value, so this reset is what
        // actually empties the stored config.
        recordingConfig_.reset();
        // The run takes over the realtime session and forwarder. A null session here selects the
        // batch path below.
        run.session = std::move(realtimeSession_);
        run.forwarder = std::move(realtimeAudioForwarder_);
        if (realtimeRun_)
            run.startPromptDescription = realtimeRun_->promptDescription;
    }
    {
        std::lock_guard guard(lock_);
        // Local assist readiness is taken the same way, and the coordinator field is left empty.
        run.readiness = std::move(localAssistReadiness_);
        localAssistReadiness_.reset();
    }
    // When no config was kept from recording start, a freshly loaded config is used.
    run.config = kept ? std::move(*kept) : deps_.configLoader();
    run.rememberKeys(run.config); // a realtime run's: those its session was opened with
    // These flags copy the config before prompt overrides exist. prepareRun later replaces
    // run.config but not these fields.
    run.correctionFlag = run.config.aiPrompt.enabled;
    run.realtimeFlag = run.config.transcription.realtime.enabled;
    run.streamingFlag = run.config.aiPrompt.enableStreamingOutput;
    run.inputMode = run.config.input.mode;
    run.audioOptions = run.config.audio;
    // Duration thresholds in seconds become sample counts once, here. ignoreTooShort, the log
    // lines and the recording summary all reuse these counts.
    run.minSamples = transcriptionSampleCount(run.audioOptions.minimumTranscriptionDurationSeconds);
    run.shortLowVolumeSamples = transcriptionSampleCount(run.audioOptions.shortLowVolumeDurationSeconds);

    try {
        run.capture = deps_.audio.stopCapture(run.audioOptions);
    } catch (const CaptureInterruptedError& interrupted) {
        deps_.audio.setRealtimeAudioChunkHandler(nullptr);
        restoreDefaultOutputMute("recording stop failed");
        // The run fails, and keeps what was recorded until the capture gave up.
        if (!interrupted.capture().isTooShort) {
            std::lock_guard guard(lock_);
            cancellableRecording_ =
                CancellableRecordingDraft{run.id, interrupted.capture(), run.inputMode, std::nullopt};
        }
        throw;
    } catch (...) {
        deps_.audio.setRealtimeAudioChunkHandler(nullptr);
        restoreDefaultOutputMute("recording stop failed");
        throw;
    }
    // The success path also clears the handler, so no exit from the capture stop leaves it
    // installed.
    deps_.audio.setRealtimeAudioChunkHandler(nullptr);
    // Too-short captures never become a draft. The draft's session field is empty until prepareRun
    // attaches the archive session.
    if (!run.capture.isTooShort) {
        std::lock_guard guard(lock_);
        cancellableRecording_ = CancellableRecordingDraft{run.id, run.capture, run.inputMode, std::nullopt};
    }
    if (run.session) {
        // The task first finishes the forwarder, if any, and then the session with 20.0. The stop
        // check in between skips the session finish when a stop arrives during forwarding.
        run.cloudTask = std::make_shared<BackgroundTask<std::string>>(
            [forwarder = run.forwarder, session = run.session](std::stop_token stop) {
                if (forwarder)
                    forwarder->finish(stop);
                throwIfStopped(stop);
                return session->finish(20.0, stop);
            });
        restoreDefaultOutputMuteInBackground("recording stopped");
        // Local assist is started, when eligible, before processRealtime takes the run over; this
        // method then returns without the batch steps.
        run.localAssist = startLocalAssistIfEligible(run);
        processRealtime(run);
        return;
    }
    restoreDefaultOutputMuteInBackground("recording stopped");
    // Batch path: a cancellation is honoured here, before the too-short check and before anything
    // is archived.
    run.throwIfCancelled();
    // A too-short capture ends the run without transcription or archive files.
    if (ignoreTooShort(run))
        return;
    // Passing false records in the overrides JSON that transcription was not realtime.
    prepareRun(run, false);
    transcribeBatch(run);
}

bool RecordingStateCoordinator::ignoreTooShort(Run& run) {
    if (!run.capture.isTooShort)
        return false;
    const auto& capture = run.capture;
    // The capture's counts are logged next to the thresholds in force, so an ignored recording can
    // be explained from the log.
    deps_.logger.info("Recording ignored before transcription. reason=" +
                      capture.transcriptionIgnoreReason.value_or("") +
                      ", resampledSamples=" + std::to_string(capture.resampledSampleCount) +
                      ", trimmedSamples=" + std::to_string(capture.trimmedSampleCount) +
                      ", minSamples=" + std::to_string(run.minSamples) +
                      ", shortLowVolumeSamples=" + std::to_string(run.shortLowVolumeSamples) +
                      ", lowPeakThreshold=" + std::to_string(run.audioOptions.lowVolumeInputPeakThreshold) +
                      ", lowRmsThreshold=" + shortestDoubleText(run.audioOptions.lowVolumeInputRMSThreshold));
    // Ends idle with nullopt. Returning true tells the caller to stop.
    finishProcessing(run.id, State::idle, std::nullopt);
    return true;
}

void RecordingStateCoordinator::prepareRun(Run& run, bool realtimeTranscription,
                                           const std::function<void()>& beforeOverridesFile,
                                           const std::function<void()>& afterSummary) {
    run.selectedPromptDescription = deps_.prompts.selectedPromptDescription();
    run.userPrompt = deps_.prompts.loadSelectedUserPrompt();
    // Overrides are applied to a copy, so if apply throws, run.config keeps its pre-override
    // values.
    AppConfig working = run.config;
    run.userPrompt.overrides.apply(working, keyLookup());
    run.config = std::move(working);
    // Keys are remembered again because the overrides were just applied to the config.
    run.rememberKeys(run.config);
    // The ignored-credential log is skipped only when a realtime session exists and the prompt
    // selected now has the description recorded at start. A changed prompt or the batch path logs
    // it here.
    const bool loggedAtStart = run.session && run.startPromptDescription &&
                               *run.startPromptDescription == run.selectedPromptDescription;
    if (!loggedAtStart)
        logIgnoredAPIKeyCredentialOverrides(run.userPrompt.overrides, deps_.logger);
    // Any failure while building the output conversion pipeline is rethrown as a QuilloraError
    // that carries the original description.
    try {
        run.pipeline.emplace(run.config.outputConversion, deps_.prompts.paths().localDir);
        run.pipeline->setLogger(&deps_.logger);
    } catch (...) {
        throw QuilloraError("輸出轉換 pipeline 設定錯誤：" + exceptionDescription(std::current_exception()));
    }
    run.archiveSession = deps_.archive.createBestEffortSession(deps_.logger);
    {
        std::lock_guard guard(lock_);
        // The archive session is attached only when the draft still belongs to this run id. A
        // draft of another run is left untouched.
        if (cancellableRecording_ && cancellableRecording_->id == run.id)
            cancellableRecording_->session = run.archiveSession;
    }
    deps_.logger.info("Recording archive session created. processingID=" + toUpperAscii(run.id) +
                      ", archive=" + run.archiveSession.path.string() +
                      ", persisted=" + boolText(run.archiveSession.isPersisted) +
                      ", selectedPrompt=" + run.selectedPromptDescription +
                      ", inputMode=" + std::string(rawValue(run.config.input.mode)) +
                      ", recordingHotkey=" + run.config.input.recordingHotkey.rawValue());
    // Archive order: audio, the optional first hook, the overrides JSON, the summary JSON, then
    // the second hook.
    run.archiveSession.writeDataBestEffort("audio.wav", run.capture.wavBytes, deps_.logger);
    if (beforeOverridesFile)
        beforeOverridesFile();
    run.archiveSession.writeJSONBestEffort(
        "user_prompt_overrides.json",
        userPromptOverridesJSON(run.selectedPromptDescription, run.userPrompt.overrides, run.config,
                                realtimeTranscription),
        deps_.logger);
    run.archiveSession.writeJSONBestEffort(
        "recording_summary.json",
        recordingSummaryJSON(run.capture, run.audioOptions, run.minSamples, run.shortLowVolumeSamples), deps_.logger);
    if (afterSummary)
        afterSummary();
    // prepared is set before the cancellation check, so a run cancelled here counts as prepared,
    // with its archive files already written.
    run.prepared = true;
    run.throwIfCancelled();
    // With correction disabled there is no system prompt, and correctionPlan then delivers the
    // processed transcript directly.
    if (!run.config.aiPrompt.enabled) {
        run.systemPrompt.reset();
        return;
    }
    // A local assist preparation supplies the system prompt and skips rendering. Without a
    // preparation, rendering proceeds below.
    if (run.localAssist) {
        if (auto preparation = run.localAssist->preparation()) {
            run.systemPrompt = preparation->systemPrompt;
            return;
        }
    }
    // Without a context provider, the snapshot is built from the current time alone.
    PromptContextSnapshot snapshot = run.contextProvider ? run.contextProvider(run.config.promptContext, false)
                                                         : PromptContextSnapshot(now());
    // The clipboard image is dropped before the prompt text is rendered.
    snapshot.clipboardImage.reset();
    const std::string text = deps_.prompts.renderSystemPrompt(snapshot, run.userPrompt.body);
    // Tool instructions are appended according to the enabled tools and the tool final output
    // override.
    run.systemPrompt = appendToolSystemPrompt(text, run.userPrompt.overrides.enabledTools,
                                              run.userPrompt.overrides.enableToolFinalOutput);
}

void RecordingStateCoordinator::transcribeBatch(Run& run) {
    std::string transcript;
    try {
        transcript = deps_.clients.transcribe(run.config, run.capture.wavBytes, run.capture.fileName,
                                              run.archiveSession, run.stop);
    } catch (...) {
        // A cancellation takes precedence over the transcription error.
        run.throwIfCancelled();
        // When this batch transcription was a fallback after a realtime failure, both error texts
        // are combined into one QuilloraError.
        if (run.realtimeErrorText) {
            throw QuilloraError("File transcription fallback after realtime failure also failed: " +
                                exceptionDescription(std::current_exception()) +
                                "\nRealtime error: " + *run.realtimeErrorText);
        }
        throw;
    }
    // Trimming here means a whitespace-only result counts as empty in correctionPlan.
    transcript = trimmed(transcript);
    if (run.realtimeErrorText)
        deps_.logger.info("File transcription fallback after realtime failure completed. chars=" +
                          std::to_string(graphemeCount(transcript)));
    run.throwIfCancelled();
    continueWithTranscript(run, transcript);
}

void RecordingStateCoordinator::continueWithTranscript(Run& run, const std::string& rawTranscription) {
    // correctionPlan gets both the raw and the processed form, because emptiness of each leads to
    // a different outcome.
    const std::string processed =
        processArchiveAndNotifyTranscription(run.archiveSession, *run.pipeline, rawTranscription);
    correctionPlan(run, rawTranscription, processed);
}

std::string RecordingStateCoordinator::processArchiveAndNotifyTranscription(const RecordingArchiveSession& session,
                                                                            const OutputConversionPipeline& pipeline,
                                                                            const std::string& transcription) {
    // The raw text is archived before the empty check, so even an empty result gets a
    // transcription_text.txt write.
    session.writeTextBestEffort("transcription_text.txt", transcription, deps_.logger);
    // Empty input skips conversion, the processed file and notification.
    if (transcription.empty())
        return {};
    const ConversionResult result = pipeline.processTranscription(transcription);
    session.writeTextBestEffort("transcription_processed_text.txt", result.text, deps_.logger);
    // When conversion is enabled, rule counts, whether the text changed, lengths and fingerprints
    // are logged instead of the text itself.
    if (pipeline.enabled()) {
        const auto& stage = pipeline.transcription();
        deps_.logger.info(
            "Transcription replacement stage completed. literalRules=" + std::to_string(stage.literalRules.size()) +
            ", regexRules=" + std::to_string(stage.regexRules.size()) + ", replacementFile=" +
            (pipeline.replacementFileURL() ? pipeline.replacementFileURL()->string() : std::string("none")) +
            ", changed=" + boolText(result.changed) + ", inputChars=" + std::to_string(graphemeCount(transcription)) +
            ", outputChars=" + std::to_string(graphemeCount(result.text)) +
            ", inputFingerprint=" + diagnosticTextFingerprint(transcription) +
            ", outputFingerprint=" + diagnosticTextFingerprint(result.text));
    } else {
        deps_.logger.info("Transcription replacement stage skipped because OutputConversion.Enabled is false.");
    }
    if (!result.text.empty()) {
        // The callback is copied out first and called only if set, with false, and only for
        // non-empty processed text.
        const auto notify = callbacks().onTranscriptionCompleted;
        if (notify)
            notify(result.text, false);
    }
    return result.text;
}

void RecordingStateCoordinator::correctionPlan(Run& run, const std::string& rawTranscription,
                                               const std::string& processed) {
    const auto onEmpty = callbacks().onEmptyTranscription;
    // Empty raw text: the reason depends on noSpeechDetected. The run warns with the capture
    // levels, notifies, and ends idle without output.
    if (rawTranscription.empty()) {
        const auto reason =
            run.noSpeechDetected ? EmptyTranscriptionReason::noSpeechDetected : EmptyTranscriptionReason::blankTranscript;
        const auto& e = run.capture.enhancement;
        deps_.logger.warn("Transcription produced no text; the run ends without any output. reason=" +
                          std::string(caseName(reason)) + ", realtime=" + boolText(run.hasRealtimeTranscript) +
                          ", trimmedSamples=" + std::to_string(run.capture.trimmedSampleCount) +
                          ", inputPeak=" + std::to_string(e.inputPeak) + ", inputRms=" + shortestDoubleText(e.inputRMS) +
                          ", lowPeakThreshold=" + std::to_string(run.audioOptions.lowVolumeInputPeakThreshold) +
                          ", lowRmsThreshold=" + shortestDoubleText(run.audioOptions.lowVolumeInputRMSThreshold));
        if (onEmpty)
            onEmpty(reason);
        finishProcessing(run.id, State::idle, std::nullopt);
        return;
    }
    // Raw text that conversion turned empty gets its own reason, replacementsProducedEmptyText.
    if (processed.empty()) {
        deps_.logger.warn(
            "Transcription replacement stage produced empty AI input; prompt correction was skipped. inputChars=" +
            std::to_string(graphemeCount(rawTranscription)) + ", replacementFile=" +
            (run.pipeline->replacementFileURL() ? run.pipeline->replacementFileURL()->string() : std::string("none")));
        if (onEmpty)
            onEmpty(EmptyTranscriptionReason::replacementsProducedEmptyText);
        finishProcessing(run.id, State::idle, std::nullopt);
        return;
    }
    // The input service is created only once there is text to deliver.
    run.input = std::shared_ptr<SystemToolService>(deps_.inputFactory(run.config.input));
    // Without a system prompt, an empty prompt_correction_text.txt is archived and the finalized
    // processed transcript is delivered with the prompt's auto-enter setting.
    if (!run.systemPrompt) {
        deps_.logger.info("Prompt correction is disabled for this prompt; delivering the processed transcription "
                          "directly.");
        run.archiveSession.writeTextBestEffort("prompt_correction_text.txt", "", deps_.logger);
        const ConversionResult output = finalizeOutputText(*run.pipeline, processed, "processed transcription");
        OutputDelivery delivery = deliveryFor(run, rawTranscription);
        delivery.outputText = output.text;
        delivery.conversionChanged = output.changed;
        delivery.autoEnter = run.userPrompt.overrides.enableAutoEnter;
        deliverAndFinish(run, std::move(delivery));
        return;
    }
    std::string systemPrompt = *run.systemPrompt;
    // Stays null unless a speculative correction is adopted; promptCorrectionStage receives it
    // either way.
    std::shared_ptr<LocalAssistRun::SpeculativeTask> speculative;
    if (auto assist = run.localAssist) {
        // Gives the milliseconds since assist->releasedAt, computed when the log line is built.
        auto elapsed = [&] {
            return std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow() - assist->releasedAt).count());
        };
        if (run.localReason == LocalAssistLocalReason::userAccepted) {
            assist->resolve();
            const auto outcome = assist->speculativeOutcome();
            // The speculative correction is delivered only when it was displayed and has an
            // outcome. Otherwise it is cancelled, and the processed transcript goes out with
            // correctionSkipped set.
            const bool speculativeShown = assist->displayedCorrected() && outcome;
            if (!speculativeShown)
                assist->cancelSpeculative();
            const std::string delivered = speculativeShown ? "speculativeCorrection" : "onDeviceTranscript";
            run.archiveSession.writeJSONBestEffort(
                "local_assist.json", assist->archiveJSON("userAccepted", std::nullopt, {{"delivered", delivered}}),
                deps_.logger);
            deps_.logger.info("Local assist output accepted with Enter before the cloud transcript arrived. delivered=" +
                              delivered);
            OutputDelivery delivery = deliveryFor(run, rawTranscription);
            delivery.autoEnter = run.userPrompt.overrides.enableAutoEnter;
            if (speculativeShown) {
                // The speculative text is trimmed before it is archived, finalized and recorded as
                // the corrected text.
                const std::string text = trimmed(outcome->result.text);
                run.archiveSession.writeTextBestEffort("prompt_correction_text.txt", text, deps_.logger);
                const auto output = finalizeOutputText(*run.pipeline, text, "local assist speculative correction");
                delivery.corrected = text;
                delivery.outputText = output.text;
                delivery.conversionChanged = output.changed;
            } else {
                run.archiveSession.writeTextBestEffort("prompt_correction_text.txt", "", deps_.logger);
                const auto output =
                    finalizeOutputText(*run.pipeline, processed, "local assist on-device transcript (accepted with Enter)");
                delivery.outputText = output.text;
                delivery.conversionChanged = output.changed;
                delivery.correctionSkipped = true;
            }
            deliverAndFinish(run, std::move(delivery));
            return;
        }
        std::string decision;
        std::optional<std::string> cloudRaw;
        std::string plan;
        // Another local reason: the speculative task is adopted when it is usable and present.
        // Otherwise the plan is to correct the on-device transcript, and speculative stays null.
        if (run.localReason) {
            decision = std::string(rawValue(*run.localReason));
            const auto task = assist->speculativeTask();
            if (assist->speculativeUsable() && task) {
                plan = "adoptSpeculative";
                speculative = task;
            } else {
                plan = "correctOnDeviceTranscript";
            }
        } else {
            // The cloud transcript arrived first. localAssistCorrectionPlan decides from the
            // processed cloud text, the local processed text, speculative usability and the
            // finalized outcome.
            decision = "cloud";
            cloudRaw = rawTranscription;
            const std::string local = assist->localProcessed().value_or("");
            const auto outcome = assist->speculativeOutcome();
            const auto answer = localAssistCorrectionPlan(processed, local, assist->speculativeUsable(),
                                                          outcome ? std::optional(outcome->finalized) : std::nullopt);
            switch (answer.kind) {
            case LocalAssistCorrectionPlan::Kind::recorrectWithHint:
                assist->cancelSpeculative();
                // Only this case changes the system prompt. The onDeviceHintSystemPrompt flag in
                // local_assist.json records that change.
                systemPrompt = appendOnDeviceTranscriptionHint(systemPrompt, local);
                plan = "recorrectWithHint";
                break;
            case LocalAssistCorrectionPlan::Kind::recorrect:
                assist->cancelSpeculative();
                plan = "recorrect";
                break;
            case LocalAssistCorrectionPlan::Kind::adoptSpeculative:
                speculative = assist->speculativeTask();
                // The plan string carries the planner's reason, for example "adoptSpeculative:"
                // followed by answer.reason.
                plan = "adoptSpeculative:" + answer.reason;
                break;
            }
        }
        run.archiveSession.writeJSONBestEffort(
            "local_assist.json",
            assist->archiveJSON(decision, cloudRaw,
                                {{"correctionPlan", plan}, {"onDeviceHintSystemPrompt", systemPrompt != *run.systemPrompt}}),
            deps_.logger);
        deps_.logger.info("Local assist correction plan selected. decision=" + decision + ", plan=" + plan +
                          ", elapsedMs=" + elapsed());
    }
    // processed is passed for both text parameters; the possibly hinted system prompt and any
    // adopted speculative task go with it.
    promptCorrectionStage(run, rawTranscription, processed, processed, systemPrompt, speculative);
}

} // namespace quillora
