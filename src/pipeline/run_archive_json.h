#pragma once

#include "capture/audio_capture.h"
#include "config/app_config.h"
#include "config/user_prompt_overrides.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillora {

// "user_prompt_overrides.json": what the selected prompt overrides and what is in force for the run.
nlohmann::json userPromptOverridesJSON(const std::string& selectedPrompt, const UserPromptOverrides& overrides,
                                       const AppConfig& effective, bool realtimeTranscription);

// "recording_summary.json": the capture's format and counts with the eligibility and audio-enhancement objects.
nlohmann::json recordingSummaryJSON(const AudioCaptureResult& capture, const AudioOptions& audio,
                                    std::int64_t minSamples, std::int64_t shortLowVolumeSamples);
// The eight-key short form (format and sample counts only).
nlohmann::json shortRecordingSummaryJSON(const AudioCaptureResult& capture);


// Seconds of the trimmed recording rounded half away from zero to 3 decimals; none for a rate of 0.
std::optional<double> historyDurationSeconds(const AudioCaptureResult& capture);

} // namespace quillora
