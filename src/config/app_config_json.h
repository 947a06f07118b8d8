#pragma once

#include "config/app_config.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quillora {

// JSON coding of the settings model. Decoding is strict: keys match exactly (unknown keys are ignored), an
// absent or null key gives the field's default, a value of the wrong JSON kind or an unknown enumeration or
// hotkey text throws SettingsDecodeError naming its key path; nothing is half-filled. Encoding writes every
// key of every section, never an API key.

AppConfig decodeAppConfig(const nlohmann::json& document);

// One section decoded from, or encoded to, a JSON object on its own. `Section` is any section record of
// AppConfig (OpenAiOptions … RecordingToneOptions, RealtimeTranscriptionOptions, LocalAssistOptions).
template <typename Section>
Section decodeSettingsSection(const nlohmann::json& object);

nlohmann::json encodeAppConfig(const AppConfig& config);
nlohmann::json encodeSettingsSection(const OpenAiOptions& section);
nlohmann::json encodeSettingsSection(const TranscriptionOptions& section);
nlohmann::json encodeSettingsSection(const RealtimeTranscriptionOptions& section);
nlohmann::json encodeSettingsSection(const LocalAssistOptions& section);
nlohmann::json encodeSettingsSection(const AiPromptOptions& section);
nlohmann::json encodeSettingsSection(const PromptContextOptions& section);
nlohmann::json encodeSettingsSection(const OutputConversionOptions& section);
nlohmann::json encodeSettingsSection(const AudioOptions& section);
nlohmann::json encodeSettingsSection(const BackgroundAudioOptions& section);
nlohmann::json encodeSettingsSection(const UpdateOptions& section);
nlohmann::json encodeSettingsSection(const InputOptions& section);
nlohmann::json encodeSettingsSection(const RatingOptions& section);
nlohmann::json encodeSettingsSection(const RecordingToneOptions& section);

// The settings file's bytes: pretty-printed, keys sorted.
std::string appConfigJsonText(const AppConfig& config);

} // namespace quillora
