#pragma once

#include "config/history_records.h"
#include "prompts/prompt_store.h"
#include "util/time_format.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillora {

// One row of the history list: a day's header, a run, or the row that loads more runs.
struct HistoryDateHeaderRow {
    std::string day; // yyyy-MM-dd
    bool operator==(const HistoryDateHeaderRow&) const = default;
};
struct HistoryLoadMoreRow {
    bool operator==(const HistoryLoadMoreRow&) const = default;
};
using HistoryRowItem = std::variant<HistoryDateHeaderRow, HistoryEntry, HistoryLoadMoreRow>;

// The run's moment: `createdAt` as an ISO 8601 date-time, else the folder name read as local time; none else.
std::optional<SystemTime> historyEntryDate(const HistoryEntry& entry);
// What stands for the run's output: the output itself, or a note for a cancelled or failed run that can still be
// transcribed again.
std::string historyEntryDisplayOutputText(const HistoryEntry& entry);
// "HH:mm:ss" in local time; empty without a date.
std::string historyEntryTimeLabel(const HistoryEntry& entry);
// The words on one line, single spaces, cut to `maxCharacters` user-perceived characters with "…".
std::string singleLinePreview(std::string_view text, std::size_t maxCharacters);
// "3.1 秒" with one decimal whatever the locale.
std::string historyDurationText(double seconds);
// The details card's lines.
std::string historyMetadataText(const HistoryEntry& entry);

// The rows of one page: a header before each change of day (local time), the entries, and a load-more row when
// more runs exist. An entry without a date counts as `now`.
std::vector<HistoryRowItem> buildHistoryRows(const std::vector<HistoryEntry>& entries, bool hasMore, SystemTime now);
// The row to select after a load: the entry `keep`, else `fallback`, else the first entry; none without entries.
std::optional<std::size_t> historyRowToSelect(const std::vector<HistoryRowItem>& rows,
                                              const std::optional<std::string>& keep,
                                              const std::optional<std::string>& fallback);
// The id of the entry after `row`, else the nearest one before it.
std::optional<std::string> historyNeighbourID(const std::vector<HistoryRowItem>& rows, std::size_t row);

// The rating categories, the empty one (none) first.
const std::vector<std::string>& historyCategories();
// The category pop-up's titles for a stored category: the six, plus the stored one at the end when it is not
// among them (so a save keeps it), and the index to select.
struct HistoryCategoryChoice {
    std::vector<std::string> titles;
    std::size_t selected = 0;
};
HistoryCategoryChoice historyCategoryChoice(const std::optional<std::string>& stored);

// The re-transcription prompt pop-up: titles with their suffixes and the option to select.
struct HistoryPromptChoice {
    std::vector<std::string> titles;
    std::optional<std::size_t> selected;
};
HistoryPromptChoice historyPromptChoice(const std::vector<PromptOption>& options, const HistoryEntry* entry,
                                        const std::optional<std::filesystem::path>& carried);

// The list's refresh throttle: a refresh within `interval` of the last one is held back, and the last one held back
// runs when the interval is over, so a burst of changes ends with the list matching the last of them.
class HistoryRefreshThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit HistoryRefreshThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : interval_(interval) {}
    // Whether a refresh may run now; when not, how long until the held-back one is due.
    struct Decision {
        bool runNow = false;
        std::optional<std::chrono::milliseconds> dueIn; // set when a trailing refresh must be scheduled
    };
    Decision request(Clock::time_point now);
    // Forgets the last refresh, so the next request runs (a save, a deletion, a finished re-transcription).
    void reset() {
        last_.reset();
        pending_ = false;
    }
    // The held-back refresh's time has come: whether it should run.
    bool takePending(Clock::time_point now);

private:
    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> last_;
    bool pending_ = false;
};

} // namespace quillora
