/*
 * Tests how QuilloraLogger handles its file. It opens each log with a version header, moves aside
 * a file written by another version, and rotates by size into time-stamped names with sequence
 * numbers. It also prunes old rotated files and keeps lines whole when two instances share one
 * path. A fixed clock and version make every line predictable. Modification times are set by hand
 * because rotated names come from the old file's modification time. Separate tests cover the
 * rotated-name format, reading the version from a first line, and two diagnostic text helpers.
 */
#include "config/quillora_logger.h"

#include "config/diagnostic_text.h"
#include "support/temp_dir.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// 2026-12-12T15:12:26.123Z
const SystemTime kNow =
    SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 12).time_since_epoch() + 15h + 12min + 26s + 123ms);
// kNow as written at the start of each line, 24 characters long.
constexpr std::string_view kStamp = "2026-12-12T15:12:26.123Z";

// Sorted, so comparisons do not depend on the order of directory iteration.
std::vector<std::string> fileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void setModificationTime(const fs::path& file, SystemTime time) {
    // Converts through file_clock, because last_write_time takes that clock's time points.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(time));
}

class LoggerTest : public ::testing::Test {
protected:
    LoggerTest() { paths.logFile = dir.path() / "logs" / "quillora.log"; }

    // Each call builds a new instance, so per-instance work such as the version check runs again.
    QuilloraLogger logger(std::int64_t maxBytes = QuilloraLogger::kDefaultMaxFileSizeBytes) const {
        return QuilloraLogger(paths, std::string("1.0.6"), maxBytes, [] { return kNow; });
    }
    std::string log() const { return dir.read("logs/quillora.log"); }
    std::string rotatedName(SystemTime modified, int sequence) const {
        return QuilloraLogger::rotatedLogFileName("quillora", "log", modified, sequence);
    }

    TempDir dir;
    QuilloraPaths paths;
};

