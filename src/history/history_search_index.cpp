#include "history/history_search_index.h"

#include "history/history_service.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// An open folder, so that each run's two status calls resolve one name each rather than the whole path.
class OpenFolder {
public:
    explicit OpenFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    // Status of `name` inside the folder; false when there is none.
    bool status(const std::string& name, struct stat& result, int flags = 0) const {
        return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &result, flags) == 0;
    }

private:
    int fd_;
};

} // namespace

std::vector<std::string> HistorySearchIndex::update(const std::function<bool()>& interrupted) {
    const std::vector<std::string> names = HistoryService(root_).archiveDirectoriesDescending();
    const OpenFolder root(root_);
    const std::uint64_t update = ++updates_;
    bool throughout = true;
    for (const auto& name : names) {
        if (interrupted && interrupted()) {
            throughout = false;
            break;
        }
        // The stamp is taken before the folder is read: a change made while it is read shows at the next search.
        Stamp stamp;
        struct stat status {};
        if (root.status(name, status, AT_SYMLINK_NOFOLLOW)) {
            stamp.folderModified = nanoseconds(status.st_mtim);
            stamp.folderChanged = nanoseconds(status.st_ctim);
            stamp.folderInode = static_cast<std::int64_t>(status.st_ino);
        }
        if (root.status(name + "/history_entry.json", status)) {
            stamp.recordModified = nanoseconds(status.st_mtim);
            stamp.recordChanged = nanoseconds(status.st_ctim);
            stamp.recordInode = static_cast<std::int64_t>(status.st_ino);
            stamp.recordSize = static_cast<std::int64_t>(status.st_size);
        }
        const auto known = runs_.find(name);
        if (known != runs_.end() && known->second.stamp == stamp && !known->second.settling) {
            known->second.seen = update;
            continue;
        }
        Run& run = runs_[name];
        run = indexed(stamp, loadListedHistoryEntry(root_ / name));
        run.seen = update;
    }
    if (throughout) {
        // Folders no longer listed are runs deleted.
        std::erase_if(runs_, [&](const auto& run) { return run.second.seen != update; });
        complete_ = true;
    }
    return names;
}

void HistorySearchIndex::refresh(const std::function<bool()>& interrupted) {
    update(interrupted);
}

bool HistorySearchIndex::settling(const Stamp& stamp) {
    // Writes move the modification times; the change times only add metadata changes, which no search sees.
    const std::int64_t newest = std::max(stamp.folderModified, stamp.recordModified);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return now - newest < std::chrono::nanoseconds(std::chrono::seconds(2)).count();
}

HistorySearchIndex::Run HistorySearchIndex::indexed(const Stamp& stamp, const std::optional<HistoryEntry>& entry) {
    Run run;
    run.stamp = stamp;
    run.settling = settling(stamp);
    if (!entry)
        return run;
    run.listed = true;
    if (entry->feedback && entry->feedback->rating) {
        run.rated = true;
        run.rating = *entry->feedback->rating;
    }
    // The texts a search looks in, in the store's order; an absent one is empty.
    const std::string* texts[] = {
        &entry->outputText, &entry->transcriptionText, entry->promptName ? &*entry->promptName : nullptr,
        entry->feedback ? &entry->feedback->note : nullptr, entry->warning ? &*entry->warning : nullptr};
    for (std::size_t i = 0; i < run.ends.size(); ++i) {
        if (texts[i])
            run.keys += historySearchKey(*texts[i]);
        run.ends[i] = static_cast<std::uint32_t>(run.keys.size());
    }
    run.keys.shrink_to_fit();
    return run;
}

bool HistorySearchIndex::keeps(const Run& run, HistoryRatingFilter filter) {
    switch (filter) {
    case HistoryRatingFilter::all:
        return true;
    case HistoryRatingFilter::hideRated:
        return !run.rated;
    case HistoryRatingFilter::thumbsUpOnly:
        return run.rated && run.rating == HistoryRating::good;
    case HistoryRatingFilter::thumbsDownOnly:
        return run.rated && run.rating == HistoryRating::bad;
    }
    return true;
}

bool HistorySearchIndex::matches(const Run& run, const std::string& key) {
    // Each text on its own, so that a query never matches across the end of one text and the start of the next.
    const std::string_view keys(run.keys);
    std::uint32_t start = 0;
    for (const std::uint32_t end : run.ends) {
        if (keys.substr(start, end - start).find(key) != std::string_view::npos)
            return true;
        start = end;
    }
    return false;
}

std::vector<HistoryEntry> HistorySearchIndex::search(const std::string& query, int limit, HistoryRatingFilter filter) {
    const std::string key = historySearchKey(trimmed(query));
    if (key.empty())
        return HistoryService(root_).latest(limit, filter);
    const std::vector<std::string> names = update({});
    std::vector<HistoryEntry> result;
    if (limit < 1)
        return result;
    for (const auto& name : names) {
        const auto run = runs_.find(name);
        if (run == runs_.end() || !run->second.listed || !keeps(run->second, filter) || !matches(run->second, key))
            continue;
        // What is returned is read afresh, and the index learns it: a text edited in place without a new record
        // is shown as it is now, and dropped when it no longer matches.
        const Stamp stamp = run->second.stamp;
        auto entry = loadListedHistoryEntry(root_ / name);
        run->second = indexed(stamp, entry);
        if (!entry || !historyRatingFilterKeeps(filter, *entry) || !matches(run->second, key))
            continue;
        result.push_back(std::move(*entry));
        if (result.size() >= static_cast<std::size_t>(limit))
            break;
    }
    return result;
}

} // namespace quillora
