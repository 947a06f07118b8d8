/*
 * Finishes a realtime dictation run once recording has stopped: processRealtime waits for the
 * cloud transcript, or for the race between it and local assist, then sends the run down one path.
 * The paths are the on-device transcript, a quiet return to idle, direct delivery and archiving
 * without AI correction, or AI correction with an optional re-transcription of the recording when
 * the realtime text looks truncated. Failures go to realtimeFailure, which either only archives
 * the audio or transcribes the recording as a file. The active realtime state in realtimeRun_ is
 * guarded by lock_ and taken or cleared exactly once on each path, and cancellableRecording_ gets
 * the run's archive session only while its id still matches.
 */
#include "pipeline/processing_run.h"

#include "ai/realtime/realtime_endpoint_diagnostics.h"
#include "ai/realtime/realtime_setup_payloads.h"
#include "ai/realtime/realtime_transcript_truncation.h"
#include "ai/realtime/realtime_transcription_provider.h"
#include "config/history_records.h"
#include "credentials/core/quillora_error.h"
#include "credentials/endpoint_resolver.h"
#include "pipeline/run_archive_json.h"
#include "util/double_text.h"
#include "util/exception_description.h"
#include "util/text.h"

#include <cstdio>
#include <filesystem>

namespace quillora {

using nlohmann::json;

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

// A failure of delivering a realtime run's text: the text may already be in the application, so the run fails
// here instead of being transcribed and delivered a second time by the realtime-failure fallback.
struct RealtimeDeliveryFailed {
    // The delivery's own error; processRealtime rethrows it, so callers see that error and not
    // this wrapper.
    std::exception_ptr error;
};

// User-perceived characters that are not white space.
std::int64_t comparableCount(std::string_view text) {
    // Text that is not valid UTF-8 decodes to nothing and counts as zero.
    auto codePoints = decodeUtf8(text).value_or(std::u32string());
    std::u32string kept;
    for (char32_t c : codePoints) {
        if (!isWhitespaceOrNewline(c))
            kept.push_back(c);
    }
    // Example: "hi there\n" keeps "hithere" and counts 7.
    return static_cast<std::int64_t>(graphemeCount(encodeUtf8(kept)));
}

double durationSeconds(const AudioCaptureResult& capture) {
    // A zero sample rate divides by 1, giving the raw sample count instead of a division by zero;
    // 48000 samples at 24000 Hz give 2.0 seconds.
    return static_cast<double>(capture.trimmedSampleCount) / (capture.sampleRate == 0 ? 1 : capture.sampleRate);
}

} // namespace

// Describes the endpoint, model and realtime options a run used, plus the replacement-rule counts
// of the active run's pipeline; the two skipped flags are written exactly as passed.
json RecordingStateCoordinator::realtimeTranscriptionArchiveJSON(const ActiveRealtimeRun& active,
                                                                 bool aiCorrectionSkipped, bool toolsSkipped) const {
    const AppConfig& config = active.runConfig;
    // Resolved from the run's own copy of the settings, so later changes to the settings do not
    // alter the record.
    const auto settings = EndpointResolver(config).resolveTranscription();
    const auto diagnostics = realtimeEndpointDiagnostics(
        realtimeTranscriptionProvider(settings.providerKind, config.transcription.model, settings.apiBase),
        settings.apiBase);
    const auto& realtime = config.transcription.realtime;
    const auto& pipeline = active.pipeline;
    // Format, sample rate and channel count are literals here, not read from the session; both the
    // effective and the configured turn detection are kept.
    return json{
        {"enabled", true},
        {"provider", diagnostics.provider},
        {"protocol", diagnostics.protocolName},
        {"endpoint", diagnostics.endpoint},
        {"websocket", diagnostics.webSocket},
        {"model", config.transcription.model},
        {"audioFormat", "pcm16"},
        {"sampleRate", 24000},
        {"channels", 1},
        {"delay", realtime.delay},
        {"languages", realtime.languages},
        {"prompt", realtime.prompt},
        {"keywords", realtime.keywords},
        {"turnDetection", effectiveRealtimeTurnDetection(config.transcription.model, realtime.turnDetection)},
        {"configuredTurnDetection", realtime.turnDetection},
        {"vadThreshold", realtime.vadThreshold},
        {"vadPrefixPaddingMs", realtime.vadPrefixPaddingMs},
        {"vadSilenceDurationMs", realtime.vadSilenceDurationMs},
        {"noiseReduction", realtime.noiseReduction},
        {"replacementFile",
         pipeline.replacementFileURL() ? pipeline.replacementFileURL()->string() : std::string("none")},
        {"transcriptionLiteralRules", pipeline.transcription().literalRules.size()},
        {"transcriptionRegexRules", pipeline.transcription().regexRules.size()},
        {"finalOutputLiteralRules", pipeline.finalOutput().literalRules.size()},
        {"finalOutputRegexRules", pipeline.finalOutput().regexRules.size()},
        {"outputMode", active.streamingOutput ? "streaming" : "buffered"},
        {"streamingOutputEnabled", config.aiPrompt.enableStreamingOutput},
        {"aiCorrectionSkipped", aiCorrectionSkipped},
        {"toolsSkipped", toolsSkipped}};
}