TEST_F(LoggerTest, FirstWriteStartsTheFileWithAVersionHeader) {
    logger().write(LogLevel::info, "Application starting. configDirectory=/x");
    // The embedded newline is written as is, not escaped, so one message can span two lines.
    logger().warn("second\nline");
    EXPECT_EQ(log(), std::string(kStamp) + " [INFO] Quillora log initialized. version=1.0.6\n" + std::string(kStamp) +
                         " [INFO] Application starting. configDirectory=/x\n" + std::string(kStamp) +
                         " [WARN] second\nline\n");
    // Masking with perms::mask shows the file is mode 0600 and its folder 0700.
    EXPECT_EQ(fs::status(paths.logFile).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(paths.logFile.parent_path()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST_F(LoggerTest, EmptyFileGetsTheHeaderAndAHeaderMessageIsNotDoubled) {
    dir.write("logs/quillora.log", "");
    // An empty file counts as having no header, so the header is written before the message.
    logger().error("boom");
    EXPECT_EQ(log(), std::string(kStamp) + " [INFO] Quillora log initialized. version=1.0.6\n" + std::string(kStamp) +
                         " [ERROR] boom\n");

    fs::remove(paths.logFile);
    // On a fresh file, a message that matches the header text is written once rather than after an
    // automatic header.
    logger().info("Quillora log initialized. version=1.0.6");
    EXPECT_EQ(log(), std::string(kStamp) + " [INFO] Quillora log initialized. version=1.0.6\n");
}

TEST_F(LoggerTest, FileOfAnotherVersionIsMovedAsideOnTheFirstWrite) {
    const SystemTime modified = kNow - 48h;
    // An older version, a first line with no marker, and a marker with a blank version each cause
    // the move.
    for (const char* firstLine : {"x [INFO] Quillora log initialized. version=1.0.5\n", "some other first line\n",
                                  "x [INFO] Quillora log initialized. version=  \n"}) {
        SCOPED_TRACE(firstLine);
        TempDir folder;
        QuilloraPaths local;
        local.logFile = folder.path() / "quillora.log";
        const std::string old = std::string(firstLine) + "old entry\n";
        folder.write("quillora.log", old);
        setModificationTime(local.logFile, modified);

        QuilloraLogger(local, std::string("1.0.6"), QuilloraLogger::kDefaultMaxFileSizeBytes, [] {
            return kNow;
        }).info("new");
        // The old file keeps its content under a name built from its modification time two days
        // back, not from the clock.
        EXPECT_EQ(folder.read(rotatedName(modified, 0)), old);
        EXPECT_TRUE(folder.read("quillora.log").starts_with(std::string(kStamp) + " [INFO] Quillora log initialized"));
    }
}

TEST_F(LoggerTest, SameVersionIsAppendedAndCheckedOncePerInstance) {
    auto first = logger();
    first.info("a");
    // Another writer replaces the file; this instance has verified already and keeps appending.
    dir.write("logs/quillora.log", "foreign first line\n");
    // This instance already checked the file, so it appends to the foreign file without reading
    // its first line again.
    first.info("b");
    EXPECT_EQ(log(), "foreign first line\n" + std::string(kStamp) + " [INFO] b\n");
    EXPECT_EQ(fileNames(paths.logFile.parent_path()).size(), 1u);
}

TEST_F(LoggerTest, RotatesOnlyWhenTheLinePassesTheSizeLimit) {
    const std::string header = "x [INFO] Quillora log initialized. version=1.0.6\n";
    // 24 stamp characters plus 8 for the level tag, then the one-letter message and its newline.
    const std::size_t lineBytes = std::string(kStamp).size() + std::string(" [INFO] ").size() + 1 + 1; // "m\n"
    ASSERT_EQ(lineBytes, 34u);
    const std::int64_t limit = 1000;
    // The file is 1000 - 34 = 966 bytes, so one 34-byte line brings it to the limit exactly.
    const std::string exactFit =
        header + std::string(limit - static_cast<std::int64_t>(lineBytes) - header.size() - 1, '.') + "\n";

    dir.write("logs/quillora.log", exactFit);
    // Reaching the limit exactly is allowed: the file ends at 1000 bytes and nothing is rotated.
    logger(limit).info("m");
    EXPECT_EQ(fs::file_size(paths.logFile), static_cast<std::uintmax_t>(limit));
    EXPECT_EQ(fileNames(paths.logFile.parent_path()).size(), 1u);

    dir.write("logs/quillora.log", exactFit);
    // The rotated name will come from this modification time.
    setModificationTime(paths.logFile, kNow);
    // mm makes a 35-byte line and would give 1001 bytes, so the file is rotated first and the line
    // starts a new file with a header.
    logger(limit).info("mm");
    EXPECT_EQ(dir.read("logs/" + rotatedName(kNow, 0)), exactFit);
    EXPECT_EQ(log(), std::string(kStamp) + " [INFO] Quillora log initialized. version=1.0.6\n" + std::string(kStamp) +
                         " [INFO] mm\n");
}

TEST_F(LoggerTest, RotationsInTheSameSecondGetSequenceNumbers) {
    // The 72-byte header alone passes the 60-byte limit, so every message after the first rotates
    // the file before it.
    auto small = logger(60);
    for (const char* message : {"first message that fills", "second message that fills", "third"}) {
        small.info(message);
        // Every rotated file gets the same second, so the names collide and the sequence number
        // tells them apart.
        setModificationTime(paths.logFile, kNow);
    }
    const std::vector<std::string> expected{"quillora.log", rotatedName(kNow, 0), rotatedName(kNow, 1)};
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(fileNames(paths.logFile.parent_path()), sortedExpected);
    EXPECT_TRUE(rotatedName(kNow, 1).ends_with("-001.log"));
    EXPECT_TRUE(dir.read("logs/" + rotatedName(kNow, 0)).find("first message") != std::string::npos);
    EXPECT_TRUE(dir.read("logs/" + rotatedName(kNow, 1)).find("second message") != std::string::npos);
}

TEST_F(LoggerTest, CurrentLogSurvivesWhenEveryNumberedNameIsTaken) {
    fs::create_directories(paths.logFile.parent_path());
    // Fills sequence numbers 0 through 999 for the same second.
    for (int sequence = 0; sequence <= 999; ++sequence)
        dir.write("logs/" + rotatedName(kNow, sequence), "older");
    const std::string current = "x [INFO] Quillora log initialized. version=0.9.0\nprecious\n";
    dir.write("logs/quillora.log", current);
    setModificationTime(paths.logFile, kNow);

    logger().info("next");
    // With every three-digit number taken, 1000 is used and nothing is overwritten.
    EXPECT_EQ(dir.read("logs/" + rotatedName(kNow, 1000)), current);
    EXPECT_EQ(dir.read("logs/" + rotatedName(kNow, 999)), "older");
    // Afterwards only kKeptRotatedFiles rotated files remain beside the current log.
    EXPECT_EQ(fileNames(paths.logFile.parent_path()).size(), 1 + QuilloraLogger::kKeptRotatedFiles);
}

// A server that makes the log grow fast must not fill the disk: the oldest rotated files go first, other files
// in the folder stay.
TEST_F(LoggerTest, KeepsABoundedNumberOfRotatedFiles) {
    // Files that are not rotated logs must survive the pruning, including one whose name starts
    // the same way.
    dir.write("logs/notes.txt", "mine");
    dir.write("logs/quillora-crash.log", "not a rotated name");
    auto small = logger(60);
    std::vector<std::string> rotated;
    for (int second = 0; second < 12; ++second) {
        small.info("a message long enough to fill the file " + std::to_string(second));
        // A different second for each rotation gives every rotated file its own name with sequence
        // 0.
        setModificationTime(paths.logFile, kNow + std::chrono::seconds(second));
        rotated.push_back(rotatedName(kNow + std::chrono::seconds(second), 0));
    }
    small.info("last");
    auto names = fileNames(paths.logFile.parent_path());
    std::vector<std::string> expected{"notes.txt", "quillora-crash.log", "quillora.log"};
    // Only the newest kKeptRotatedFiles names are expected to remain.
    expected.insert(expected.end(), rotated.end() - QuilloraLogger::kKeptRotatedFiles, rotated.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Writing last rotated the file that held message 11.
    EXPECT_NE(dir.read("logs/" + rotated.back()).find("fill the file 11"), std::string::npos);
}

TEST_F(LoggerTest, LoggersSharingAFileNeverInterleaveLines) {
    // Two instances on one path, each used by two threads. Their output passes the limit, so
    // rotation happens while the threads run.
    auto a = logger(4000);
    auto b = logger(4000);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                (t % 2 ? a : b).info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // Clearing the vector joins every jthread before the files are read.
    threads.clear();
    std::size_t lines = 0;
    for (const auto& name : fileNames(paths.logFile.parent_path())) {
        for (const auto& line : split(dir.read("logs/" + name), '\n')) {
            if (line.empty() || line.find("initialized") != std::string::npos)
                continue;
            // A line that does not start with a full stamp would be a fragment of two mixed
            // writes.
            EXPECT_TRUE(line.starts_with(std::string(kStamp) + " [INFO] thread ")) << line;
            ++lines;
        }
    }
    // 4 threads times 100 lines, counted across the current file and the rotated ones.
    EXPECT_EQ(lines, 400u);
}

TEST_F(LoggerTest, UnwritableLocationIsSilent) {
    // A file where the logs folder belongs means the folder cannot be created; the line is dropped
    // without an exception.
    dir.write("logs", "a file where the folder belongs");
    EXPECT_NO_THROW(logger().info("lost"));
}

TEST(LoggerRotatedName, StampInLocalTimeAndSequence) {
    // A POSIX zone string (UTC+8) needs no time zone database.
    const char* previous = std::getenv("TZ");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TZ", "TST-8", 1);
    ::tzset();
    struct Case {
        std::string_view extension;
        int sequence;
        const char* want;
    };
    // kNow is 15:12:26 UTC, which is 23:12:26 on the same day at UTC+8, hence 20261212-231226.
    // Sequence 0 adds no suffix. Other numbers are padded to three digits and grow wider past 999,
    // and an empty extension leaves no trailing dot.
    for (auto [extension, sequence, want] :
         {Case{"log", 0, "quillora-20261212-231226.log"}, Case{"log", 1, "quillora-20261212-231226-001.log"},
          Case{"log", 42, "quillora-20261212-231226-042.log"}, Case{"log", 1000, "quillora-20261212-231226-1000.log"},
          Case{"", 2, "quillora-20261212-231226-002"}}) {
        SCOPED_TRACE(want);
        EXPECT_EQ(QuilloraLogger::rotatedLogFileName("quillora", extension, kNow, sequence), want);
    }
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(LoggerFirstLine, VersionReading) {
    TempDir dir;
    struct Case {
        std::string content;
        std::optional<std::string> want;
    };
    // The version is trimmed, and CR or the byte sequence in the third case ends it just as a
    // newline does. The marker must follow an [INFO] tag on the first line. A marker on a later
    // line, a missing tag or an empty version gives nullopt.
    const Case cases[] = {
        {"t [INFO] Quillora log initialized. version= 2.0.0 \nnext", "2.0.0"},
        {"t [INFO] Quillora log initialized. version=2.0.0\r\n", "2.0.0"},
        {"t [INFO] Quillora log initialized. version=2.0.0\xe2\x80\xa8rest", "2.0.0"},
        {"no marker\nQuillora log initialized. version=1", std::nullopt},
        {"t Quillora log initialized. version=", std::nullopt},
        {std::string(500, 'x') + "Quillora log initialized. version=1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        EXPECT_EQ(QuilloraLogger::readFirstLineVersion(dir.write("f.log", c.content)), c.want);
    }
    // A missing file gives nullopt, not an exception.
    EXPECT_EQ(QuilloraLogger::readFirstLineVersion(dir.path() / "missing.log"), std::nullopt);
}

TEST(DiagnosticText, Fingerprint) {
    // Each input maps to a fixed string of 16 hex digits, empty input included.
    EXPECT_EQ(diagnosticTextFingerprint(""), "cbf29ce484222325");
    EXPECT_EQ(diagnosticTextFingerprint("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(diagnosticTextFingerprint("foobar"), "85944171f73967e8");
}

TEST(DiagnosticText, UpdateCheckErrors) {
    // A known URL error code gets a short label, then the domain and code, plus the URL when there
    // is one.
    EXPECT_EQ(formatUpdateCheckErrorForLog({std::string(kURLErrorDomain), -999, std::nullopt, "x"}),
              "cancelled (domain=NSURLErrorDomain, code=-999)");
    EXPECT_EQ(formatUpdateCheckErrorForLog({std::string(kURLErrorDomain), -1009, "https://u.test/m.json", "x"}),
              "offline (domain=NSURLErrorDomain, code=-1009, url=https://u.test/m.json)");
    // For this code the error's own text is used, with line breaks turned into single spaces and
    // CR LF counting as one break.
    EXPECT_EQ(formatUpdateCheckErrorForLog({std::string(kURLErrorDomain), -1001, std::nullopt, "timed\r\nout\nnow"}),
              "timed out now");
    // A key carried in the manifest URL never reaches the log.
    const std::string line = formatUpdateCheckErrorForLog(
        {std::string(kURLErrorDomain), -1009, "https://u.test/m.json?key=s3cret&channel=beta", "x"});
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // Other query parameters are kept, so the URL loses only the key and is not cut off at the
    // query.
    EXPECT_NE(line.find("channel=beta"), std::string::npos) << line;
}

} // namespace
} // namespace quillora
