/*
 * Keeps a recording whose run was cancelled or failed as a history entry, so it can be transcribed
 * again later. The cancelled and failed entry points both funnel into keepRecording, which acts
 * only on a draft that takeCancellableRecording yields for the id, and then into keepDraft.
 * keepDraft writes into the draft's archive session, or into a best-effort session it creates, and
 * leaves any entry the run already wrote untouched. takeUnprocessedRecording is the other source
 * of drafts: it stops audio capture and wraps what it hands over in a draft with a fresh id and no
 * session.
 */
#include "pipeline/processing_run.h"

#include "capture/capture_interrupted_error.h"
#include "config/history_records.h"
#include "pipeline/correction_text.h"
#include "pipeline/run_archive_json.h"
#include "util/atomic_file.h"
#include "util/double_text.h"
#include "util/exception_description.h"
#include "util/text.h"
#include "util/uuid.h"

#include <filesystem>

namespace quillora {

// An absent failure text is what marks the entry as cancelled rather than failed further down.
void RecordingStateCoordinator::keepCancelledRecording(const std::string& id) {
    keepRecording(id, std::nullopt);
}

void RecordingStateCoordinator::keepFailedRecording(const std::string& id, const std::string& failure) {
    keepRecording(id, failure);
}

// Nothing is kept when takeCancellableRecording yields no draft for this id.
void RecordingStateCoordinator::keepRecording(const std::string& id, const std::optional<std::string>& failure) {
    if (const auto draft = takeCancellableRecording(id))
        keepDraft(*draft, failure);
}

std::optional<CancellableRecordingDraft>
RecordingStateCoordinator::takeUnprocessedRecording(const std::optional<AppConfig>& config) {
    // Without a config, the default settings decide how capture stops and which input mode the
    // draft records.
    const AppConfig settings = config.value_or(AppConfig{});
    std::optional<AudioCaptureResult> capture;
    try {
        capture = deps_.audio.stopCapture(settings.audio);
    } catch (const CaptureInterruptedError& interrupted) {
        capture = interrupted.capture();
    } catch (...) {
        deps_.logger.warn("Audio capture could not hand over the recording; nothing of it is kept. " +
                          exceptionDescription(std::current_exception()));
        return std::nullopt;
    }
    // Both paths that reach here have set `capture`, so the dereference always has a value; a
    // too-short capture is dropped rather than archived.
    if (capture->isTooShort)
        return std::nullopt;
    return CancellableRecordingDraft{makeUuid(), std::move(*capture), settings.input.mode, std::nullopt};
}

void RecordingStateCoordinator::keepDraft(const CancellableRecordingDraft& recording,
                                          const std::optional<std::string>& failure) {
    const auto* draft = &recording;
    const auto& id = recording.id;
    auto& logger = deps_.logger;
    // A draft that already has a session belongs to a run that may have written files into it;
    // otherwise a new session is made here and starts empty.
    const bool hadSession = draft->session.has_value();
    const RecordingArchiveSession session =
        hadSession ? *draft->session : deps_.archive.createBestEffortSession(logger);
    // Without a persisted folder there is nowhere to put the files or the entry, so nothing is
    // recorded.
    if (!session.isPersisted)
        return;
    std::error_code ignored;
    // An existing entry means the run already recorded its own outcome; writing another one would
    // overwrite it.
    if (std::filesystem::exists(session.path / "history_entry.json", ignored))
        return;
    const auto audio = session.path / "audio.wav";
    // A failed run gets its audio written only if the file is missing. A cancelled run gets it
    // only when the session was created here: for example, a cancelled draft that came with a
    // session writes no audio even if audio.wav is absent.
    if (failure ? !std::filesystem::exists(audio, ignored) : !hadSession)
        session.writeDataBestEffort("audio.wav", draft->capture.wavBytes, logger);
    if (failure && !std::filesystem::exists(session.path / "recording_summary.json", ignored))
        session.writeJSONBestEffort("recording_summary.json", shortRecordingSummaryJSON(draft->capture), logger);
    // The transcript file exists only if the run got that far; a failed read counts as no
    // transcript.
    std::string transcript;
    try {
        transcript = readFile(session.path / "transcription_text.txt");
    } catch (const std::exception&) {
        transcript.clear();
    }
    const auto duration = historyDurationSeconds(draft->capture);

    HistoryEntry entry;
    entry.id = session.path.filename().string();
    entry.createdAt = formatIso8601Utc(now());
    entry.archivePath = session.path.string();
    // The audio write above is best effort, so the path is recorded only if the file really
    // exists.
    if (std::filesystem::exists(audio, ignored))
        entry.audioPath = audio.string();
    entry.transcriptionText = transcript;
    entry.promptName = nilIfEmpty(trimmed(deps_.prompts.selectedPromptDescription()));
    entry.inputMode = std::string(rawValue(draft->inputMode));
    entry.durationSeconds = duration;
    entry.injectionStatus = failure ? "transcription_failed" : "cancelled";
    if (failure)
        entry.warning = failedRecordingWarning(*failure);
    session.writeCodableBestEffort("history_entry.json", entry, logger);

    logger.info(std::string(failure ? "Failed" : "Cancelled") +
                " recording kept in history for retranscription. processingID=" + id +
                ", archive=" + session.path.string() +
                ", durationSeconds=" + (duration ? shortestDoubleText(*duration) : std::string("unknown")) +
                ", transcriptionChars=" + std::to_string(graphemeCount(trimmed(transcript))));
}

} // namespace quillora