void RecordingStateCoordinator::processRealtime(Run& run) {
    std::string text;
    std::exception_ptr failure;
    // Set only when a recording at speech level got no transcript event, which makes
    // realtimeFailure transcribe the file even in streaming-output mode.
    bool nothingStreamed = false;
    std::optional<LocalAssistLocalReason> localReason;
    {
        // A cancelled processing stops the cloud task, the forwarder, local assist and the session without
        // waiting for them.
        std::stop_callback onCancel(run.stop, [this, &run] {
            run.cloudTask->cancel();
            if (run.forwarder)
                run.forwarder->stopAccepting();
            if (run.localAssist)
                run.localAssist->cancelAll();
            spawn([session = run.session](std::stop_token) { session->cancel(); });
        });
        try {
            if (run.localAssist) {
                // Either local assist wins with a reason, or the outcome's cloud text is used.
                const auto outcome = raceRealtimeWithLocalAssist(run);
                if (outcome.local)
                    localReason = outcome.local;
                else
                    text = *outcome.cloudText;
            } else {
                text = run.cloudTask->wait(run.stop);
            }
        } catch (...) {
            // The failure is stored, not thrown, so the recording can still be transcribed by the
            // fallback below.
            failure = std::current_exception();
        }
    }
    // Cancellation outranks a stored failure or a local choice: it throws before either is
    // handled.
    run.throwIfCancelled();
    // The stop callback fires only on cancellation, so a local win has to stop the cloud task,
    // forwarder and session here and clear the active realtime state.
    if (localReason) {
        run.cloudTask->cancel();
        if (run.forwarder)
            run.forwarder->stopAccepting();
        run.session->cancel();
        {
            std::lock_guard guard(lock_);
            realtimeRun_.reset();
        }
        deps_.logger.info(
            "Local assist chose the on-device transcript; the cloud realtime session was abandoned. reason=" +
            std::string(rawValue(*localReason)) + ", elapsedMs=" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow() -
                                                                                 run.localAssist->releasedAt)
                               .count()));
        run.localReason = localReason;
        // The cloud session's no-speech verdict is not carried into the local path.
        run.noSpeechDetected = false;
        run.throwIfCancelled();
        prepareRun(run, false);
        // Without a raw local transcript the recording is transcribed as a file instead.
        if (const auto local = run.localAssist->localRaw()) {
            run.throwIfCancelled();
            continueWithTranscript(run, *local);
        } else {
            transcribeBatch(run);
        }
        return;
    }
    if (!failure) {
        run.noSpeechDetected = run.session->noSpeechDetected();
        const bool dropped = run.session->metaFinalTranscriptDropped();
        std::optional<std::string> candidate;
        // Only a dropped final transcript with under 0.75 seconds of trailing silence is a
        // candidate: 12000 trailing samples at 24000 Hz are 0.5 s and qualify, 24000 samples (1 s)
        // do not. The candidate is used only on the AI-correction branch.
        if (dropped && run.capture.sampleRate != 0 &&
            static_cast<double>(run.capture.trimmedTrailingSamples) / run.capture.sampleRate < 0.75)
            candidate = "metaFinalTranscriptDropped";
        const std::string trimmedText = trimmed(text);

        // A too-short capture with no text goes back to idle with no error and no archive.
        if (run.capture.isTooShort && trimmedText.empty()) {
            deps_.logger.info("Realtime recording ignored as too short with an empty transcript. reason=" +
                              run.capture.transcriptionIgnoreReason.value_or("") +
                              ", trimmedSamples=" + std::to_string(run.capture.trimmedSampleCount) +
                              ", minSamples=" + std::to_string(run.minSamples) +
                              ", noSpeechDetected=" + boolText(run.noSpeechDetected));
            run.session->cancel();
            {
                std::lock_guard guard(lock_);
                realtimeRun_.reset();
            }
            finishProcessing(run.id, State::idle, std::nullopt);
            return;
        }

        // A service that stayed silent, dropped every connection or sent nothing readable has not heard a
        // recording whose level shows speech: that is a realtime failure, not an empty dictation.
        const auto& level = run.capture.enhancement;
        // Peak and RMS must both reach their low-volume thresholds; a quiet recording with no text
        // falls through to an empty dictation instead.
        if (trimmedText.empty() && !run.session->receivedTranscriptEvent() &&
            level.inputPeak >= run.audioOptions.lowVolumeInputPeakThreshold &&
            level.inputRMS >= run.audioOptions.lowVolumeInputRMSThreshold) {
            deps_.logger.warn("Realtime transcription received no transcript event for a recording with speech. "
                              "inputPeak=" + std::to_string(level.inputPeak) +
                              ", inputRms=" + shortestDoubleText(level.inputRMS));
            failure = std::make_exception_ptr(
                QuilloraError("Realtime transcription returned no transcript for a recording with speech"));
            nothingStreamed = true;
        } else if (!run.correctionFlag) {
            if (trimmedText.empty()) {
                const auto reason = run.noSpeechDetected ? EmptyTranscriptionReason::noSpeechDetected
                                                         : EmptyTranscriptionReason::blankTranscript;
                const auto& e = run.capture.enhancement;
                deps_.logger.warn(
                    "Realtime transcription without AI correction produced no text. streaming=" +
                    boolText(run.streamingFlag && run.realtimeFlag) + ", reason=" + std::string(caseName(reason)) +
                    ", trimmedSamples=" + std::to_string(run.capture.trimmedSampleCount) +
                    ", inputPeak=" + std::to_string(e.inputPeak) + ", inputRms=" + shortestDoubleText(e.inputRMS) +
                    ", lowPeakThreshold=" + std::to_string(run.audioOptions.lowVolumeInputPeakThreshold) +
                    ", lowRmsThreshold=" + shortestDoubleText(run.audioOptions.lowVolumeInputRMSThreshold));
                const auto onEmpty = callbacks().onEmptyTranscription;
                if (onEmpty)
                    onEmpty(reason);
            }
            handleRealtimeTranscript(text);
            try {
                finishRealtimeRecording(run);
                return;
            } catch (const RealtimeDeliveryFailed& delivery) {
                // Leaves processRealtime without reaching the fallback, because delivery may
                // already have typed the text.
                std::rethrow_exception(delivery.error);
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            // With AI correction the active realtime state is taken out under the lock, so no
            // later step can use it again.
            std::shared_ptr<ActiveRealtimeRun> active;
            {
                std::lock_guard guard(lock_);
                active = std::move(realtimeRun_);
                // A moved-from shared_ptr is already empty; the reset only makes that explicit.
                realtimeRun_.reset();
            }
            if (!active) {
                failure = std::make_exception_ptr(QuilloraError("Realtime transcription state is unavailable"));
            } else {
                run.hasRealtimeTranscript = true;
                run.realtimeText = trimmedText;
                run.throwIfCancelled();
                // The archive record is written during preparation with both skipped flags false,
                // because correction and tools still run afterwards.
                prepareRun(run, true, {}, [&] {
                    run.archiveSession.writeJSONBestEffort("realtime_transcription.json",
                                                           realtimeTranscriptionArchiveJSON(*active, false, false),
                                                           deps_.logger);
                });
                const double seconds = durationSeconds(run.capture);
                std::optional<std::string> reason;
                // The density check comes first, so "lowCharDensity" wins over a dropped-final
                // candidate.
                if (realtimeTranscriptLooksTruncated(trimmedText, seconds))
                    reason = "lowCharDensity";
                else
                    reason = candidate;
                // Kept on the run for truncationFallback to compare against the file transcript.
                run.realtimeChars = comparableCount(trimmedText);
                if (reason) {
                    char durationText[32];
                    // One decimal place: 12.345 seconds is logged as "12.3".
                    std::snprintf(durationText, sizeof durationText, "%.1f", seconds);
                    const std::string engine(rawValue(run.config.transcription.engine));
                    deps_.logger.warn("Realtime transcript may be truncated; re-transcribing the archived recording. "
                                      "reason=" + *reason + ", durationSeconds=" + durationText +
                                      ", realtimeChars=" + std::to_string(run.realtimeChars) +
                                      ", minCharsPerSecond=2.0, trailingSilenceSamples=" +
                                      std::to_string(run.capture.trimmedTrailingSamples) + ", engine=" + engine);
                    // truncationFallback completes this record with the outcome and writes it to
                    // the archive.
                    truncationFallback(run, json{{"reason", *reason},
                                                 {"trailingSilenceSamples", run.capture.trimmedTrailingSamples},
                                                 {"durationSeconds", seconds},
                                                 {"realtimeChars", run.realtimeChars},
                                                 {"minCharsPerSecond", 2.0},
                                                 {"minimumDurationSeconds", 15.0},
                                                 {"engine", engine}});
                    return;
                }
                run.throwIfCancelled();
                continueWithTranscript(run, trimmedText);
                return;
            }
        }
    }
    // The realtime stage failed. A session that never delivered a transcript has typed nothing, so transcribing
    // the recording cannot deliver its text a second time.
    run.throwIfCancelled();
    // The forwarder and session are stopped first, so no more audio goes out and no more events
    // arrive during the fallback.
    if (run.forwarder)
        run.forwarder->stopAccepting();
    run.session->cancel();
    // True when no transcript event ever arrived, even if the session itself reported a failure.
    realtimeFailure(run, failure, nothingStreamed || !run.session->receivedTranscriptEvent());
}

