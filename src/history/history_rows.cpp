/*
 * Turns history entries into what the history list shows: the rows, with a date header before each
 * change of day, plus time labels, previews, metadata text and the choices for the category and
 * prompt pop-ups. `historyEntryDate` underlies both the time label and the day grouping in
 * `buildHistoryRows`. The row helpers walk the variant rows and skip headers and the load-more row
 * to find entries. `HistoryRefreshThrottle` is driven by two calls: `request` on each change and,
 * when it returns `dueIn`, `takePending` once that delay has passed.
 */
#include "history/history_rows.h"

#include "util/text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quillora {

namespace {

// Returns none unless the name is exactly 19 characters, with dashes at offsets 8 and 15 and
// digits everywhere else, so `std::stoi` below always gets digits.
std::optional<SystemTime> parseFolderName(std::string_view id) {
    // yyyyMMdd-HHmmss-SSS, local time
    if (id.size() != 19 || id[8] != '-' || id[15] != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (i != 8 && i != 15 && !std::isdigit(static_cast<unsigned char>(id[i])))
            return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(id.substr(at, length)));
    };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(4, 2) - 1;
    parts.tm_mday = number(6, 2);
    parts.tm_hour = number(9, 2);
    parts.tm_min = number(11, 2);
    parts.tm_sec = number(13, 2);
    // -1 lets `mktime` decide for itself whether daylight saving applies at that local time.
    parts.tm_isdst = -1;
    // Seconds up to 60 are accepted, which allows a leap second.
    if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
        parts.tm_sec > 60)
        return std::nullopt;
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == -1)
        return std::nullopt;
    // The last three digits, after the second dash, add the milliseconds on top of the whole
    // seconds.
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(number(16, 3));
}

const HistoryEntry* entryOf(const HistoryRowItem& row) {
    return std::get_if<HistoryEntry>(&row);
}

} // namespace

// A `createdAt` that contains a '.' is never parsed here, so such an entry falls back to its
// folder name.
std::optional<SystemTime> historyEntryDate(const HistoryEntry& entry) {
    // Only the internet form without fractions counts, as the records are written.
    if (entry.createdAt.find('.') == std::string::npos)
        if (const auto date = parseIso8601(entry.createdAt))
            return date;
    return parseFolderName(entry.id);
}

std::string historyEntryDisplayOutputText(const HistoryEntry& entry) {
    if (!isBlank(entry.outputText))
        return entry.outputText;
    // The notes appear only when the audio is still there, since otherwise the run cannot be
    // transcribed again; other blank outputs are returned as they are.
    if (entry.audioPath && entry.injectionStatus == "cancelled")
        return "（已取消，尚未輸出。可用「重新轉錄」取回文字）";
    if (entry.audioPath && entry.injectionStatus == "transcription_failed")
        return "（轉錄失敗，尚未輸出。可用「重新轉錄」取回文字）";
    return entry.outputText;
}

std::string historyEntryTimeLabel(const HistoryEntry& entry) {
    const auto date = historyEntryDate(entry);
    return date ? formatLocalTime(*date, "%H:%M:%S") : std::string();
}

std::string singleLinePreview(std::string_view text, std::size_t maxCharacters) {
    std::string joined;
    std::string word;
    // The preview needs only the first words, and a run's output may be very long: only a head of it is read,
    // cut where a character begins.
    const std::size_t enough = (maxCharacters + 1) * 64;
    std::size_t cut = std::min(text.size(), enough * 4);
    // Steps back over continuation bytes (10xxxxxx) so the cut never splits a character. If the
    // head is not valid UTF-8, `value_or` gives an empty preview.
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    const auto codePoints = decodeUtf8(text.substr(0, cut)).value_or(std::u32string());
    for (const char32_t c : codePoints) {
        // Collecting stops once the joined text plus the pending word pass the cap, so
        // whitespace-free text is never read to its end.
        if (joined.size() + word.size() > enough)
            break;
        if (isWhitespaceOrNewline(c)) {
            if (!word.empty())
                joined += (joined.empty() ? "" : " ") + word;
            word.clear();
        } else {
            word += encodeUtf8(c);
        }
    }
    if (!word.empty())
        joined += (joined.empty() ? "" : " ") + word;
    // The count is in graphemes, so an emoji sequence or a letter with combining marks counts as
    // one character and is never split by the cut.
    if (graphemeCount(joined) <= maxCharacters)
        return joined;
    return prefixGraphemes(joined, maxCharacters) + "…";
}

std::string historyDurationText(double seconds) {
    // snprintf with "%.1f" follows LC_NUMERIC; the digits are built by hand so a comma never appears.
    const long long tenths = std::llround(seconds * 10);
    const long long whole = tenths / 10;
    return std::to_string(whole) + "." + std::to_string(std::llabs(tenths % 10)) + " 秒";
}

std::string historyMetadataText(const HistoryEntry& entry) {
    const auto orUnknown = [](const std::optional<std::string>& value) { return value ? *value : std::string("未知"); };
    std::string text = "時間：" + entry.createdAt;
    text += "\n時長：" + (entry.durationSeconds ? historyDurationText(*entry.durationSeconds) : std::string("未知"));
    text += "\n提示詞：" + orUnknown(entry.promptName);
    text += "\n輸入模式：" + orUnknown(entry.inputMode);
    text += "\n狀態：" + orUnknown(entry.injectionStatus);
    text += "\n資料夾：" + entry.archivePath;
    if (entry.warning)
        text += "\n警告：" + *entry.warning;
    return text;
}

