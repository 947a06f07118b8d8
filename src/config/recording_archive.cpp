/*
 * Creates one archive folder per run and writes text, JSON and raw bytes into it.
 * RecordingArchiveService takes a start time from its clock, builds the folder name from it and
 * creates that folder exclusively, moving a millisecond forward while the name is taken.
 * createSession lets a failure throw, and createBestEffortSession turns it into a session whose
 * isPersisted is false. Every session write goes through writeBytes, which skips unpersisted
 * sessions and logs failures instead of throwing. Text and JSON are first sized against
 * textBudget, which sums the files already on disk.
 */
#include "config/recording_archive.h"

#include "util/atomic_file.h"
#include "util/json_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

// The name is just the formatted start time, so createSessionAt picks another name by shifting the
// time it formats, never by adding a suffix.
constexpr const char* kFolderNamePattern = "%Y%m%d-%H%M%S-%f";
// Bounds the search for a free name; a thousand runs in one second do not happen.
constexpr int kMaxNameAttempts = 1000;

fs::path folderFor(const fs::path& root, SystemTime start) {
    return root / formatLocalTime(start, kFolderNamePattern);
}

// What the folder's files other than `except` and the recording take now.
std::uintmax_t textBytesInFolder(const fs::path& folder, std::string_view except) {
    // Stops at the first directory error and returns what it has counted so far, so a missing
    // folder counts as 0. `except` is left out so that rewriting a file does not count its old
    // size against itself.
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name == except || name == kRecordingFileName)
            continue;
        std::error_code sizeError;
        // Subfolders and other non-regular entries count as 0, and so does a file whose size
        // cannot be read.
        const auto size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
        if (!sizeError)
            total += size;
    }
    return total;
}

// `bytes` kept to `limit`, on a character boundary where it is text, with a note where it was cut.
std::string cutWithMarker(std::string_view bytes, std::size_t limit) {
    // Example: 5,000,000 bytes cut to 4,194,304 gives a 48-byte marker, so 4,194,256 bytes are
    // kept before it and the result is exactly the limit.
    const std::string marker =
        "\n[cut: " + std::to_string(bytes.size()) + " bytes, the archive keeps " + std::to_string(limit) + "]";
    if (limit < marker.size())
        return {}; // the run has used its share: not even the note fits
    std::size_t keep = limit - marker.size();
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte and
    // no multibyte character is split.
    while (keep > 0 && keep < bytes.size() && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(bytes.substr(0, keep)) + marker;
}

} // namespace

void RecordingArchiveSession::writeTextBestEffort(std::string_view fileName, std::string_view text,
                                                  QuilloraLogger& logger) const {
    if (!isPersisted)
        return;
    // The budget is read from disk on each call, so files written earlier in a run shrink the
    // budget of later ones.
    const auto limit = textBudget(fileName);
    if (text.size() <= limit) {
        writeBytes(fileName, text, logger);
        return;
    }
    logCut(fileName, limit, logger);
    writeBytes(fileName, cutWithMarker(text, limit), logger);
}

void RecordingArchiveSession::writeJSONBestEffort(std::string_view fileName, const nlohmann::json& object,
                                                  QuilloraLogger& logger) const {
    if (!isPersisted)
        return;
    std::string bytes;
    try {
        bytes = toJsonText(object, kPrettyJson);
        const auto limit = textBudget(fileName);
        if (bytes.size() > limit) {
            // Deep nesting swells with indentation: the compact form often fits; else the start of it, as a
            // text in a JSON document that says it was cut.
            bytes = toJsonText(object, kCompactJson);
            if (bytes.size() > limit) {
                // Escaping may double the text: half the bound leaves room for it.
                const auto cut = cutWithMarker(bytes, limit / 2 > 256 ? limit / 2 - 256 : 0);
                // originalBytes is the size of the compact form, not the pretty one.
                bytes = toJsonText(nlohmann::json{{"cut", true}, {"originalBytes", bytes.size()}, {"text", cut}},
                                   kPrettyJson);
            }
            logCut(fileName, limit, logger);
        }
    } catch (const std::exception& error) {
        logWriteFailure(fileName, error, logger);
        return;
    }
    writeBytes(fileName, bytes, logger);
}

