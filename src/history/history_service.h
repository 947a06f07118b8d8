#pragma once

#include "config/history_records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The history of dictations over the recordings folder: one entry per run folder (named by its start time, so
// names in descending order are newest first), read from the folder's "history_entry.json" with its rating
// from "history_feedback.json". Holds no state beyond the folder; creating it touches no file. Every operation
// is synchronous and throws on a file-system or decoding failure.
class HistoryService {
public:
    explicit HistoryService(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // Up to `limit` entries, newest first, that the filter keeps; reads folders only until it has them.
    std::vector<HistoryEntry> latest(int limit, HistoryRatingFilter filter) const;
    // The entry of a run folder; none when the folder does not exist or holds no visible entry. Throws
    // QuilloraError "Invalid history entry id: <id>" for an id that is not a single folder name.
    std::optional<HistoryEntry> entry(const std::string& id) const;
    // Replaces the run's rating atomically. Throws QuilloraError "History entry does not exist: <id>" when the
    // run folder is missing, and the id error above.
    void saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) const;

private:
    std::filesystem::path entryDirectory(const std::string& id) const;

    std::filesystem::path root_;
};

} // namespace quillora
