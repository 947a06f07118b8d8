#pragma once

#include "config/quillora_logger.h"
#include "util/time_format.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillora {

// The handle of one run's archive folder. Every write is best effort: it never throws, logs one WARN line
// when it fails, and does nothing at all when the folder was never created (`isPersisted` false).
// Files are written in place, owner-only; a second write of a name replaces the first.
struct RecordingArchiveSession {
    std::filesystem::path path;
    bool isPersisted = false;

    void writeTextBestEffort(std::string_view fileName, std::string_view text, QuilloraLogger& logger) const;
    // Pretty-printed with sorted keys.
    void writeJSONBestEffort(std::string_view fileName, const nlohmann::json& object, QuilloraLogger& logger) const;
    // A record with a JSON form (HistoryEntry, HistoryFeedback), written like writeJSONBestEffort.
    template <typename Record>
    void writeCodableBestEffort(std::string_view fileName, const Record& value, QuilloraLogger& logger) const;
    // Raw bytes (the recorded audio).
    void writeDataBestEffort(std::string_view fileName, std::string_view bytes, QuilloraLogger& logger) const;

    bool operator==(const RecordingArchiveSession&) const = default;

private:
    void writeBytes(std::string_view fileName, std::string_view bytes, QuilloraLogger& logger) const;
    void logWriteFailure(std::string_view fileName, const std::exception& error, QuilloraLogger& logger) const;
};

// Creates one folder per run under the archive root, named by the start time yyyyMMdd-HHmmss-SSS (local
// time). A run never shares a folder: when the name is taken (two runs in one millisecond), the next
// millisecond's free name is used, so the name still reads as a start time.
class RecordingArchiveService {
public:
    explicit RecordingArchiveService(std::filesystem::path root, std::shared_ptr<const Clock> clock = nullptr);

    const std::filesystem::path& root() const { return root_; }

    // Throws the file error when the folder cannot be created.
    RecordingArchiveSession createSession() const;
    // Never throws: on failure logs a WARN line and returns a session that writes nothing.
    RecordingArchiveSession createBestEffortSession(QuilloraLogger& logger) const;

    // The folder a run starting now would get (not created).
    std::filesystem::path makeCandidateSessionPath() const;

private:
    RecordingArchiveSession createSessionAt(SystemTime start) const;

    std::filesystem::path root_;
    std::shared_ptr<const Clock> clock_;
};

template <typename Record>
void RecordingArchiveSession::writeCodableBestEffort(std::string_view fileName, const Record& value,
                                                     QuilloraLogger& logger) const {
    if (!isPersisted)
        return;
    nlohmann::json json;
    try {
        json = value;
    } catch (const std::exception& error) {
        logWriteFailure(fileName, error, logger);
        return;
    }
    writeJSONBestEffort(fileName, json, logger);
}

} // namespace quillora
