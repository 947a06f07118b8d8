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
// The recording of a run; raw data, not held to the text bounds below.
inline constexpr const char* kRecordingFileName = "audio.wav";

// One run's folder. Texts and JSON (what a server or a model sent, among them) are bounded: each file to
// kMaxArchiveFileBytes, all but the recording together to kMaxRunArchiveBytes, with a note where one was cut.
struct RecordingArchiveSession {
    static constexpr std::size_t kMaxArchiveFileBytes = std::size_t{4} << 20;
    static constexpr std::uintmax_t kMaxRunArchiveBytes = std::uintmax_t{32} << 20;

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
    // What a text file may take now: its own bound, less when the run is near its bound.
    std::size_t textBudget(std::string_view fileName) const;
    void logCut(std::string_view fileName, std::size_t limit, QuilloraLogger& logger) const;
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
