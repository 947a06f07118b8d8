#pragma once

#include "config/chinese_output_conversion.h"
#include "config/hotkeys.h"
#include "config/input_mode.h"
#include "config/transcription_engine.h"
#include "util/environment.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct QuilloraPaths;
struct SecretAccess;
struct SecretLookups;

// The settings model: plain value records, one per section of the settings files. JSON keys are given beside
// each field; the `apiKey` fields have none, they hold a resolved key in memory only and are never written.

// `OpenAI`: the shared API endpoint, which the transcription and AI prompt sections fall back to.
struct OpenAiOptions {
    std::string apiBase;                    // ApiBase
    std::string credentialName;             // CredentialName
    std::string apiKey;                     // memory only
    std::int64_t requestTimeoutSeconds = 30; // RequestTimeoutSeconds
    bool operator==(const OpenAiOptions&) const = default;
};

// `Transcription.Realtime`: streaming transcription over WebSocket. Value sets are checked after loading.
struct RealtimeTranscriptionOptions {
    bool enabled = false;                       // Enabled
    std::string delay = "low";                  // Delay
    std::vector<std::string> languages;         // Languages
    std::string prompt;                         // Prompt
    std::vector<std::string> keywords;          // Keywords
    std::string turnDetection = "server_vad";   // TurnDetection
    double vadThreshold = 0.5;                  // VadThreshold
    std::int64_t vadPrefixPaddingMs = 300;      // VadPrefixPaddingMs
    std::int64_t vadSilenceDurationMs = 500;    // VadSilenceDurationMs
    std::string noiseReduction = "none";        // NoiseReduction
    bool operator==(const RealtimeTranscriptionOptions&) const = default;
};

// `Transcription.LocalAssist`: the on-device transcript raced against a late realtime cloud transcript.
struct LocalAssistOptions {
    bool enabled = true;                          // Enabled
    double maxDurationSeconds = 3.0;              // MaxDurationSeconds, finite and > 0
    std::int64_t cloudGraceMilliseconds = 1500;   // CloudGraceMilliseconds, never negative
    bool operator==(const LocalAssistOptions&) const = default;
};

// `Transcription`: speech to text.
struct TranscriptionOptions {
    TranscriptionEngine engine = TranscriptionEngine::remote; // Engine
    std::string apiBase;                                      // ApiBase; empty means the shared one
    std::string credentialName;                               // CredentialName
    std::string apiKey;                                       // memory only
    std::string model = "gpt-transcribe";                     // Model
    std::string responseFormat = "json";                      // ResponseFormat
    std::string language;                                     // Language; empty lets the service detect it
    RealtimeTranscriptionOptions realtime;                    // Realtime
    LocalAssistOptions localAssist;                           // LocalAssist
    bool operator==(const TranscriptionOptions&) const = default;
};

// `AiPrompt`: the AI correction pass.
struct AiPromptOptions {
    std::string apiBase;                   // ApiBase
    std::string credentialName;            // CredentialName
    std::string apiKey;                    // memory only
    std::string model = "gpt-4.1-mini";    // Model, always in canonical form
    std::string modelEffort;               // ModelEffort
    double temperature = 0.0;              // Temperature
    std::int64_t toolCallLoopLimit = 10;   // ToolCallLoopLimit
    bool enableStructuredOutput = true;    // EnableStructuredOutput
    bool enabled = true;                   // Enabled
    bool enableStreamingOutput = false;    // EnableStreamingOutput
    bool operator==(const AiPromptOptions&) const = default;
};

// `PromptContext`: what the context of a dictation may include.
struct PromptContextOptions {
    bool includeWindowContext = false;    // IncludeWindowContext (legacy IncludeActiveAppName)
    bool includeClipboard = false;        // IncludeClipboard
    std::int64_t clipboardMaxChars = 5000; // ClipboardMaxChars
    bool operator==(const PromptContextOptions&) const = default;
};

// `OutputConversion`: replacement rules and Chinese script conversion of the output.
struct OutputConversionOptions {
    bool enabled = true;                                                  // Enabled
    ChineseOutputConversion chinese = ChineseOutputConversion::traditional; // Chinese
    std::string deterministicReplacementFile = "global_replacements.json"; // DeterministicReplacementFile
    bool operator==(const OutputConversionOptions&) const = default;
};

// `Audio`: when a recording is dropped as too short or too quiet.
struct AudioOptions {
    double minimumTranscriptionDurationSeconds = 0.15; // MinimumTranscriptionDurationSeconds
    double shortLowVolumeDurationSeconds = 0.5;        // ShortLowVolumeDurationSeconds
    std::int64_t lowVolumeInputPeakThreshold = 800;    // LowVolumeInputPeakThreshold, 0 to 32767
    double lowVolumeInputRMSThreshold = 0.006;         // LowVolumeInputRmsThreshold
    bool operator==(const AudioOptions&) const = default;
};

// `BackgroundAudio`.
struct BackgroundAudioOptions {
    bool muteDefaultOutputDuringRecording = true; // MuteDefaultOutputDuringRecording
    bool operator==(const BackgroundAudioOptions&) const = default;
};