std::vector<HistoryRowItem> buildHistoryRows(const std::vector<HistoryEntry>& entries, bool hasMore, SystemTime now) {
    std::vector<HistoryRowItem> rows;
    std::string previousDay;
    for (const auto& entry : entries) {
        // Only consecutive entries share a header, so the entries must arrive already ordered by
        // time for each day to get a single header.
        const std::string day = formatLocalTime(historyEntryDate(entry).value_or(now), "%Y-%m-%d");
        if (day != previousDay) {
            rows.emplace_back(HistoryDateHeaderRow{day});
            previousDay = day;
        }
        rows.emplace_back(entry);
    }
    if (hasMore)
        rows.emplace_back(HistoryLoadMoreRow{});
    return rows;
}

std::optional<std::size_t> historyRowToSelect(const std::vector<HistoryRowItem>& rows,
                                              const std::optional<std::string>& keep,
                                              const std::optional<std::string>& fallback) {
    // `keep` is tried before `fallback`; an id not found on the page is passed over, and the first
    // entry row is chosen instead.
    for (const auto& wanted : {keep, fallback}) {
        if (!wanted)
            continue;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (const auto* entry = entryOf(rows[i]); entry && entry->id == *wanted)
                return i;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (entryOf(rows[i]))
            return i;
    return std::nullopt;
}

std::optional<std::string> historyNeighbourID(const std::vector<HistoryRowItem>& rows, std::size_t row) {
    for (std::size_t i = row + 1; i < rows.size(); ++i)
        if (const auto* entry = entryOf(rows[i]))
            return entry->id;
    // `std::min` clamps a row past the end, so the backward search then starts from the last row.
    for (std::size_t i = std::min(row, rows.size()); i-- > 0;)
        if (const auto* entry = entryOf(rows[i]))
            return entry->id;
    return std::nullopt;
}

const std::vector<std::string>& historyCategories() {
    // Index 0 is the empty title, which stands for no category.
    static const std::vector<std::string> categories{"", "沒說話幻覺", "辨識錯字", "AI 校正不佳", "沒貼上", "其他"};
    return categories;
}

HistoryCategoryChoice historyCategoryChoice(const std::optional<std::string>& stored) {
    HistoryCategoryChoice choice{historyCategories(), 0};
    if (!stored)
        return choice;
    for (std::size_t i = 0; i < choice.titles.size(); ++i)
        if (choice.titles[i] == *stored) {
            choice.selected = i;
            return choice;
        }
    // A category this window does not offer (written elsewhere) stays, so the next save keeps it.
    if (!trimmed(*stored).empty()) {
        choice.titles.push_back(*stored);
        choice.selected = choice.titles.size() - 1;
    }
    return choice;
}

HistoryPromptChoice historyPromptChoice(const std::vector<PromptOption>& options, const HistoryEntry* entry,
                                        const std::optional<std::filesystem::path>& carried) {
    HistoryPromptChoice choice;
    // `own` is the option matching the prompt the run was made with, if any.
    const auto own = entry ? historyPromptOptionIndex(options, entry->promptName) : std::nullopt;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const bool isOwn = own && *own == i;
        const char* suffix = isOwn ? (options[i].selected ? "（原提示詞・目前選取）" : "（原提示詞）")
                                   : (options[i].selected ? "（目前選取）" : "");
        choice.titles.push_back(options[i].displayName + suffix);
    }
    // Without an entry, `selected` stays empty.
    if (!entry)
        return choice;
    // The order of preference is the carried path, then the run's own prompt, then the store's
    // selected option, then the first option.
    if (carried)
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].path == *carried) {
                choice.selected = i;
                return choice;
            }
    if (own) {
        choice.selected = own;
        return choice;
    }
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].selected) {
            choice.selected = i;
            return choice;
        }
    if (!options.empty())
        choice.selected = 0;
    return choice;
}

HistoryRefreshThrottle::Decision HistoryRefreshThrottle::request(Clock::time_point now) {
    // Within the interval, only the first held-back request gets a `dueIn`; later ones just mark
    // `pending_`. For example, with an interval of 100 ms, a last refresh at 0 and a request at
    // 30, `dueIn` is 71 ms.
    if (last_ && now - *last_ < interval_) {
        const bool schedule = !pending_;
        pending_ = true;
        Decision decision;
        if (schedule)
            decision.dueIn = std::chrono::duration_cast<std::chrono::milliseconds>(*last_ + interval_ - now) +
                             std::chrono::milliseconds(1);
        return decision;
    }
    last_ = now;
    pending_ = false;
    return {true, std::nullopt};
}

bool HistoryRefreshThrottle::takePending(Clock::time_point now) {
    if (!pending_)
        return false;
    pending_ = false;
    // The trailing refresh counts as a refresh, so it opens a new interval for the requests that
    // follow.
    last_ = now;
    return true;
}

} // namespace quillora
