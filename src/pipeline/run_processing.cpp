#include "pipeline/processing_run.h"

#include "ai/tools/tool_system_prompt.h"
#include "config/diagnostic_text.h"
#include "config/prompt_override_resolution.h"
#include "credentials/core/quillora_error.h"
#include "capture/audio_conditioning.h"
#include "pipeline/run_archive_json.h"
#include "util/double_text.h"
#include "util/exception_description.h"
#include "util/text.h"

namespace quillora {

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

} // namespace

void RecordingStateCoordinator::stopAndTranscribeResult(Run& run) {
    std::optional<AppConfig> kept;
    {
        std::lock_guard guard(lock_);
        kept = std::move(recordingConfig_);
        recordingConfig_.reset();
        run.session = std::move(realtimeSession_);
        run.forwarder = std::move(realtimeAudioForwarder_);
        if (realtimeRun_)
            run.startPromptDescription = realtimeRun_->promptDescription;
    }
    run.config = kept ? std::move(*kept) : deps_.configLoader();
    run.correctionFlag = run.config.aiPrompt.enabled;
    run.realtimeFlag = run.config.transcription.realtime.enabled;
    run.streamingFlag = run.config.aiPrompt.enableStreamingOutput;
    run.inputMode = run.config.input.mode;
    run.audioOptions = run.config.audio;
    run.minSamples = transcriptionSampleCount(run.audioOptions.minimumTranscriptionDurationSeconds);
    run.shortLowVolumeSamples = transcriptionSampleCount(run.audioOptions.shortLowVolumeDurationSeconds);

    try {
        run.capture = deps_.audio.stopCapture(run.audioOptions);
    } catch (...) {
        deps_.audio.setRealtimeAudioChunkHandler(nullptr);
        restoreDefaultOutputMute("recording stop failed");
        throw;
    }
    deps_.audio.setRealtimeAudioChunkHandler(nullptr);
    if (!run.capture.isTooShort) {
        std::lock_guard guard(lock_);
        cancellableRecording_ = CancellableRecordingDraft{run.id, run.capture, run.inputMode, std::nullopt};
    }
    if (run.session) {
        run.cloudTask = std::make_shared<BackgroundTask<std::string>>(
            [forwarder = run.forwarder, session = run.session](std::stop_token stop) {
                if (forwarder)
                    forwarder->finish(stop);
                throwIfStopped(stop);
                return session->finish(20.0, stop);
            });
        restoreDefaultOutputMute("recording stopped");
        processRealtime(run);
        return;
    }
    restoreDefaultOutputMute("recording stopped");
    run.throwIfCancelled();
    if (ignoreTooShort(run))
        return;
    prepareRun(run, false);
    transcribeBatch(run);
}

bool RecordingStateCoordinator::ignoreTooShort(Run& run) {
    if (!run.capture.isTooShort)
        return false;
    const auto& capture = run.capture;
    deps_.logger.info("Recording ignored before transcription. reason=" +
                      capture.transcriptionIgnoreReason.value_or("") +
                      ", resampledSamples=" + std::to_string(capture.resampledSampleCount) +
                      ", trimmedSamples=" + std::to_string(capture.trimmedSampleCount) +
                      ", minSamples=" + std::to_string(run.minSamples) +
                      ", shortLowVolumeSamples=" + std::to_string(run.shortLowVolumeSamples) +
                      ", lowPeakThreshold=" + std::to_string(run.audioOptions.lowVolumeInputPeakThreshold) +
                      ", lowRmsThreshold=" + shortestDoubleText(run.audioOptions.lowVolumeInputRMSThreshold));
    finishProcessing(run.id, State::idle, std::nullopt);
    return true;
}

