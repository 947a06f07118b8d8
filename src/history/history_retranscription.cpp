/*
 * Re-runs a history entry's saved audio through transcription, output processing and optional AI
 * correction, writing every step into a new archive folder and returning the new entry.
 * retranscribe loads a fresh config, applies the chosen or currently selected prompt's overrides
 * to it, creates the folder, writes the source and settings records, then transcribes, processes,
 * corrects and finalises in that order. The transcribe and correct steps are injected operations;
 * transcribeWith and correctWith build them from the API clients. Any throw before the last write,
 * cancellation included, unwinds through NewFolderGuard and removes the half-written folder.
 */
#include "history/history_retranscription.h"

#include "ai/tools/core/enabled_tools.h"
#include "ai/tools/disabled_tool_host.h"
#include "config/prompt_context_snapshot.h"
#include "config/prompt_override_resolution.h"
#include "config/quillora_logger.h"
#include "config/settings_validation.h"
#include "credentials/core/quillora_error.h"
#include "credentials/core/redacted_error_text.h"
#include "history/history_files.h"
#include "pipeline/correction_text.h"
#include "prompts/prompt_store.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes into the new folder fail the run, unlike a dictation's best-effort archive writes; the bytes are those
// of the dictation's archive writer, so the folder reads like any other.
void writeText(const fs::path& folder, const char* name, std::string_view text) {
    // A write error propagates out of retranscribe, and the guard then removes the folder.
    writeFileInPlace(folder / name, text);
}
void writeJSON(const fs::path& folder, const char* name, const json& object) {
    writeFileInPlace(folder / name, toJsonText(object, kPrettyJson));
}

// Removes the folder this call created unless the run completed; a failed removal leaves it as it was.
class NewFolderGuard {
public:
    explicit NewFolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    // Catching into an error_code keeps the destructor from throwing during an unwind that is
    // already under way.
    ~NewFolderGuard() {
        if (completed_)
            return;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    void complete() { completed_ = true; }

private:
    fs::path folder_;
    bool completed_ = false;
};

// A stop request counts as cancellation whatever the error is, so a failure caused by stopping is
// rethrown rather than turned into a warning.
bool isCancellationOf(const std::exception_ptr& error, const std::stop_token& stop) {
    return stop.stop_requested() || isCancellation(error);
}

} // namespace

HistoryRetranscriptionService::TranscribeOperation
HistoryRetranscriptionService::transcribeWith(const OpenAiClients& clients, RealtimeReplay replay,
                                              QuilloraLogger& logger) {
    // clients and logger are captured by reference and must outlive the returned operation; replay
    // is captured by copy.
    return [&clients, replay, &logger](const AppConfig& config, std::string_view wav, const fs::path& audioFile,
                                       const RecordingArchiveSession& archive, std::stop_token stop) {
        if (config.transcription.realtime.enabled)
            return replay.transcribeHistoryArchive(config, wav, archive, logger, stop);
        // The batch path sends the audio under the source file's name.
        return trimmed(clients.transcribe(config, wav, audioFile.filename().string(), archive, stop));
    };
}

HistoryRetranscriptionService::CorrectOperation
HistoryRetranscriptionService::correctWith(const OpenAiClients& clients) {
    return [&clients](const AppConfig& config, const std::string& transcript, const std::string& systemPrompt,
                      const RecordingArchiveSession& archive, const OutputConversionPipeline& pipeline,
                      std::stop_token stop) {
        // Correction runs with no enabled tools and a host that provides none.
        PromptCorrectionInput input{config,         transcript, systemPrompt, std::nullopt,
                                    EnabledTools{}, false,      archive,      pipeline};
        DisabledToolHost tools;
        return trimmed(clients.correct(input, tools, stop).text);
    };
}

HistoryRetranscriptionService::HistoryRetranscriptionService(const PromptStore& prompts, QuilloraLogger& logger,
                                                             Dependencies dependencies)
    : prompts_(prompts), logger_(logger), dependencies_(std::move(dependencies)) {
    // Defaulting the clock here lets every later dependencies_.clock->now() call rely on a
    // non-null clock.
    if (!dependencies_.clock)
        dependencies_.clock = std::make_shared<SystemClock>();
}

