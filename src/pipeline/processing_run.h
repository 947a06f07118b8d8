#pragma once

#include "pipeline/recording_state_coordinator.h"

#include "credentials/core/redacted_error_text.h"
#include "util/exception_description.h"

namespace quillora {

// The values of one run that its processing task hands from stage to stage.
struct RecordingStateCoordinator::Run {
    std::string id;
    std::stop_token stop;
    PromptContextProvider contextProvider;

    AppConfig config; // as taken; after the preparation, the working copy with the prompt's overrides
    bool correctionFlag = false;
    bool realtimeFlag = false;
    bool streamingFlag = false;
    InputMode inputMode = InputMode::duvozOdida;
    AudioOptions audioOptions;
    std::int64_t minSamples = 0;
    std::int64_t shortLowVolumeSamples = 0;
    AudioCaptureResult capture;

    std::shared_ptr<RealtimeSession> session;
    std::shared_ptr<RealtimeAudioForwarder> forwarder;
    std::shared_ptr<BackgroundTask<std::string>> cloudTask;
    std::string realtimeText; // the trimmed realtime transcript on the branch with AI correction
    std::int64_t realtimeChars = 0;
    std::optional<std::string> startPromptDescription;
    std::shared_ptr<LocalAssistReadinessProbe> readiness;
    std::shared_ptr<LocalAssistRun> localAssist;
    std::optional<LocalAssistLocalReason> localReason;

    // Made by the preparation.
    bool prepared = false;
    std::string selectedPromptDescription;
    LoadedUserPrompt userPrompt;
    std::optional<OutputConversionPipeline> pipeline;
    RecordingArchiveSession archiveSession;
    std::optional<std::string> systemPrompt;

    bool noSpeechDetected = false;
    bool hasRealtimeTranscript = false;
    std::optional<std::string> realtimeErrorText;
    std::shared_ptr<SystemToolService> input;

    // Every key the run's settings held, as taken and after the prompt's overrides: a service may echo the key it
    // refused, and a failure's text goes to the log, the archive and the screen only with these masked.
    std::vector<std::string> keys;
    void rememberKeys(const AppConfig& settings) {
        for (auto& key : settings.apiKeys())
            keys.push_back(std::move(key));
    }
    std::string safeText(std::string_view text) const { return redactingSecrets(text, keys); }
    std::string safeDescription(const std::exception_ptr& error) const { return safeText(exceptionDescription(error)); }

    bool cancelled() const { return stop.stop_requested(); }
    void throwIfCancelled() const { throwIfStopped(stop); }
};

} // namespace quillora
