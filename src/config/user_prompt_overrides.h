#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "config/chinese_output_conversion.h"
#include "config/input_mode.h"
#include "config/prompt_api_key_operation.h"
#include "config/transcription_engine.h"
#include "credentials/core/secret_resolution.h"
#include "util/environment.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillora {

struct AppConfig;

// Takes a trimmed credential name; returns its secret, or nothing.
using APIKeyLookup = std::function<std::optional<std::string>(const std::string& credentialName)>;

// What a prompt document's front matter overrides for the dictations that use it. An absent field leaves
// the loaded setting alone; the three plain switches only ever switch something on.
struct UserPromptOverrides {
    std::optional<std::string> openaiApiBase;                       // OpenAI.ApiBase
    std::optional<std::string> openaiApiKeyEnv;                     // credential or variable of the shared key
    std::optional<std::int64_t> apiRequestTimeoutSeconds;           // OpenAI.RequestTimeoutSeconds
    std::optional<TranscriptionEngine> transcriptionEngine;         // through resolvesTranscriptionEngine
    std::optional<std::string> transcriptionApiBase;                // Transcription.ApiBase
    std::optional<std::string> transcriptionApiKeyEnv;              // when honoured
    std::optional<std::string> transcriptionModel;                  // Transcription.Model
    std::optional<std::string> transcriptionLanguage;               // Transcription.Language
    std::optional<std::string> aiPromptApiBase;                     // AiPrompt.ApiBase
    std::optional<std::string> aiPromptApiKeyEnv;                   // when honoured
    std::optional<std::string> aiPromptModel;                       // AiPrompt.Model
    std::optional<std::string> aiPromptModelEffort;                 // AiPrompt.ModelEffort
    std::optional<bool> enableRealtimeTranscription;                // through resolvesRealtimeTranscriptionEnabled
    std::optional<std::string> realtimeTranscriptionDelay;          // Transcription.Realtime.Delay
    std::optional<std::vector<std::string>> realtimeTranscriptionLanguages;
    std::optional<std::string> realtimeTranscriptionPrompt;
    std::optional<std::vector<std::string>> realtimeTranscriptionKeywords;
    std::optional<std::string> realtimeTurnDetection;
    std::optional<double> realtimeVADThreshold;
    std::optional<std::int64_t> realtimeVADPrefixPaddingMs;
    std::optional<std::int64_t> realtimeVADSilenceDurationMs;
    std::optional<std::string> realtimeNoiseReduction;
    std::optional<std::int64_t> toolCallLoopLimit;                  // AiPrompt.ToolCallLoopLimit
    std::optional<ChineseOutputConversion> outputChineseConversion; // OutputConversion.Chinese
    std::optional<bool> includeClipboard;                           // PromptContext.IncludeClipboard
    std::optional<InputMode> inputMode;                             // Input.Mode
    std::optional<std::string> customHotkey;                        // selects this prompt while recording
    bool enableAutoEnter = false;                                   // press Return after the text; no rating
    bool disableRating = false;                                     // Rating.Disabled (true only)
    bool disableRecordingTone = false;                              // RecordingTone.Disabled (true only)
    std::optional<bool> enableStructuredOutput;                     // AiPrompt.EnableStructuredOutput
    std::optional<bool> enableToolFinalOutput;                      // a tool's result may be the final output
    std::optional<bool> enableAiCorrection;                         // AiPrompt.Enabled
    std::optional<bool> enableStreamingOutput;                      // AiPrompt.EnableStreamingOutput
    EnabledTools enabledTools;                                      // tools the correction may call
    std::optional<std::int64_t> outputPreviewDisplayMs;             // OutputPreviewDisplayMs

    bool operator==(const UserPromptOverrides&) const = default;

    // --- Applying to one run's configuration ---

    // Turns `config` (a copy of the loaded settings) into this run's configuration. Throws QuilloraError
    // when a key the prompt names cannot be resolved; `config` is then half-changed and must be dropped.
    void apply(AppConfig& config, const APIKeyLookup& apiKeyLookup) const;
    // The same, looking keys up with resolveAPIKeySecret over `env` and the store lookups.
    void apply(AppConfig& config, const Environment& env, const SecretLookups& lookups) const;

    // --- What follows from the record over a base configuration ---

    TranscriptionEngine resolvesTranscriptionEngine(const AppConfig& baseConfig) const;
    bool resolvesRealtimeTranscriptionEnabled(const AppConfig& baseConfig) const;
    // The key-source name the prompt may use for each operation, or nothing.
    std::optional<std::string> effectiveTranscriptionApiKeyEnv() const;
    std::optional<std::string> effectiveAiPromptApiKeyEnv() const;
    // ("transcription" or "aiPrompt", trimmed name) for each named key source that is not honoured.
    std::vector<std::pair<std::string, std::string>> ignoredAPIKeyCredentialOverrides() const;
    // The stored credential an operation of this prompt needs; nothing for "EMPTY" or none.
    std::optional<std::string> apiKeyCredentialName(PromptAPIKeyOperation operation) const;
    std::vector<std::string> apiKeyCredentialNames() const;

private:
    bool hasExplicitRemoteTranscriptionOverride() const;
};

} // namespace quillora