// `Update`.
struct UpdateOptions {
    bool checkOnStartup = true;          // CheckOnStartup
    bool autoDownloadAndInstall = false; // AutoDownloadAndInstall
    std::string manifestURL;             // ManifestUrl; AppConfig() sets this platform's default
    bool operator==(const UpdateOptions&) const = default;
};

// `Input`.
struct InputOptions {
    InputMode mode = InputMode::duvozOdida;                                   // Mode
    RecordingHotkey recordingHotkey = RecordingHotkey::rightOption();         // RecordingHotkey
    LongRecordingHotkey longRecordingHotkey = LongRecordingHotkey::defaultHotkey(); // LongRecordingHotkey
    std::string resultPasteHotkey;                                            // ResultPasteHotkey; empty: none
    std::string audioInputDeviceID;                                           // AudioInputDeviceId
    std::string defaultUserPrompt;                                            // DefaultUserPrompt
    bool operator==(const InputOptions&) const = default;
};

// `Rating`.
struct RatingOptions {
    bool disabled = false; // Disabled
    bool operator==(const RatingOptions&) const = default;
};

// `RecordingTone`.
struct RecordingToneOptions {
    bool disabled = false; // Disabled
    bool operator==(const RecordingToneOptions&) const = default;
};

// The whole settings model. A plain value: every holder has its own copy. Loading builds it afresh from the
// defaults, the application's appsettings.json, the user's appsettings.Local.json, resolved keys and the
// QUILLORA_* environment.
struct AppConfig {
    OpenAiOptions openAi;                       // OpenAI
    TranscriptionOptions transcription;         // Transcription
    AiPromptOptions aiPrompt;                   // AiPrompt
    PromptContextOptions promptContext;         // PromptContext
    OutputConversionOptions outputConversion;   // OutputConversion
    AudioOptions audio;                         // Audio
    BackgroundAudioOptions backgroundAudio;     // BackgroundAudio
    UpdateOptions update;                       // Update
    InputOptions input;                         // Input
    RatingOptions rating;                       // Rating
    RecordingToneOptions recordingTone;         // RecordingTone
    std::int64_t outputPreviewDisplayMs = 3000; // OutputPreviewDisplayMs; 0 shows no preview

    // Every section at its default.
    AppConfig();
    bool operator==(const AppConfig&) const = default;

    // The resolved keys of the three API sections, for masking a reply that echoes one of them.
    std::vector<std::string> apiKeys() const { return {openAi.apiKey, transcription.apiKey, aiPrompt.apiKey}; }

    // --- Loading and writing (settings files) ---

    // The configuration the running system uses: migration of plain keys, defaults, the application's
    // settings, the user's settings, provider repair, resolved keys, `env`, sanitizing and validation.
    // The migration's keys and the write-back into the user's file happen only once all of that succeeded.
    // Throws the first failure, naming the file whose value failed; nothing partial is returned and nothing
    // is written then.
    static AppConfig load(const QuilloraPaths& paths, const Environment& env, const SecretAccess& secrets);
    // The same without the environment layer (keys named by credentials still resolve through `env`).
    static AppConfig loadLocalSettings(const QuilloraPaths& paths, const Environment& env,
                                       const SecretAccess& secrets);
    // Overlays one settings file, key by key; a missing file changes nothing. On error nothing changes.
    // Every error names the file.
    void mergeJSONFile(const std::filesystem::path& file);
    // The same for a file's document already read; `file` names it in errors.
    void mergeJSONDocument(const nlohmann::json& raw, const std::filesystem::path& file);
    // Writes every section (no keys) pretty-printed with sorted keys, atomically, creating the folder.
    void write(const std::filesystem::path& file) const;

    // --- Environment and consistency ---

    // QUILLORA_* overrides; throws QuilloraError on the first bad value.
    void applyEnvironment(const Environment& env);
    // Makes the engine, realtime and streaming switches consistent with the provider and models.
    void sanitizeAndRepair();

    // --- Provider repair and legacy secret migration ---

    // Moves plain `ApiKey` values of the user's file into the credential store and rewrites the file.
    static void migrateLegacySecretsIfNeeded(const QuilloraPaths& paths, const SecretAccess& secrets);
    // Repairs bases and credential names in memory; writes them back when the user's file exists.
    void repairLocalProviderSettings(const QuilloraPaths& paths, const Environment& env,
                                     const SecretAccess& secrets);
    // The repair alone, in memory; true when it changed something.
    bool repairProviderSettings(const Environment& env, const SecretLookups& lookups);
    // Rewrites the three sections' ApiBase and CredentialName in `file`, keeping every other key.
    void persistRepairedProviderSettings(const std::filesystem::path& file) const;
    // The same change on a settings document in memory.
    void putProviderSettings(nlohmann::json& document) const;
    // The built-in credential names that belong to a base (empty or one name).
    static std::vector<std::string> builtinCredentialCandidatesForEndpoint(std::string_view apiBase,
                                                                           std::string_view transcriptionModel,
                                                                           std::string_view aiPromptModel);
};

} // namespace quillora
