#pragma once

#include "config/history_records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The searchable texts of every run folder, read once and kept, so that a search does not read the whole archive
// on every keystroke. Each search lists the recordings folder and reads again only the runs that changed since:
// a folder that is new, gone, or whose files were added, replaced or removed (a rating saved, a run deleted or
// re-transcribed), or whose record was rewritten. The runs a search returns are read afresh. Finds what
// `HistoryService::search` finds. Not thread-safe: one thread uses it (the history window's loader).
class HistorySearchIndex {
public:
    explicit HistorySearchIndex(std::filesystem::path root) : root_(std::move(root)) {}

    // As `HistoryService::search`: the entries whose output, transcription, prompt name, note or warning contain
    // the query, newest first, at most `limit`; a blank query lists the newest entries.
    std::vector<HistoryEntry> search(const std::string& query, int limit, HistoryRatingFilter filter);
    // Brings every run up to date ahead of a search; stops early (keeping what it read) once `interrupted` says
    // so. Throws when the recordings folder cannot be listed.
    void refresh(const std::function<bool()>& interrupted = {});
    // The number of run folders indexed.
    std::size_t size() const { return runs_.size(); }
    // Whether every run has been read at least once (a refresh or a search went through the whole folder).
    bool isComplete() const { return complete_; }

private:
    // What tells that a folder may have changed: the folder's own times (files added, replaced or removed) and
    // its record's, which a dictation rewrites in place.
    struct Stamp {
        std::int64_t folderModified = 0, folderChanged = 0, folderInode = 0;
        std::int64_t recordModified = -1, recordChanged = -1, recordInode = -1, recordSize = -1;
        bool operator==(const Stamp&) const = default;
    };
    struct Run {
        Stamp stamp;
        // Read within a moment of its last change: a change in the same tick of the file system's clock would
        // leave the stamp as it is, so the run is read again until it has settled.
        bool settling = false;
        std::uint64_t seen = 0; // the last update that listed the folder
        bool listed = false;    // the folder holds a visible entry
        bool rated = false;
        HistoryRating rating = HistoryRating::good;
        std::string keys;                    // the searched texts as search keys, one after another
        std::array<std::uint32_t, 5> ends{}; // where each text of `keys` ends
    };

    std::vector<std::string> update(const std::function<bool()>& interrupted);
    static Run indexed(const Stamp& stamp, const std::optional<HistoryEntry>& entry);
    static bool settling(const Stamp& stamp);
    static bool keeps(const Run& run, HistoryRatingFilter filter);
    static bool matches(const Run& run, const std::string& key);

    std::filesystem::path root_;
    std::map<std::string, Run> runs_;
    std::uint64_t updates_ = 0;
    bool complete_ = false;
};

} // namespace quillora
