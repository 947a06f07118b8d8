#include "history/history_service.h"

#include "credentials/core/quillora_error.h"
#include "history/history_files.h"
#include "util/atomic_file.h"
#include "util/exception_description.h"
#include "util/icu_text.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/text.h"

#include <unicode/normalizer2.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>

namespace quillora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryFile = "history_entry.json";
constexpr const char* kFeedbackFile = "history_feedback.json";
constexpr const char* kOutputTextFile = "output_text.txt";
constexpr const char* kCorrectionTextFile = "prompt_correction_text.txt";
constexpr const char* kTranscriptionTextFile = "transcription_text.txt";
constexpr const char* kSummaryFile = "recording_summary.json";
constexpr const char* kOverridesFile = "user_prompt_overrides.json";
constexpr const char* kAudioFile = "audio.wav";

// Reads a folder's files one at a time and remembers which one it is on, so a failure can name its file.
class FolderReader {
public:
    explicit FolderReader(fs::path folder) : folder_(std::move(folder)) {}

    const fs::path& folder() const { return folder_; }
    const std::string& current() const { return current_; }
    std::string text(const char* name) {
        current_ = name;
        return readOptionalHistoryText(folder_ / name);
    }
    nlohmann::json json(const char* name) {
        current_ = name;
        return readOptionalHistoryJSON(folder_ / name);
    }
    std::optional<std::string> audioPath() const {
        std::error_code error;
        const auto path = folder_ / kAudioFile;
        return fs::exists(path, error) ? std::optional(path.string()) : std::nullopt;
    }
    std::optional<HistoryFeedback> feedback() {
        const std::string text = this->text(kFeedbackFile);
        if (isBlank(text))
            return std::nullopt;
        return parseJson(text).get<HistoryFeedback>();
    }
    // The warning of a folder that failed while this reader was on `current_`.
    std::string failure(const std::exception_ptr& error) const { return current_ + ": " + exceptionDescription(error); }

private:
    fs::path folder_;
    std::string current_ = kEntryFile;
};

std::optional<std::string> nonBlankTrimmed(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto value = trimmed(found->get<std::string>());
    return value.empty() ? std::nullopt : std::optional(value);
}

// What a folder without a usable record still tells. `lenient` passes over files that fail (and the rating),
// keeping what did read; otherwise the first failure is thrown.
HistoryEntry fallbackHistoryEntry(FolderReader& reader, bool lenient) {
    HistoryEntry entry;
    const std::string name = reader.folder().filename().string();
    entry.id = name;
    entry.createdAt = name;
    entry.archivePath = reader.folder().string();
    const auto attempt = [&](auto read) {
        if (!lenient)
            return read();
        try {
            read();
        } catch (...) {
        }
    };
    attempt([&] { entry.outputText = reader.text(kOutputTextFile); });
    attempt([&] { entry.correctedText = reader.text(kCorrectionTextFile); });
    attempt([&] { entry.transcriptionText = reader.text(kTranscriptionTextFile); });
    attempt([&] { entry.durationSeconds = historyRecordingDurationSeconds(reader.json(kSummaryFile)); });
    attempt([&] {
        const auto overrides = reader.json(kOverridesFile);
        entry.promptName = nonBlankTrimmed(overrides, "selectedPrompt");
        entry.inputMode = nonBlankTrimmed(overrides, "effectiveInputMode");
        if (!entry.inputMode)
            entry.inputMode = nonBlankTrimmed(overrides, "inputMode");
    });
    entry.audioPath = reader.audioPath();
    if (!lenient)
        entry.feedback = reader.feedback();
    return entry;
}

void hydrateHistoryEntry(HistoryEntry& entry, FolderReader& reader) {
    const auto overlay = [&](std::string& field, const char* name) {
        auto text = reader.text(name);
        if (!isBlank(text))
            field = std::move(text);
    };
    overlay(entry.outputText, kOutputTextFile);
    overlay(entry.correctedText, kCorrectionTextFile);
    overlay(entry.transcriptionText, kTranscriptionTextFile);
    entry.audioPath = reader.audioPath();
    if (!entry.durationSeconds)
        entry.durationSeconds = historyRecordingDurationSeconds(reader.json(kSummaryFile));
}

