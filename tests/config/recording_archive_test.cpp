/*
 * Checks RecordingArchiveService and the sessions it creates. Sessions get owner-only folders
 * named from a fixed clock, best-effort writes log a failure and carry on, and archived text is
 * held to a per-file bound and a per-run bound. The ArchiveTest fixture fixes the process time
 * zone to UTC+8 for the lifetime of each test and restores it afterwards, because folder names use
 * local time. A logger writes to a temporary log file, so tests can check exactly which warnings
 * appear.
 */
#include "config/recording_archive.h"

#include "config/history_records.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Returns the same instant on every call, so sessions created back to back collide on the same
// name.
class FixedClock final : public Clock {
public:
    explicit FixedClock(SystemTime time) : time_(time) {}
    SystemTime now() const override { return time_; }

private:
    SystemTime time_;
};

// 2026-02-01 09:05:03.007 UTC: 17:05:03.007 in the time zone the tests run in (UTC+8), which names the folders.
const SystemTime kStart =
    SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 2 / 1).time_since_epoch() + 9h + 5min + 3s + 7ms);

// Keeps only the permission bits, so the result compares directly to values such as owner_all.
fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class ArchiveTest : public ::testing::Test {
protected:
    // In POSIX TZ syntax "TST-8" means eight hours ahead of UTC. tzset makes the change take
    // effect for local time conversions.
    ArchiveTest() {
        if (const char* old = std::getenv("TZ"))
            previousZone = old;
        ::setenv("TZ", "TST-8", 1);
        ::tzset();
    }
    // Puts back the previous TZ, or removes it if there was none, so other tests keep their own
    // zone.
    ~ArchiveTest() override {
        if (previousZone)
            ::setenv("TZ", previousZone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // Each call builds a fresh service rooted at the recordings folder, with its own fixed clock.
    RecordingArchiveService service() const {
        return RecordingArchiveService(dir.path() / "recordings", std::make_shared<FixedClock>(kStart));
    }
    // Returns an empty string when nothing was logged, so tests can compare against "".
    std::string log() const { return fs::exists(paths.logFile) ? dir.read("logs/quillora.log") : std::string(); }

    std::optional<std::string> previousZone;
    TempDir dir;
    // Only logFile is set, which is all the logger needs from the paths.
    QuilloraPaths paths{.logFile = dir.path() / "logs" / "quillora.log"};
    QuilloraLogger logger{paths, std::string("1.0.6"), QuilloraLogger::kDefaultMaxFileSizeBytes, [] { return kStart; }};
};

TEST_F(ArchiveTest, SessionFolderIsNamedByTheStartTimeAndOwnerOnly) {
    // createSession marks the session as persisted. The session folder and the recordings folder
    // above it must both have mode 0700.
    const RecordingArchiveSession session = service().createSession();
    EXPECT_TRUE(session.isPersisted);
    EXPECT_EQ(session.path, dir.path() / "recordings" / "20260201-170503-007");
    EXPECT_EQ(permissionsOf(session.path), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(dir.path() / "recordings"), fs::perms::owner_all);
}

TEST_F(ArchiveTest, RunsInTheSameMillisecondNeverShareAFolder) {
    const auto archive = service();
    // These calls share one service and one fixed instant. Each clash raises the millisecond field
    // by one, 007 to 008 to 009, and the best-effort path follows the same rule.
    const RecordingArchiveSession first = archive.createSession();
    const RecordingArchiveSession second = archive.createSession();
    const RecordingArchiveSession third = archive.createBestEffortSession(logger);
    EXPECT_EQ(first.path.filename(), "20260201-170503-007");
    EXPECT_EQ(second.path.filename(), "20260201-170503-008");
    EXPECT_EQ(third.path.filename(), "20260201-170503-009");
    EXPECT_TRUE(third.isPersisted);

    // Separate folders keep two runs from the same millisecond from overwriting each other's
    // files.
    first.writeTextBestEffort("output_text.txt", "first run", logger);
    second.writeTextBestEffort("output_text.txt", "second run", logger);
    EXPECT_EQ(dir.read("recordings/20260201-170503-007/output_text.txt"), "first run");
    EXPECT_EQ(dir.read("recordings/20260201-170503-008/output_text.txt"), "second run");
}

TEST_F(ArchiveTest, WritesReplaceWholeFilesOwnerOnly) {
    const RecordingArchiveSession session = service().createSession();
    // The shorter second text must leave none of the longer first text behind. Files get mode
    // 0600.
    session.writeTextBestEffort("output_text.txt", "a much longer first text", logger);
    session.writeTextBestEffort("output_text.txt", "二", logger);
    EXPECT_EQ(dir.read("recordings/20260201-170503-007/output_text.txt"), "二");
    EXPECT_EQ(permissionsOf(session.path / "output_text.txt"), fs::perms::owner_read | fs::perms::owner_write);

    session.writeJSONBestEffort("local_assist.json", {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}}, logger);
    // JSON is written indented by two spaces with sorted keys at every level: alpha before zeta,
    // and a before b.
    EXPECT_EQ(dir.read("recordings/20260201-170503-007/local_assist.json"),
              "{\n  \"alpha\": {\n    \"a\": null,\n    \"b\": true\n  },\n  \"zeta\": 1\n}");

    // The length constructor keeps the embedded zero bytes, so all 12 bytes must come back
    // unchanged.
    const std::string wav("RIFF\0\0\0\0WAVE", 12);
    session.writeDataBestEffort("audio.wav", wav, logger);
    EXPECT_EQ(dir.read("recordings/20260201-170503-007/audio.wav"), wav);

    HistoryEntry entry{.id = "20260201-170503-007",
                       .createdAt = "2026-02-01T09:05:10Z",
                       .archivePath = session.path.string(),
                       .outputText = "o",
                       .correctedText = "c",
                       .transcriptionText = "t"};
    // The entry must read back through nlohmann's get into an equal HistoryEntry.
    session.writeCodableBestEffort("history_entry.json", entry, logger);
    EXPECT_EQ(nlohmann::json::parse(dir.read("recordings/20260201-170503-007/history_entry.json")).get<HistoryEntry>(),
              entry);
    // None of these writes logged a warning.
    EXPECT_EQ(log(), "");
}

// What a hostile or broken server sends must not fill the disk: a reply nested hundreds deep swells to many
// megabytes once indented, and a loop writes it again each turn.
TEST_F(ArchiveTest, TextsAreBoundedPerFileAndPerRun) {
    const RecordingArchiveSession session = service().createSession();
    constexpr auto fileLimit = RecordingArchiveSession::kMaxArchiveFileBytes;
    constexpr auto runLimit = RecordingArchiveSession::kMaxRunArchiveBytes;

    // Three thousand nested levels, each with 40 bytes of padding, grow far past the file bound
    // once indented. The kept file must stay within the bound and still be valid JSON.
    nlohmann::json nested = "leaf";
    for (int depth = 0; depth < 3000; ++depth)
        nested = nlohmann::json{{"value", nested}, {"padding", std::string(40, 'p')}};
    session.writeJSONBestEffort("prompt_correction_loop_01_tool_calls.json", nested, logger);
    const auto written = session.path / "prompt_correction_loop_01_tool_calls.json";
    EXPECT_LE(fs::file_size(written), fileLimit);
    EXPECT_TRUE(
        nlohmann::json::accept(dir.read("recordings/20260201-170503-007/prompt_correction_loop_01_tool_calls.json")));

    // The text is one three-byte character followed by fileLimit bytes of 'x'. It is cut so the
    // kept part plus a closing note fits the bound. The note states the original size, fileLimit +
    // 3, and the bound, and the leading character survives whole.
    const std::string text = "中" + std::string(fileLimit, 'x');
    session.writeTextBestEffort("output_text.txt", text, logger);
    const std::string kept = dir.read("recordings/20260201-170503-007/output_text.txt");
    EXPECT_LE(kept.size(), fileLimit);
    EXPECT_TRUE(kept.starts_with("中xxx"));
    EXPECT_TRUE(kept.ends_with("\n[cut: " + std::to_string(text.size()) + " bytes, the archive keeps " +
                               std::to_string(fileLimit) + "]"))
        << kept.substr(kept.size() - 80);

    // Many files, each within its own bound, the run within its bound; the recording is not held to it.
    const std::string wav(runLimit + 1024, 'w');
    session.writeDataBestEffort("audio.wav", wav, logger);
    // Twenty texts, each just under the file bound, together far exceed the run bound. Adding up
    // every non-audio file gives a total within the run bound but more than one file bound below
    // it, so text is dropped only when the run bound is reached.
    for (int turn = 0; turn < 20; ++turn)
        session.writeTextBestEffort("turn_" + std::to_string(turn) + ".txt", std::string(fileLimit - 10, 't'), logger);
    std::uintmax_t texts = 0;
    for (const auto& entry : fs::directory_iterator(session.path))
        if (entry.path().filename() != "audio.wav")
            texts += entry.file_size();
    EXPECT_LE(texts, runLimit);
    EXPECT_GT(texts, runLimit - fileLimit);
    EXPECT_EQ(fs::file_size(session.path / "audio.wav"), wav.size());
    // The log says so briefly, never with the text.
    EXPECT_NE(log().find("[WARN] Recording archive file cut to its bound. file=output_text.txt, keptBytes="),
              std::string::npos);
    // The log stays small, which shows the cut text was not copied into it.
    EXPECT_LT(log().size(), 8000u);
}

TEST_F(ArchiveTest, FailedWriteIsLoggedAndSkipped) {
    const RecordingArchiveSession session = service().createSession();
    // A folder in place of the file makes this one write fail without throwing.
    fs::create_directory(session.path / "output_text.txt"); // a folder where the file belongs
    session.writeTextBestEffort("output_text.txt", "x", logger);
    session.writeTextBestEffort("transcription_text.txt", "still written", logger);
    // The warning names the file, the session folder and the error, and the next write still
    // succeeds.
    EXPECT_NE(log().find("[WARN] Failed to write recording archive file; continuing without aborting voice input. "
                         "file=output_text.txt, archive=" +
                         session.path.string() + ", error="),
              std::string::npos);
    EXPECT_EQ(dir.read("recordings/20260201-170503-007/transcription_text.txt"), "still written");
}

TEST_F(ArchiveTest, UncreatableFolderGivesASessionThatWritesNothing) {
    // A regular file where the recordings folder belongs blocks every session folder from being
    // created.
    dir.write("recordings", "a file where the archive folder belongs");
    EXPECT_THROW(service().createSession(), fs::filesystem_error);

    // The best-effort variant does not throw. It logs a warning and returns a session that is not
    // persisted but still carries the path it would have used.
    const RecordingArchiveSession session = service().createBestEffortSession(logger);
    EXPECT_FALSE(session.isPersisted);
    EXPECT_EQ(session.path, dir.path() / "recordings" / "20260201-170503-007");
    const std::string warning = log();
    EXPECT_NE(warning.find("[WARN] Failed to create recording archive directory; continuing without disk archive. "
                           "path=" +
                           session.path.string() + ", error="),
              std::string::npos);

    // Writes through a session that is not persisted do nothing and log nothing further.
    session.writeTextBestEffort("output_text.txt", "x", logger);
    session.writeJSONBestEffort("a.json", {{"k", 1}}, logger);
    session.writeDataBestEffort("audio.wav", "x", logger);
    EXPECT_EQ(log(), warning);
    // The blocking file is left as it was.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "recordings"));
}

} // namespace
} // namespace quillora