// Transcribes the captured WAV file again and keeps whichever transcript has more comparable
// characters; a tie keeps the realtime text. Example: realtime 40 and file 55 uses the file, 40
// and 40 keeps realtime. If the upload fails, the realtime text is kept and the error is recorded,
// unless the run was cancelled.
void RecordingStateCoordinator::truncationFallback(Run& run, json record) {
    auto& logger = deps_.logger;
    std::string transcript;
    std::exception_ptr failure;
    if (run.capture.wavBytes.empty()) {
        // A capture too short to hold audio has nothing to upload; the realtime text stands.
        failure = std::make_exception_ptr(QuilloraError("錄音沒有可重新轉錄的音訊"));
    } else {
        try {
            transcript = deps_.clients.transcribe(run.config, run.capture.wavBytes, run.capture.fileName,
                                                  run.archiveSession, run.stop);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // A cancellation during the upload shows up as a failure; this makes it propagate instead
        // of being logged as a failed fallback.
        run.throwIfCancelled();
        // The settings' keys are masked before the text reaches the log or the archive.
        const std::string errorText = run.safeDescription(failure);
        record["used"] = "realtime";
        record["error"] = errorText;
        logger.error("Realtime truncation fallback failed; keeping the realtime transcript. error=" + errorText);
        run.archiveSession.writeJSONBestEffort("realtime_truncation_fallback.json", record, logger);
        run.throwIfCancelled();
        continueWithTranscript(run, run.realtimeText);
        return;
    }
    const std::string fileText = trimmed(transcript);
    const std::int64_t fileChars = comparableCount(fileText);
    // Strictly fewer realtime characters are needed to switch to the file text.
    const bool useFile = run.realtimeChars < fileChars;
    record["fileChars"] = fileChars;
    record["used"] = useFile ? "file" : "realtime";
    logger.info("Realtime truncation fallback completed. realtimeChars=" + std::to_string(run.realtimeChars) +
                ", fileChars=" + std::to_string(fileChars) + ", used=" + (useFile ? "file" : "realtime"));
    run.archiveSession.writeJSONBestEffort("realtime_truncation_fallback.json", record, logger);
    run.throwIfCancelled();
    continueWithTranscript(run, useFile ? fileText : run.realtimeText);
}

// Clears the active realtime state, then either archives only the audio and rethrows, or
// transcribes the recording as a file after the too-short check.
void RecordingStateCoordinator::realtimeFailure(Run& run, const std::exception_ptr& error, bool nothingStreamed) {
    auto& logger = deps_.logger;
    {
        std::lock_guard guard(lock_);
        realtimeRun_.reset();
    }
    const std::string errorText = run.safeDescription(error);
    // Streamed text may already be in the application; when none was, the recording is transcribed again below.
    if (run.realtimeFlag && !run.correctionFlag && run.streamingFlag && !nothingStreamed) {
        const auto session = deps_.archive.createBestEffortSession(logger);
        {
            std::lock_guard guard(lock_);
            // The session is attached only if the cancellable recording is still this run.
            if (cancellableRecording_ && cancellableRecording_->id == run.id)
                cancellableRecording_->session = session;
        }
        session.writeDataBestEffort("audio.wav", run.capture.wavBytes, logger);
        session.writeJSONBestEffort("realtime_failure.json",
                                    json{{"error", errorText}, {"recovery", "audioArchivedOnly"}}, logger);
        logger.warn("Realtime transcription failed in streaming-output mode; the recording was archived without "
                    "re-transcription.");
        // The original error ends the run as failed after the audio has been archived.
        std::rethrow_exception(error);
    }
    logger.warn("Realtime transcription failed; transcribing the archived recording instead. error=" + errorText);
    run.realtimeErrorText = errorText;
    run.hasRealtimeTranscript = false;
    run.throwIfCancelled();
    // When ignoreTooShort returns true the method stops, skipping preparation and transcription.
    if (ignoreTooShort(run))
        return;
    // Preparation is for a file run; the failure record goes into the run's archive folder with
    // recovery "fileTranscription".
    prepareRun(run, false, [&] {
        run.archiveSession.writeJSONBestEffort("realtime_failure.json",
                                               json{{"error", errorText}, {"recovery", "fileTranscription"}}, logger);
    });
    transcribeBatch(run);
}

// Delivers and archives a realtime run without AI correction: it reads the texts from the active
// state, decides the delivery status, writes one archive folder and a history entry, and then
// either reports completion or ends the run with the delivery error.
void RecordingStateCoordinator::finishRealtimeRecording(Run& run) {
    auto& logger = deps_.logger;
    run.throwIfCancelled();
    std::shared_ptr<ActiveRealtimeRun> active;
    {
        std::lock_guard guard(lock_);
        active = std::move(realtimeRun_);
        realtimeRun_.reset();
    }
    // A plain QuilloraError, so processRealtime sends it to the realtime fallback.
    if (!active)
        throw QuilloraError("Realtime transcription state is unavailable");
    std::string rawText, processedText, outputText;
    std::optional<std::string> injectionError;
    {
        std::lock_guard guard(lock_);
        rawText = trimmed(active->rawTranscription);
        processedText = trimmed(active->processedTranscription);
        outputText = trimmed(active->outputText);
        injectionError = active->injectionError;
    }
    // Thrown before any archiving, and not wrapped as a delivery failure, so it reaches
    // realtimeFailure.
    if (injectionError)
        throw QuilloraError("Realtime 即時文字輸出失敗：" + *injectionError);
    // Raw text that comes out empty after processing means the replacement rules removed
    // everything.
    if (!rawText.empty() && outputText.empty()) {
        logger.warn("Replacement rules emptied a non-empty realtime transcription. rawChars=" +
                    std::to_string(graphemeCount(rawText)));
        const auto onEmpty = callbacks().onEmptyTranscription;
        if (onEmpty)
            onEmpty(EmptyTranscriptionReason::replacementsProducedEmptyText);
    }
    const auto& overrides = active->userPrompt.overrides;
    std::string status;
    std::exception_ptr deliveryError;
    // Streaming output has already typed its text during recording, so only the status is recorded
    // here.
    if (active->streamingOutput) {
        status = outputText.empty() ? "empty" : "realtime_streamed";
    } else if (outputText.empty()) {
        status = "empty";
    } else if (overrides.enableToolFinalOutput == false) {
        status = "suppressed";
    } else {
        try {
            run.throwIfCancelled();
            active->input->injectText(outputText, run.stop);
            // Enter is sent only after the paste is reported delivered, so it cannot arrive before
            // the text.
            if (overrides.enableAutoEnter) {
                active->input->waitForPasteDelivered(run.stop);
                static_cast<ToolHost&>(*active->input).sendKeys("Enter");
            }
            active->input->waitForPendingInjection(run.stop);
            status = "succeeded";
        } catch (...) {
            status = "failed";
            deliveryError = std::current_exception();
        }
    }

    // This path has no prepared archive folder, so a new session is created here.
    const auto session = deps_.archive.createBestEffortSession(logger);
    {
        // The run's one folder: a failed delivery keeps this entry, not a second one for the same recording.
        std::lock_guard guard(lock_);
        if (cancellableRecording_ && cancellableRecording_->id == run.id)
            cancellableRecording_->session = session;
    }
    session.writeDataBestEffort("audio.wav", run.capture.wavBytes, logger);
    session.writeTextBestEffort("transcription_text.txt", rawText, logger);
    session.writeTextBestEffort("transcription_processed_text.txt", processedText, logger);
    // Written empty because no AI correction ran.
    session.writeTextBestEffort("prompt_correction_text.txt", "", logger);
    session.writeTextBestEffort("output_text.txt", outputText, logger);
    session.writeJSONBestEffort("realtime_transcription.json", realtimeTranscriptionArchiveJSON(*active, true, true),
                                logger);
    json summary = shortRecordingSummaryJSON(run.capture);
    summary["realtimeTranscription"] = true;
    session.writeJSONBestEffort("recording_summary.json", summary, logger);

    HistoryEntry entry;
    entry.id = session.path.filename().string();
    entry.createdAt = formatIso8601Utc(now());
    entry.archivePath = session.path.string();
    std::error_code ignored;
    // The error_code overload keeps a failed existence check from throwing; audioPath stays unset
    // unless the session was persisted and the file exists.
    if (session.isPersisted && std::filesystem::exists(session.path / "audio.wav", ignored))
        entry.audioPath = (session.path / "audio.wav").string();
    entry.outputText = outputText;
    entry.correctedText = "";
    entry.transcriptionText = rawText;
    entry.promptName = nilIfEmpty(trimmed(active->promptDescription));
    entry.inputMode = std::string(rawValue(active->runConfig.input.mode));
    entry.durationSeconds = historyDurationSeconds(run.capture);
    entry.injectionStatus = status;
    if (deliveryError)
        entry.warning = exceptionDescription(deliveryError);
    session.writeCodableBestEffort("history_entry.json", entry, logger);

    // A cancellation propagates as itself; any other delivery error is wrapped so processRealtime
    // rethrows it without the re-transcription fallback.
    if (deliveryError) {
        try {
            std::rethrow_exception(deliveryError);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        throw RealtimeDeliveryFailed{deliveryError};
    }
    // On success the completion context carries the output text and the history id, and then the
    // coordinator returns to idle.
    const auto completed = callbacks().onCorrectionCompleted;
    if (completed)
        completed(HUDCompletionContext{outputText, entry.id, active->runConfig.rating.disabled, true});
    finishProcessing(run.id, State::idle, std::nullopt);
}

} // namespace quillora