// The entry of one run folder, or none when it is not shown in the history: its output is blank, unless it is a
// cancelled or failed run whose audio can still be transcribed again.
std::optional<HistoryEntry> loadEntry(FolderReader& reader) {
    HistoryEntry entry;
    const std::string record = reader.text(kEntryFile);
    if (!isBlank(record))
        entry = parseJson(record).get<HistoryEntry>();
    else
        entry = fallbackHistoryEntry(reader, false);
    // The folder is the entry's identity, whatever the record says; the rating lives in its own file only.
    entry.id = reader.folder().filename().string();
    entry.archivePath = reader.folder().string();
    hydrateHistoryEntry(entry, reader);
    entry.feedback = reader.feedback();

    if (!isBlank(entry.outputText))
        return entry;
    const bool retranscribable =
        entry.audioPath && entry.injectionStatus &&
        (*entry.injectionStatus == "cancelled" || *entry.injectionStatus == "transcription_failed");
    return retranscribable ? std::optional(entry) : std::nullopt;
}

enum class Recovery {
    strict,  // a folder that fails even when rebuilt throws (one entry asked for by id)
    lenient, // ... is listed without what failed, or passed over (listings)
};

// A folder that fails to load still lists when its output text holds something: rebuilt from its other files,
// with a warning that names the file and the error.
std::optional<HistoryEntry> loadVisibleEntry(const fs::path& folder, Recovery recovery) {
    FolderReader reader(folder);
    try {
        return loadEntry(reader);
    } catch (...) {
        const std::string warning = reader.failure(std::current_exception());
        // Asked for by id, a rating that does not read is an error, never "not rated": a caller would save over it.
        const bool ratingFailed = reader.current() == kFeedbackFile;
        FolderReader again(folder);
        std::string output;
        try {
            output = again.text(kOutputTextFile);
        } catch (...) {
            if (recovery == Recovery::strict)
                throw;
            return std::nullopt;
        }
        if (isBlank(output)) {
            if (recovery == Recovery::strict && ratingFailed)
                throw;
            return std::nullopt;
        }
        HistoryEntry entry;
        try {
            entry = fallbackHistoryEntry(again, false);
        } catch (...) {
            if (recovery == Recovery::strict)
                throw;
            FolderReader lenient(folder);
            entry = fallbackHistoryEntry(lenient, true);
            entry.outputText = output;
        }
        entry.warning = warning;
        return entry;
    }
}

bool keeps(HistoryRatingFilter filter, const HistoryEntry& entry) {
    const bool rated = entry.feedback && entry.feedback->rating;
    const auto ratedAs = [&](HistoryRating rating) { return rated && *entry.feedback->rating == rating; };
    switch (filter) {
    case HistoryRatingFilter::all:
        return true;
    case HistoryRatingFilter::hideRated:
        return !rated;
    case HistoryRatingFilter::thumbsUpOnly:
        return ratedAs(HistoryRating::good);
    case HistoryRatingFilter::thumbsDownOnly:
        return ratedAs(HistoryRating::bad);
    }
    return true;
}

// Lower case in canonical composed form, so "é" typed either way and in either case compares equal.
std::string searchKey(std::string_view text) {
    // ASCII needs neither Unicode case mapping nor composition; many of a search's texts take this path.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return toLowerAscii(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString lowered = toUnicode(text);
    lowered.toLower();
    if (U_FAILURE(status))
        return fromUnicode(lowered);
    if (nfc->isNormalized(lowered, status) && U_SUCCESS(status))
        return fromUnicode(lowered);
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalised = nfc->normalize(lowered, status);
    return U_FAILURE(status) ? fromUnicode(lowered) : fromUnicode(normalised);
}

bool entryMatchesHistoryQuery(const HistoryEntry& entry, const std::string& key) {
    for (const std::string* text :
         {&entry.outputText, &entry.transcriptionText, entry.promptName ? &*entry.promptName : nullptr,
          entry.feedback ? &entry.feedback->note : nullptr, entry.warning ? &*entry.warning : nullptr}) {
        if (text && searchKey(*text).find(key) != std::string::npos)
            return true;
    }
    return false;
}

