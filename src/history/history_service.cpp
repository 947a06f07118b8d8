#include "history/history_service.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryFile = "history_entry.json";
constexpr const char* kFeedbackFile = "history_feedback.json";
constexpr const char* kOutputTextFile = "output_text.txt";
constexpr const char* kAudioFile = "audio.wav";

// A missing file reads as empty text; any other failure is thrown.
std::string readOptionalText(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error) && !error)
        return {};
    return readFile(file);
}

std::optional<HistoryFeedback> readFeedback(const fs::path& folder) {
    const std::string text = readOptionalText(folder / kFeedbackFile);
    if (isBlank(text))
        return std::nullopt;
    return parseJson(text).get<HistoryFeedback>();
}

// The entry of one run folder, or none when it is not shown in the history: its output is blank, unless it is a
// cancelled or failed run whose audio can still be transcribed again.
std::optional<HistoryEntry> loadEntry(const fs::path& folder) {
    const std::string name = folder.filename().string();
    HistoryEntry entry;
    const std::string record = readOptionalText(folder / kEntryFile);
    if (!isBlank(record)) {
        entry = parseJson(record).get<HistoryEntry>();
    } else {
        entry.createdAt = name;
        entry.outputText = readOptionalText(folder / kOutputTextFile);
    }
    // The folder is the entry's identity, whatever the record says; the rating lives in its own file only.
    entry.id = name;
    entry.archivePath = folder.string();
    std::error_code error;
    if (fs::exists(folder / kAudioFile, error))
        entry.audioPath = (folder / kAudioFile).string();
    else
        entry.audioPath.reset();
    entry.feedback = readFeedback(folder);

    if (!isBlank(entry.outputText))
        return entry;
    const bool retranscribable = entry.audioPath && entry.injectionStatus &&
                                 (*entry.injectionStatus == "cancelled" ||
                                  *entry.injectionStatus == "transcription_failed");
    return retranscribable ? std::optional(entry) : std::nullopt;
}

bool keeps(HistoryRatingFilter filter, const HistoryEntry& entry) {
    const bool rated = entry.feedback && entry.feedback->rating;
    const auto ratedAs = [&](HistoryRating rating) { return rated && *entry.feedback->rating == rating; };
    switch (filter) {
    case HistoryRatingFilter::all: return true;
    case HistoryRatingFilter::hideRated: return !rated;
    case HistoryRatingFilter::thumbsUpOnly: return ratedAs(HistoryRating::good);
    case HistoryRatingFilter::thumbsDownOnly: return ratedAs(HistoryRating::bad);
    }
    return true;
}

} // namespace

fs::path HistoryService::entryDirectory(const std::string& id) const {
    const std::string name = trimmed(id);
    const bool rejected = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                          name.find('\\') != std::string::npos || fs::path(name).filename().string() != name;
    if (rejected)
        throw QuilloraError("Invalid history entry id: " + id);
    return root_ / name;
}

std::vector<HistoryEntry> HistoryService::latest(int limit, HistoryRatingFilter filter) const {
    std::vector<HistoryEntry> result;
    if (limit < 1 || !fs::exists(root_))
        return result;
    std::vector<fs::path> folders;
    for (const auto& item : fs::directory_iterator(root_)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with(".") && item.is_directory())
            folders.push_back(item.path());
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
    for (const auto& folder : folders) {
        auto entry = loadEntry(folder);
        if (entry && keeps(filter, *entry))
            result.push_back(std::move(*entry));
        if (result.size() >= static_cast<std::size_t>(limit))
            break;
    }
    return result;
}

std::optional<HistoryEntry> HistoryService::entry(const std::string& id) const {
    const fs::path folder = entryDirectory(id);
    if (!fs::exists(folder))
        return std::nullopt;
    return loadEntry(folder);
}

void HistoryService::saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) const {
    const fs::path folder = entryDirectory(entryID);
    if (!fs::exists(folder))
        throw QuilloraError("History entry does not exist: " + entryID);
    const nlohmann::json json = feedback;
    writeFileAtomically(folder / kFeedbackFile, toJsonText(json, kPrettyJson));
}

} // namespace quillora
