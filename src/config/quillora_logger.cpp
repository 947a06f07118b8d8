/*
 * Appends timestamped level lines to one log file, moves a full or foreign-version file aside
 * under a stamped name, and prunes old moved copies. write holds the per-path mutex from
 * lockForFile for its whole run, so loggers of this process that share a file do their checks,
 * rotation and append in order. On an instance's first write to a non-empty file it reads the
 * first line's version and rotates on a mismatch; it rotates again when the new line would pass
 * the size limit, and it writes a header line first into an empty file. rotateExistingLogFile
 * names the copy from the file's modification time plus a sequence number, then calls
 * removeOldestRotatedFiles.
 */
#include "config/quillora_logger.h"

#include "app/core/app_version.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

namespace quillora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeaderText = "Quillora log initialized. version=";

// One lock per log file, so loggers of this process that share a file never interleave or race a rotation.
std::shared_ptr<std::mutex> lockForFile(const fs::path& file) {
    // Function-local statics are built on first use; entries are never removed, so each distinct
    // path keeps one mutex for the life of the process.
    static std::mutex registryMutex;
    static std::map<fs::path, std::shared_ptr<std::mutex>> locks;
    std::lock_guard guard(registryMutex);
    // Keyed by the lexically normal path, so "logs/./quillora.log" and "logs/quillora.log" share a
    // lock, while two paths that reach one file through a symlink do not.
    auto& lock = locks[file.lexically_normal()];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    return lock;
}

std::optional<struct stat> statOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// Moves `from` to `to` unless `to` exists; false when `to` is taken or the move fails otherwise.
enum class MoveResult { moved, destinationTaken, failed };

// RENAME_NOREPLACE makes the existence check and the move a single step, so a file another process
// put at the destination in between is never overwritten.
MoveResult moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    if (errno == EEXIST)
        return MoveResult::destinationTaken;
    // EINVAL and ENOSYS mean the flag or the call is unsupported and fall through to the link
    // fallback; any other error ends the move as failed.
    if (errno != EINVAL && errno != ENOSYS)
        return MoveResult::failed;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? MoveResult::destinationTaken : MoveResult::failed;
    }
    ::unlink(from.c_str());
    return MoveResult::moved;
}

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error abandons
// the rest and returns false.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Length of the first line: up to LF, VT, FF, CR, NEL, LS or PS.
std::size_t firstLineLength(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x0A && c <= 0x0D)
            return i;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return i;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const unsigned char last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9)
                return i;
        }
    }
    return text.size();
}

} // namespace

std::string_view logLevelText(LogLevel level) {
    switch (level) {
    case LogLevel::info:
        return "INFO";
    case LogLevel::warn:
        return "WARN";
    case LogLevel::error:
        return "ERROR";
    }
    // Reached only for a value outside the three enumerators.
    return "INFO";
}

QuilloraLogger::QuilloraLogger(const QuilloraPaths& paths, std::optional<std::string> appVersion,
                               std::int64_t maxFileSizeBytes, NowProvider nowProvider)
    : path_(paths.logFile), appVersion_(appVersion ? std::move(*appVersion) : currentAppVersion()),
      maxFileSizeBytes_(maxFileSizeBytes),
      nowProvider_(nowProvider ? std::move(nowProvider) : NowProvider([] { return std::chrono::system_clock::now(); })),
      fileLock_(lockForFile(paths.logFile)) {}

void QuilloraLogger::write(LogLevel level, std::string_view message) noexcept {
    try {
        std::lock_guard guard(*fileLock_);
        // The clock is read once, so a header written below carries the same stamp as the message
        // line.
        const SystemTime now = nowProvider_();
        const std::string stamp = formatIso8601Utc(now, FractionalSeconds::milliseconds);
        std::string line = stamp + " [" + std::string(logLevelText(level)) + "] ";
        line += message;
        line += '\n';

        try {
            // A failure here is ignored; the open below then fails and write returns without
            // output.
            createOwnerOnlyDirectories(path_.parent_path());
        } catch (const std::exception&) {
        }

        // Only a non-empty file is checked; a missing or empty file gets its header when written
        // below.
        if (auto info = statOf(path_); info && info->st_size > 0) {
            // Runs at most once per instance: a missing header or another version moves the whole
            // file aside, so the file this instance appends to begins with its own version.
            if (!hasVerifiedExistingFile_) {
                hasVerifiedExistingFile_ = true;
                const auto version = readFirstLineVersion(path_);
                if (!version || *version != appVersion_)
                    rotateExistingLogFile();
            }
            // Stat again after a possible rotation. With the default limit of 10,485,760, a
            // 10,485,700-byte file and an 81-byte line give 10,485,781, so it rotates; an empty
            // file takes any line, however long.
            if (auto current = statOf(path_);
                current && current->st_size > 0 &&
                current->st_size + static_cast<std::int64_t>(line.size()) > maxFileSizeBytes_) {
                rotateExistingLogFile();
            }
        }

        // Append mode without truncation: whatever the file holds is never discarded, even when another
        // process created it a moment ago.
        // O_NONBLOCK: a FIFO in the log's place must not hold the caller; only a regular file is written.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                              static_cast<mode_t>(kOwnerOnlyFile));
        if (fd < 0)
            return;
        struct stat info {};
        // Only a regular file is written; a FIFO, device or directory that opened is closed
        // untouched.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return;
        }
        std::string content;
        // Writes the header first, unless the message is itself the header text, so it never
        // appears twice; marking the instance verified keeps it from rotating the file it just
        // began.
        if (info.st_size == 0) {
            hasVerifiedExistingFile_ = true;
            const std::string header = std::string(kHeaderText) + appVersion_;
            if (message != header)
                content = stamp + " [INFO] " + header + "\n";
        }
        content += line;
        writeAll(fd, content);
        ::close(fd);
    } catch (...) {
        // The log never costs its caller anything.
    }
}

