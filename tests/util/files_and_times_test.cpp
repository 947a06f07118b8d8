/*
 * Checks small utilities on real files and clocks: writeFileAtomically, readFile and
 * createOwnerOnlyDirectories in a TempDir, the UTC formatters and parseIso8601, makeUuid, and
 * sleepFor with a stop token. The file tests read mode bits with stat and count the folder's
 * entries afterwards to see that no temporary file is left.
 */
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/time_format.h"
#include "util/uuid.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace quillora {
namespace {

TEST(AtomicFile, ReplacesContentOwnerOnlyAndLeavesNoTemporary) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    writeFileAtomically(file, "one");
    writeFileAtomically(file, "two");
    EXPECT_EQ(readFile(file), "two");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Owner read and write only, 0600, after a replacement as well as after the first write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One entry, the file itself: no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailedWriteNamesPathAndLeavesNoTemporary) {
    test::TempDir dir;
    dir.write("taken/inner.txt", "kept");
    try {
        // The target is a non-empty folder, so the replacement fails; the error names the target,
        // and the folder's content survives.
        writeFileAtomically(dir / "taken", "new");
        FAIL() << "expected an error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.path1(), dir / "taken");
    }
    EXPECT_EQ(dir.read("taken/inner.txt"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A missing parent folder is not created.
    EXPECT_THROW(writeFileAtomically(dir / "missing/x.json", "{}"), std::filesystem::filesystem_error);
}

TEST(AtomicFile, CreatesOwnerOnlyFolders) {
    test::TempDir dir;
    createOwnerOnlyDirectories(dir / "a/b/c");
    struct stat st{};
    ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_THROW(readFile(dir / "missing"), std::filesystem::filesystem_error);
}

TEST(TimeFormat, Iso8601RoundTrip) {
    using namespace std::chrono;
    // The 7 ms are dropped by the whole-second format and shown as .007 with milliseconds.
    const SystemTime t = sys_days{2026y / February / 1} + 9h + 5min + 3s + 7ms;
    EXPECT_EQ(formatIso8601Utc(t), "2026-02-01T09:05:03Z");
    EXPECT_EQ(formatIso8601Utc(t, FractionalSeconds::milliseconds), "2026-02-01T09:05:03.007Z");
    EXPECT_EQ(formatUtcTime(t, "%Y%m%d-%H%M%S-%f"), "20260201-090503-007");
    EXPECT_EQ(parseIso8601("2026-02-01T09:05:03.007Z"), t);
    // At a +08:00 offset, 17:05 local is 09:05 UTC, the same instant.
    EXPECT_EQ(parseIso8601("2026-02-01T17:05:03.007+08:00"), t);
    // Rejected: a date alone, a day February does not have, a time with no zone, and text that is
    // no date.
    for (auto bad : {"2026-02-01", "2026-02-30T00:00:00Z", "2026-02-01T09:05:03", "x"}) EXPECT_FALSE(parseIso8601(bad)) << bad;
}

TEST(Uuid, UpperCaseVersion4) {
    const auto id = makeUuid();
    // Version 4 puts a 4 first in the third group; the variant makes the fourth group start with
    // 8, 9, A or B.
    EXPECT_THAT(id, testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    EXPECT_NE(makeUuid(), id);
}

TEST(Cancellation, SleepEndsWhenStopped) {
    std::stop_source source;
    std::jthread stopper([&] { source.request_stop(); });
    // Once stop is requested the hour-long sleep returns false; an uncancellable 1 ms sleep runs
    // out and returns true.
    EXPECT_FALSE(sleepFor(std::chrono::hours(1), source.get_token()));
    EXPECT_TRUE(sleepFor(std::chrono::milliseconds(1), std::stop_token{}));
}

} // namespace
} // namespace quillora
