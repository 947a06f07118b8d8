#pragma once

#include "config/quillora_paths.h"
#include "util/time_format.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

enum class LogLevel { info, warn, error };
std::string_view logLevelText(LogLevel level); // "INFO", "WARN", "ERROR"

// Appends English diagnostic lines to logs/quillora.log. Writes are best effort: no error ever reaches the
// caller. The file is rotated aside when a write would pass the size limit, and on an instance's first write when
// the file was begun by another version; the newest kKeptRotatedFiles rotated files are kept, older ones removed. Safe to call from any thread;
// loggers of one process that share a file share one lock.
class QuilloraLogger {
public:
    static constexpr std::int64_t kDefaultMaxFileSizeBytes = 10'485'760;
    static constexpr std::size_t kKeptRotatedFiles = 5;
    using NowProvider = std::function<SystemTime()>;

    // appVersion defaults to currentAppVersion(), nowProvider to the system clock. Touches no file.
    explicit QuilloraLogger(const QuilloraPaths& paths, std::optional<std::string> appVersion = std::nullopt,
                            std::int64_t maxFileSizeBytes = kDefaultMaxFileSizeBytes, NowProvider nowProvider = {});

    void write(LogLevel level, std::string_view message) noexcept;
    void info(std::string_view message) noexcept { write(LogLevel::info, message); }
    void warn(std::string_view message) noexcept { write(LogLevel::warn, message); }
    void error(std::string_view message) noexcept { write(LogLevel::error, message); }

    const std::filesystem::path& path() const { return path_; }
    const std::string& appVersion() const { return appVersion_; }

    // The version named by a file's "Quillora log initialized. version=" first line; none when absent,
    // empty or unreadable.
    static std::optional<std::string> readFirstLineVersion(const std::filesystem::path& file);
    // stem-yyyyMMdd-HHmmss[-NNN].extension, the stamp in local time.
    static std::string rotatedLogFileName(std::string_view stem, std::string_view extension, SystemTime lastModified,
                                          int sequence);

private:
    void rotateExistingLogFile();
    void removeOldestRotatedFiles(const std::string& stem, const std::string& extension) const;

    std::filesystem::path path_;
    std::string appVersion_;
    std::int64_t maxFileSizeBytes_;
    NowProvider nowProvider_;
    std::shared_ptr<std::mutex> fileLock_;
    bool hasVerifiedExistingFile_ = false;
};

} // namespace quillora
