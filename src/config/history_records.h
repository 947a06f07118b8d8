#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace quillora {

// The history records of a run folder: "history_entry.json" and "history_feedback.json". Encoding leaves
// absent optional fields out (never null); decoding takes a missing or null optional key as absent, ignores
// unknown keys, and throws DecodingError for a missing required key, a value of the wrong type, or a rating
// other than "good" / "bad".

enum class HistoryRating { good, bad };

// Which entries a history listing keeps.
enum class HistoryRatingFilter { all, hideRated, thumbsUpOnly, thumbsDownOnly };

struct HistoryFeedback {
    std::optional<HistoryRating> rating = std::nullopt;
    std::optional<std::string> category = std::nullopt;
    std::string note;
    std::string updatedAt; // ISO-8601 UTC without fractional seconds
    bool operator==(const HistoryFeedback&) const = default;
};

struct HistoryEntry {
    std::string id;        // the run folder's name; the entry's identity
    std::string createdAt; // ISO-8601 UTC without fractional seconds
    std::string archivePath;
    std::optional<std::string> audioPath = std::nullopt;
    std::string outputText;
    std::string correctedText;
    std::string transcriptionText;
    std::optional<std::string> promptName = std::nullopt;
    std::optional<std::string> inputMode = std::nullopt;
    std::optional<double> durationSeconds = std::nullopt;
    std::optional<std::string> injectionStatus = std::nullopt;
    std::optional<HistoryFeedback> feedback = std::nullopt;
    std::optional<std::string> warning = std::nullopt;
    bool operator==(const HistoryEntry&) const = default;
};

void to_json(nlohmann::json& json, const HistoryRating& rating);
void from_json(const nlohmann::json& json, HistoryRating& rating);
void to_json(nlohmann::json& json, const HistoryFeedback& feedback);
void from_json(const nlohmann::json& json, HistoryFeedback& feedback);
void to_json(nlohmann::json& json, const HistoryEntry& entry);
void from_json(const nlohmann::json& json, HistoryEntry& entry);

} // namespace quillora
