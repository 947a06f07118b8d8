#pragma once

#include "config/history_records.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// A run's earlier rating file does not read, so it is kept as it is and the new rating is not saved; `what()`
// names the file and the reason.
class UnreadableRatingFile final : public std::runtime_error {
public:
    UnreadableRatingFile(std::filesystem::path file, const std::string& reason)
        : std::runtime_error(file.string() + ": " + reason), file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }
    // What every place a rating is given says when it is refused.
    static constexpr const char* kRefusal = "原有評分無法讀取，未儲存新評分";

private:
    std::filesystem::path file_;
};

// The history of dictations over the recordings folder: one entry per run folder (named by its start time, so
// names in descending order are newest first), read from the folder's "history_entry.json" with the run's text
// files laid over it and its rating from "history_feedback.json". Holds no state beyond the folder and reads the
// disk afresh on every call; creating it touches no file and reading never changes one. A run folder is a real
// directory: symbolic links are neither listed nor followed. Every operation is synchronous and throws on a
// failure it cannot pass over.
class HistoryService {
public:
    explicit HistoryService(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // Up to `limit` entries, newest first, that the filter keeps; reads folders only until it has them. A folder
    // that does not load is listed as the entry rebuilt from its text files, with a `warning` naming the file
    // and the error, when its output text is readable and not blank; otherwise it is passed over. Only a failure
    // to list the recordings folder is thrown.
    std::vector<HistoryEntry> latest(int limit, HistoryRatingFilter filter) const;
    // The entries whose output, transcription, prompt name, note or warning contain the query (trimmed, case and
    // canonical equivalence ignored), newest first, at most `limit`; a blank query is `latest`.
    std::vector<HistoryEntry> search(const std::string& query, int limit, HistoryRatingFilter filter) const;
    // The entry of a run folder; none when the folder does not exist or holds no visible entry. A folder that
    // does not load gives its rebuilt entry with a warning when its output text is not blank, and throws when
    // even that fails; a rating that does not read always throws, so it is never taken as none. Throws QuilloraError
    // "Invalid history entry id: <id>" for an id that is not a single folder name.
    std::optional<HistoryEntry> entry(const std::string& id) const;
    // Replaces the run's rating atomically. An earlier rating file that does not read (broken JSON, wrong types,
    // a FIFO) is kept for the user to look at and UnreadableRatingFile is thrown. Throws QuilloraError "History
    // entry does not exist: <id>" when the run folder is missing, and the id error above.
    void saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) const;
    // Removes the run's folder with everything in it; throws the two errors above.
    void deleteEntry(const std::string& entryID) const;

    // The run folders' names, newest first (paths are made only for the folders a call reads); throws when the
    // recordings folder cannot be listed.
    std::vector<std::string> archiveDirectoriesDescending() const;

private:
    std::filesystem::path entryDirectory(const std::string& id) const;

    std::filesystem::path root_;
};

// What a listing makes of one run folder, shared with the search index so that both find the same runs: the
// visible entry (rebuilt with a warning when the folder does not load), or none.
std::optional<HistoryEntry> loadListedHistoryEntry(const std::filesystem::path& folder);
// Whether the rating filter keeps the entry.
bool historyRatingFilterKeeps(HistoryRatingFilter filter, const HistoryEntry& entry);
// A text as a search compares it: lower case in canonical composed form.
std::string historySearchKey(std::string_view text);

} // namespace quillora