std::string HistoryRetranscriptionService::promptLabel(const fs::path& promptFile) const {
    // The main user prompt gets a fixed name; any other uses its file stem with every "USER-"
    // removed, e.g. "/p/USER-meeting.md" gives "meeting (/p/USER-meeting.md)".
    const std::string name = promptFile.string() == prompts_.paths().userPrompt.string()
                                 ? std::string("主提示詞")
                                 : replaceAll(promptFile.stem().string(), "USER-", "");
    return name + " (" + promptFile.string() + ")";
}

HistoryEntry HistoryRetranscriptionService::retranscribe(const HistoryEntry& source,
                                                         const std::optional<fs::path>& promptPath,
                                                         std::stop_token stop) const {
    // Checked before any file is read or folder created.
    throwIfStopped(stop);
    if (!source.audioPath)
        throw QuilloraError("這筆歷史記錄沒有可用的錄音檔");
    const fs::path audioFile = *source.audioPath;
    // Reads the whole recording, with the largest size limit the type allows.
    const std::string wav = readFile(audioFile, std::numeric_limits<std::size_t>::max());
    if (wav.empty())
        throw QuilloraError("歷史錄音檔是空的");

    // Each call loads a fresh config, so overrides applied below never touch a shared one.
    AppConfig config = dependencies_.configLoader();
    LoadedUserPrompt prompt;
    std::string label;
    std::string promptSource;
    if (promptPath) {
        // An explicitly chosen prompt that fails to load throws; the current selection below does
        // not.
        prompt = prompts_.loadUserPrompt(*promptPath);
        promptSource = "historyPicker";
        label = promptLabel(*promptPath);
    } else {
        prompts_.ensureDefaults();
        const fs::path selected = prompts_.selectedPromptPath();
        std::string document;
        try {
            document = readFile(selected);
        } catch (const std::exception&) {
        }
        prompt = parseUserPromptDocument(document);
        promptSource = "currentSelection";
        label = promptLabel(selected);
    }
    // Applied before the realtime check and the pipeline are built, so a prompt's overrides can
    // change the engine, the realtime mode or the output conversion.
    prompt.overrides.apply(config, dependencies_.apiKeyLookup);
    logIgnoredAPIKeyCredentialOverrides(prompt.overrides, logger_);
    const bool realtime = config.transcription.realtime.enabled;
    if (realtime)
        validateRealtimeTranscriptionOptions(config.transcription.realtime);
    const OutputConversionPipeline pipeline(config.outputConversion, prompts_.paths().localDir);

    const RecordingArchiveService archiveService(prompts_.paths().recordingsDir, dependencies_.clock);
    // Creating the session makes the new folder; from the next line on, any throw removes it.
    const RecordingArchiveSession archive = archiveService.createSession();
    const fs::path& folder = archive.path;
    NewFolderGuard guard(folder);
    // Each call reads the clock again, so startedAt, retranscribedAt and createdAt can differ.
    const auto now = [&] { return formatIso8601Utc(dependencies_.clock->now()); };

    logger_.info("History retranscription started. sourceEntryID=" + source.id + ", archive=" + folder.string() +
                 ", selectedPrompt=" + label + ", promptSource=" + promptSource +
                 ", realtime=" + (realtime ? "true" : "false"));
    writeText(folder, "audio.wav", wav);
    writeJSON(folder, "retranscription_source.json",
              json{{"sourceHistoryEntryID", source.id},
                   {"sourceArchivePath", source.archivePath},
                   {"selectedPrompt", label},
                   {"promptSource", promptSource},
                   {"startedAt", now()},
                   {"foregroundInjectionSuppressed", true},
                   {"toolsSkipped", true}});
    // A missing source summary starts from an empty object; the source's fields are kept and the
    // retranscription fields are added or overwritten.
    json summary = readOptionalHistoryJSON(fs::path(source.archivePath) / "recording_summary.json");
    summary["retranscribedFromHistoryEntryID"] = source.id;
    summary["retranscribedAt"] = now();
    summary["wavByteLength"] = wav.size();
    writeJSON(folder, "recording_summary.json", summary);
    writeJSON(folder, "user_prompt_overrides.json",
              json{{"selectedPrompt", label},
                   {"effectiveTranscriptionEngine", std::string(rawValue(config.transcription.engine))},
                   {"effectiveTranscriptionLanguage", trimmed(config.transcription.language)},
                   {"effectiveAiCorrectionEnabled", config.aiPrompt.enabled},
                   {"effectiveOutputChineseConversion", std::string(rawValue(config.outputConversion.chinese))},
                   {"realtimeTranscription", realtime},
                   {"retranscribedFromHistoryEntryID", source.id},
                   {"toolsSkipped", true},
                   {"foregroundInjectionSuppressed", true}});

    const std::string transcript = trimmed(dependencies_.transcribe(config, wav, audioFile, archive, stop));
    // Checked after transcription so that a stop requested during it fails the run instead of
    // being saved as a result.
    throwIfStopped(stop);
    writeText(folder, "transcription_text.txt", transcript);
    if (transcript.empty())
        throw QuilloraError("重新轉錄沒有產生文字");
    const std::string processed = pipeline.processTranscription(transcript).text;
    writeText(folder, "transcription_processed_text.txt", processed);
    if (isBlank(processed))
        throw QuilloraError("重新轉錄文字經輸出規則處理後為空");

    std::string toFinalise = processed;
    std::string corrected;
    std::optional<std::string> warning;
    // With correction on, toFinalise stays the processed text unless the correction returns
    // non-empty text.
    if (config.aiPrompt.enabled) {
        const PromptContextSnapshot context(dependencies_.clock->now());
        const std::string systemPrompt = prompts_.renderSystemPrompt(context, prompt.body);
        try {
            corrected = trimmed(dependencies_.correct(config, processed, systemPrompt, archive, pipeline, stop));
            writeText(folder, "prompt_correction_text.txt", corrected);
            if (!corrected.empty())
                toFinalise = corrected;
        } catch (...) {
            const auto error = std::current_exception();
            if (isCancellationOf(error, stop))
                throw;
            // After a non-cancellation failure, the run continues on the processed text with an
            // empty correction file and a warning whose URLs are redacted.
            corrected.clear();
            warning = redactingURLs(promptCorrectionFallbackWarning(error));
            logger_.warn("History retranscription prompt correction failed; using processed transcription. "
                         "sourceEntryID=" +
                         source.id + ", archive=" + folder.string() + ", error=" + redactedErrorDescription(error));
            writeText(folder, "prompt_correction_text.txt", "");
        }
    } else {
        writeText(folder, "prompt_correction_text.txt", "");
    }

    // The output is finalised from the corrected text when there is one, else from the processed
    // text.
    const std::string output = trimmed(pipeline.finalizeOutput(toFinalise).text);
    if (output.empty())
        throw QuilloraError("重新轉錄沒有產生最終輸出");
    writeText(folder, "output_text.txt", output);

    HistoryEntry entry;
    // The new entry's ID is the new folder's name.
    entry.id = folder.filename().string();
    entry.createdAt = now();
    entry.archivePath = folder.string();
    std::error_code missing;
    // The error_code form gives false on error, so an unreadable check leaves audioPath empty
    // instead of throwing.
    if (fs::exists(folder / "audio.wav", missing))
        entry.audioPath = (folder / "audio.wav").string();
    entry.outputText = output;
    entry.correctedText = corrected;
    entry.transcriptionText = transcript;
    entry.promptName = nilIfEmpty(trimmed(label));
    entry.inputMode = std::string(rawValue(config.input.mode));
    // Prefers the source entry's stored duration; otherwise computes it from the source summary
    // copied above.
    entry.durationSeconds = source.durationSeconds ? source.durationSeconds : historyRecordingDurationSeconds(summary);
    entry.injectionStatus = "retranscribed_no_injection";
    entry.warning = warning;
    writeJSON(folder, "history_entry.json", json(entry));
    // Marked complete only after the last write, so a failure in any earlier step removes the
    // folder.
    guard.complete();

    logger_.info("History retranscription completed. sourceEntryID=" + source.id + ", newEntryID=" + entry.id +
                 ", archive=" + folder.string() + ", transcriptionChars=" + std::to_string(graphemeCount(transcript)) +
                 ", outputChars=" + std::to_string(graphemeCount(output)));
    return entry;
}

} // namespace quillora