void RecordingStateCoordinator::prepareRun(Run& run, bool realtimeTranscription,
                                           const std::function<void()>& beforeOverridesFile,
                                           const std::function<void()>& afterSummary) {
    run.selectedPromptDescription = deps_.prompts.selectedPromptDescription();
    run.userPrompt = deps_.prompts.loadSelectedUserPrompt();
    AppConfig working = run.config;
    run.userPrompt.overrides.apply(working, keyLookup());
    run.config = std::move(working);
    const bool loggedAtStart = run.session && run.startPromptDescription &&
                               *run.startPromptDescription == run.selectedPromptDescription;
    if (!loggedAtStart)
        logIgnoredAPIKeyCredentialOverrides(run.userPrompt.overrides, deps_.logger);
    try {
        run.pipeline.emplace(run.config.outputConversion, deps_.prompts.paths().localDir);
    } catch (...) {
        throw QuilloraError("輸出轉換 pipeline 設定錯誤：" + exceptionDescription(std::current_exception()));
    }
    run.archiveSession = deps_.archive.createBestEffortSession(deps_.logger);
    {
        std::lock_guard guard(lock_);
        if (cancellableRecording_ && cancellableRecording_->id == run.id)
            cancellableRecording_->session = run.archiveSession;
    }
    deps_.logger.info("Recording archive session created. processingID=" + toUpperAscii(run.id) +
                      ", archive=" + run.archiveSession.path.string() +
                      ", persisted=" + boolText(run.archiveSession.isPersisted) +
                      ", selectedPrompt=" + run.selectedPromptDescription +
                      ", inputMode=" + std::string(rawValue(run.config.input.mode)) +
                      ", recordingHotkey=" + run.config.input.recordingHotkey.rawValue());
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
    run.prepared = true;
    run.throwIfCancelled();
    if (!run.config.aiPrompt.enabled) {
        run.systemPrompt.reset();
        return;
    }
    PromptContextSnapshot snapshot = run.contextProvider ? run.contextProvider(run.config.promptContext, false)
                                                         : PromptContextSnapshot(now());
    snapshot.clipboardImage.reset();
    const std::string text = deps_.prompts.renderSystemPrompt(snapshot, run.userPrompt.body);
    run.systemPrompt = appendToolSystemPrompt(text, run.userPrompt.overrides.enabledTools,
                                              run.userPrompt.overrides.enableToolFinalOutput);
}

void RecordingStateCoordinator::transcribeBatch(Run& run) {
    std::string transcript;
    try {
        transcript = deps_.clients.transcribe(run.config, run.capture.wavBytes, run.capture.fileName,
                                              run.archiveSession, run.stop);
    } catch (...) {
        run.throwIfCancelled();
        if (run.realtimeErrorText) {
            throw QuilloraError("File transcription fallback after realtime failure also failed: " +
                                exceptionDescription(std::current_exception()) +
                                "\nRealtime error: " + *run.realtimeErrorText);
        }
        throw;
    }
    transcript = trimmed(transcript);
    if (run.realtimeErrorText)
        deps_.logger.info("File transcription fallback after realtime failure completed. chars=" +
                          std::to_string(graphemeCount(transcript)));
    run.throwIfCancelled();
    continueWithTranscript(run, transcript);
}

void RecordingStateCoordinator::continueWithTranscript(Run& run, const std::string& rawTranscription) {
    const std::string processed =
        processArchiveAndNotifyTranscription(run.archiveSession, *run.pipeline, rawTranscription);
    correctionPlan(run, rawTranscription, processed);
}

std::string RecordingStateCoordinator::processArchiveAndNotifyTranscription(const RecordingArchiveSession& session,
                                                                            const OutputConversionPipeline& pipeline,
                                                                            const std::string& transcription) {
    session.writeTextBestEffort("transcription_text.txt", transcription, deps_.logger);
    if (transcription.empty())
        return {};
    const ConversionResult result = pipeline.processTranscription(transcription);
    session.writeTextBestEffort("transcription_processed_text.txt", result.text, deps_.logger);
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
        const auto notify = callbacks().onTranscriptionCompleted;
        if (notify)
            notify(result.text, false);
    }
    return result.text;
}

void RecordingStateCoordinator::correctionPlan(Run& run, const std::string& rawTranscription,
                                               const std::string& processed) {
    const auto onEmpty = callbacks().onEmptyTranscription;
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
    run.input = std::shared_ptr<SystemToolService>(deps_.inputFactory(run.config.input));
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
    promptCorrectionStage(run, rawTranscription, processed, processed, *run.systemPrompt);
}

} // namespace quillora
