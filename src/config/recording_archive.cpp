#include "config/recording_archive.h"

#include "util/atomic_file.h"
#include "util/json_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quillora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderNamePattern = "%Y%m%d-%H%M%S-%f";
// Bounds the search for a free name; a thousand runs in one second do not happen.
constexpr int kMaxNameAttempts = 1000;

fs::path folderFor(const fs::path& root, SystemTime start) {
    return root / formatLocalTime(start, kFolderNamePattern);
}

} // namespace

void RecordingArchiveSession::writeTextBestEffort(std::string_view fileName, std::string_view text,
                                                  QuilloraLogger& logger) const {
    writeBytes(fileName, text, logger);
}

void RecordingArchiveSession::writeJSONBestEffort(std::string_view fileName, const nlohmann::json& object,
                                                  QuilloraLogger& logger) const {
    if (!isPersisted)
        return;
    std::string bytes;
    try {
        bytes = toJsonText(object, kPrettyJson);
    } catch (const std::exception& error) {
        logWriteFailure(fileName, error, logger);
        return;
    }
    writeBytes(fileName, bytes, logger);
}

void RecordingArchiveSession::writeDataBestEffort(std::string_view fileName, std::string_view bytes,
                                                  QuilloraLogger& logger) const {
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

fs::path RecordingArchiveService::makeCandidateSessionPath() const {
    return folderFor(root_, clock_->now());
}

RecordingArchiveSession RecordingArchiveService::createSession() const {
    return createSessionAt(clock_->now());
}

RecordingArchiveSession RecordingArchiveService::createSessionAt(SystemTime start) const {
    createOwnerOnlyDirectories(root_);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const fs::path candidate = folderFor(root_, start + std::chrono::milliseconds(attempt));
        // Exclusive creation: an existing folder belongs to another run.
        if (::mkdir(candidate.c_str(), static_cast<mode_t>(kOwnerOnlyFolder)) == 0)
            return {candidate, true};
        const int error = errno;
        if (error != EEXIST) {
            throw fs::filesystem_error("cannot create recording archive folder", candidate,
                                       std::error_code(error, std::generic_category()));
        }
    }
    throw fs::filesystem_error("cannot create recording archive folder", folderFor(root_, start),
                               std::make_error_code(std::errc::file_exists));
}

RecordingArchiveSession RecordingArchiveService::createBestEffortSession(QuilloraLogger& logger) const {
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