void QuilloraLogger::rotateExistingLogFile() {
    const auto info = statOf(path_);
    if (!info)
        return;
    // The modification time, at nanosecond precision, is cut down to SystemTime's own duration.
    const SystemTime stampDate(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(info->st_mtim.tv_sec) + std::chrono::nanoseconds(info->st_mtim.tv_nsec)));
    const std::string stem = path_.stem().string();
    std::string extension = path_.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // Counting on past 999: the current log is never deleted to make room for its own name.
    for (int sequence = 0; sequence < 1'000'000; ++sequence) {
        const fs::path candidate = path_.parent_path() / rotatedLogFileName(stem, extension, stampDate, sequence);
        switch (moveWithoutReplacing(path_, candidate)) {
        case MoveResult::moved:
            // Pruning runs only after a successful move.
            removeOldestRotatedFiles(stem, extension);
            return;
        case MoveResult::failed:
            return;
        case MoveResult::destinationTaken:
            break;
        }
    }
}

// Only names that fit the pattern exactly are counted, so other files in the folder, a different
// extension included, are never removed.
void QuilloraLogger::removeOldestRotatedFiles(const std::string& stem, const std::string& extension) const {
    // stem-yyyyMMdd-HHmmss[-NNN].extension, ordered by stamp, then sequence.
    struct Rotated {
        std::string stamp;
        long sequence = 0;
        fs::path file;
    };
    const std::string prefix = stem + "-";
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    constexpr std::size_t kStampLength = 15; // yyyyMMdd-HHmmss
    std::vector<Rotated> rotated;
    std::error_code error;
    // A directory read error ends the scan; files gathered before it are still pruned.
    for (fs::directory_iterator it(path_.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!startsWith(name, prefix) || !endsWith(name, suffix) ||
            name.size() < prefix.size() + kStampLength + suffix.size())
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const std::string stamp = middle.substr(0, kStampLength);
        const std::string rest = middle.substr(kStampLength);
        const bool stampShape =
            std::all_of(stamp.begin(), stamp.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }) &&
            stamp[8] == '-';
        const bool restShape =
            rest.empty() || (rest.size() >= 4 && rest[0] == '-' &&
                             std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }));
        // A rest of at most ten characters, one dash and at most nine digits, keeps std::stol
        // within range of long.
        if (!stampShape || !restShape || rest.size() > 10)
            continue;
        rotated.push_back({stamp, rest.empty() ? 0 : std::stol(rest.substr(1)), it->path()});
    }
    if (rotated.size() <= kKeptRotatedFiles)
        return;
    // The stamps are fixed-width digit strings, so string order is time order; the sequence breaks
    // ties between copies with the same stamp.
    std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) {
        return std::tie(a.stamp, a.sequence) < std::tie(b.stamp, b.sequence);
    });
    // Deletes all but the last kKeptRotatedFiles: with 7 matching files, indexes 0 and 1 go.
    // Removal errors are ignored.
    for (std::size_t index = 0; index + kKeptRotatedFiles < rotated.size(); ++index)
        fs::remove(rotated[index].file, error);
}

// Non-blocking open and the regular-file check keep a FIFO or device from stalling or being read.
std::optional<std::string> QuilloraLogger::readFirstLineVersion(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    if (struct stat info{}; ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // At most 512 bytes are read, so a first line longer than that is cut to 512 bytes before the
    // search.
    char buffer[512];
    std::size_t filled = 0;
    while (filled < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + filled, sizeof buffer - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::string_view text(buffer, filled);
    // Only the first line is searched, and the header text may appear anywhere in it, such as
    // after the stamp and "[INFO] ".
    text = text.substr(0, firstLineLength(text));
    const auto at = text.find(kHeaderText);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The version is everything after the header text, trimmed; a blank rest gives no version.
    return nilIfEmpty(trimmed(text.substr(at + kHeaderText.size())));
}

std::string QuilloraLogger::rotatedLogFileName(std::string_view stem, std::string_view extension,
                                               SystemTime lastModified, int sequence) {
    std::string name = std::string(stem) + "-" + formatLocalTime(lastModified, "%Y%m%d-%H%M%S");
    if (sequence >= 1) {
        char suffix[16];
        // "%03d" pads to three digits, so 7 becomes "-007" while 1000 stays "-1000".
        std::snprintf(suffix, sizeof suffix, "-%03d", sequence);
        name += suffix;
    }
    if (!extension.empty())
        name += "." + std::string(extension);
    return name;
}

} // namespace quillora