// Whether `path` is a real folder; a symbolic link, even to a folder, is not.
bool isRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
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

std::vector<std::string> HistoryService::archiveDirectoriesDescending() const {
    std::error_code missing;
    if (!fs::exists(root_, missing) && !missing)
        return {};
    // readdir's entry type spares a status call per run, which ten thousand runs would otherwise cost; names are
    // sorted as strings for the same reason.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(root_.c_str()), &::closedir);
    if (!folder)
        throw fs::filesystem_error("cannot list the recordings folder", root_,
                                   std::error_code(errno, std::generic_category()));
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(folder.get())) {
        std::string name = item->d_name;
        if (name.starts_with("."))
            continue;
        bool isFolder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            // A link named like a run is passed over, even when it points at a folder.
            std::error_code error;
            isFolder = fs::symlink_status(root_ / name, error).type() == fs::file_type::directory;
        }
        if (isFolder)
            names.push_back(std::move(name));
    }
    std::stable_sort(names.begin(), names.end(), std::greater<>());
    return names;
}

std::vector<HistoryEntry> HistoryService::latest(int limit, HistoryRatingFilter filter) const {
    std::vector<HistoryEntry> result;
    if (limit < 1)
        return result;
    for (const auto& name : archiveDirectoriesDescending()) {
        auto entry = loadVisibleEntry(root_ / name, Recovery::lenient);
        if (entry && keeps(filter, *entry))
            result.push_back(std::move(*entry));
        if (result.size() >= static_cast<std::size_t>(limit))
            break;
    }
    return result;
}

std::vector<HistoryEntry> HistoryService::search(const std::string& query, int limit,
                                                 HistoryRatingFilter filter) const {
    const std::string key = searchKey(trimmed(query));
    if (key.empty())
        return latest(limit, filter);
    std::vector<HistoryEntry> result;
    for (const auto& name : archiveDirectoriesDescending()) {
        auto entry = loadVisibleEntry(root_ / name, Recovery::lenient);
        if (entry && keeps(filter, *entry) && entryMatchesHistoryQuery(*entry, key))
            result.push_back(std::move(*entry));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.id > b.id; });
    if (limit < 1)
        return {};
    if (result.size() > static_cast<std::size_t>(limit))
        result.resize(static_cast<std::size_t>(limit));
    return result;
}

std::optional<HistoryEntry> HistoryService::entry(const std::string& id) const {
    const fs::path folder = entryDirectory(id);
    if (!isRealFolder(folder))
        return std::nullopt;
    return loadVisibleEntry(folder, Recovery::strict);
}

void HistoryService::saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) const {
    const fs::path folder = entryDirectory(entryID);
    if (!isRealFolder(folder))
        throw QuilloraError("History entry does not exist: " + entryID);
    // Saving over a rating that does not read would lose what it held.
    try {
        FolderReader(folder).feedback();
    } catch (const std::exception& error) {
        throw UnreadableRatingFile(folder / kFeedbackFile, error.what());
    }
    const nlohmann::json json = feedback;
    writeFileAtomically(folder / kFeedbackFile, toJsonText(json, kPrettyJson));
}

void HistoryService::deleteEntry(const std::string& entryID) const {
    const fs::path folder = entryDirectory(entryID);
    if (!isRealFolder(folder))
        throw QuilloraError("History entry does not exist: " + entryID);
    // remove_all removes links inside the folder as links; nothing they point at is touched.
    fs::remove_all(folder);
}

std::optional<HistoryEntry> loadListedHistoryEntry(const fs::path& folder) {
    return loadVisibleEntry(folder, Recovery::lenient);
}

bool historyRatingFilterKeeps(HistoryRatingFilter filter, const HistoryEntry& entry) {
    return keeps(filter, entry);
}

std::string historySearchKey(std::string_view text) {
    return searchKey(text);
}

} // namespace quillora
