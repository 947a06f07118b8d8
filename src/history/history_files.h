#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quillora {

// Readers of a run folder's files, shared by the store and re-transcription.

// The whole file as UTF-8 text; a missing file (ENOENT) is the empty text. Any other failure, invalid UTF-8
// among them, throws an error naming the file.
std::string readOptionalHistoryText(const std::filesystem::path& file);
// The JSON object of a file: a missing or blank file, or a top level that is not an object, gives an empty
// object; text that is not JSON throws.
nlohmann::json readOptionalHistoryJSON(const std::filesystem::path& file);
// The recording's length from a "recording_summary.json" object: trimmed (else resampled) sample count over the
// sample rate, rounded to the millisecond; none without a positive numeric rate or a numeric count.
std::optional<double> historyRecordingDurationSeconds(const nlohmann::json& summary);

} // namespace quillora
