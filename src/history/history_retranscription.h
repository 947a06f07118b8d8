#pragma once

#include "ai/clients/open_ai_clients.h"
#include "config/app_config.h"
#include "config/history_records.h"
#include "config/recording_archive.h"
#include "config/user_prompt_overrides.h"
#include "conversion/output_conversion_pipeline.h"
#include "history/realtime_replay.h"
#include "util/time_format.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class PromptStore;
class QuilloraLogger;

// Runs a recording already in the history through transcription, the replacement rules and the AI correction again,
// under the settings in force now and a prompt the caller picks, into a new run folder of its own. Nothing is
// delivered anywhere (no typing, no clipboard, no tools); the source folder is only read. A run that fails or is
// cancelled removes the folder it created, so only a completed run leaves one. Keeps nothing between calls; calls
// block their thread and may run at once.
class HistoryRetranscriptionService {
public:
    using ConfigLoader = std::function<AppConfig()>;
    // Speech to text of the recording (the WAV bytes and the source file), writing into the new run's folder.
    using TranscribeOperation =
        std::function<std::string(const AppConfig& config, std::string_view wav, const std::filesystem::path& audioFile,
                                  const RecordingArchiveSession& archive, std::stop_token stop)>;
    // The AI correction of the transcript with tools switched off.
    using CorrectOperation = std::function<std::string(
        const AppConfig& config, const std::string& transcript, const std::string& systemPrompt,
        const RecordingArchiveSession& archive, const OutputConversionPipeline& pipeline, std::stop_token stop)>;

    struct Dependencies {
        ConfigLoader configLoader;          // the settings, afresh for every run
        std::shared_ptr<const Clock> clock; // the new folder's name and the time stamps; empty: the system's
        TranscribeOperation transcribe;
        CorrectOperation correct;
        APIKeyLookup apiKeyLookup; // credentials a prompt names
    };

    // The operations of the application: the realtime replay when realtime transcription is on, else the batch
    // client; the correction through the client with every tool off.
    static TranscribeOperation transcribeWith(const OpenAiClients& clients, RealtimeReplay replay,
                                              QuilloraLogger& logger);
    static CorrectOperation correctWith(const OpenAiClients& clients);

    HistoryRetranscriptionService(const PromptStore& prompts, QuilloraLogger& logger, Dependencies dependencies);

    // The new entry, as written to the new folder's "history_entry.json". `promptPath` picks the prompt document;
    // none uses the prompt selected in the prompt store. Throws the failure of the run (QuilloraError for the
    // cases it names itself), or CancellationError when `stop` ends it.
    HistoryEntry retranscribe(const HistoryEntry& source, const std::optional<std::filesystem::path>& promptPath,
                              std::stop_token stop) const;

    // "<name> (<path>)": "主提示詞" for the main prompt file, else the file's stem without "USER-".
    std::string promptLabel(const std::filesystem::path& promptFile) const;

private:
    const PromptStore& prompts_;
    QuilloraLogger& logger_;
    Dependencies dependencies_;
};

} // namespace quillora