std::size_t RecordingArchiveSession::textBudget(std::string_view fileName) const {
    const auto used = textBytesInFolder(path, fileName);
    // Example: 30 MiB already used leaves 2 MiB, so the budget is min(4 MiB, 2 MiB) = 2 MiB. At 32
    // MiB or more the budget is 0.
    const auto left = used >= kMaxRunArchiveBytes ? 0 : kMaxRunArchiveBytes - used;
    return static_cast<std::size_t>(std::min<std::uintmax_t>(kMaxArchiveFileBytes, left));
}

void RecordingArchiveSession::logCut(std::string_view fileName, std::size_t limit, QuilloraLogger& logger) const {
    // Both log helpers swallow every exception, so even a failing logger cannot break the
    // best-effort promise.
    try {
        logger.warn("Recording archive file cut to its bound. file=" + std::string(fileName).substr(0, 120) +
                    ", keptBytes=" + std::to_string(limit));
    } catch (...) {
    }
}

void RecordingArchiveSession::writeDataBestEffort(std::string_view fileName, std::string_view bytes,
                                                  QuilloraLogger& logger) const {
    // Raw data skips textBudget, so the recording is held to neither bound.
    writeBytes(fileName, bytes, logger);
}

void RecordingArchiveSession::writeBytes(std::string_view fileName, std::string_view bytes,
                                         QuilloraLogger& logger) const {
    if (!isPersisted)
        return;
    try {
        writeFileInPlace(path / fileName, bytes);
    } catch (const std::exception& error) {
        logWriteFailure(fileName, error, logger);
    }
}

void RecordingArchiveSession::logWriteFailure(std::string_view fileName, const std::exception& error,
                                              QuilloraLogger& logger) const {
    try {
        logger.warn("Failed to write recording archive file; continuing without aborting voice input. file=" +
                    std::string(fileName) + ", archive=" + path.string() + ", error=" + error.what());
    } catch (...) {
    }
}

RecordingArchiveService::RecordingArchiveService(fs::path root, std::shared_ptr<const Clock> clock)
    : root_(std::move(root)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

// Only the first name tried, so it can differ from the folder createSession returns when that name
// is taken.
fs::path RecordingArchiveService::makeCandidateSessionPath() const {
    return folderFor(root_, clock_->now());
}

RecordingArchiveSession RecordingArchiveService::createSession() const {
    return createSessionAt(clock_->now());
}

RecordingArchiveSession RecordingArchiveService::createSessionAt(SystemTime start) const {
    createOwnerOnlyDirectories(root_);
    // Tries start, start+1 ms and so on, up to start+999 ms.
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const fs::path candidate = folderFor(root_, start + std::chrono::milliseconds(attempt));
        // Exclusive creation: an existing folder belongs to another run.
        if (::mkdir(candidate.c_str(), static_cast<mode_t>(kOwnerOnlyFolder)) == 0)
            return {candidate, true};
        const int error = errno;
        // Any error other than a taken name ends the search at once, carrying errno.
        if (error != EEXIST) {
            throw fs::filesystem_error("cannot create recording archive folder", candidate,
                                       std::error_code(error, std::generic_category()));
        }
    }
    // All 1000 names were taken, and the error names the first one tried.
    throw fs::filesystem_error("cannot create recording archive folder", folderFor(root_, start),
                               std::make_error_code(std::errc::file_exists));
}

RecordingArchiveSession RecordingArchiveService::createBestEffortSession(QuilloraLogger& logger) const {
    // The time is read once, so the path returned on failure is the first name createSessionAt
    // tried. That session has isPersisted false, so every write on it is skipped.
    const SystemTime start = clock_->now();
    const fs::path candidate = folderFor(root_, start);
    try {
        return createSessionAt(start);
    } catch (const std::exception& error) {
        try {
            logger.warn("Failed to create recording archive directory; continuing without disk archive. path=" +
                        candidate.string() + ", error=" + error.what());
        } catch (...) {
        }
        return {candidate, false};
    }
}

} // namespace quillora
