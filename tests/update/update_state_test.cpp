/*
 * Tests how updater state is written to and read back from a JSON file. saveUpdateState writes
 * only the keys that are present, sorted, with owner-only permissions, creating any missing
 * folders. A failed save leaves the earlier file exactly as it was. loadUpdateState returns an
 * empty state for a missing or unreadable file. FileSizeLimit forces a write to fail by lowering
 * the process file-size limit for the length of one scope.
 */
#include "update/update_state.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <iterator>

namespace quillora {
namespace {

namespace fs = std::filesystem;

TEST(UpdateState, SavesOnlyPresentKeysSortedIntoAMissingFolder) {
    test::TempDir dir;
    const fs::path file = dir / "config" / "nested" / "updater-state.json";
    saveUpdateState({"1.4.0", std::nullopt, std::nullopt}, file);
    // Absent keys are left out entirely rather than written as null, with two-space indentation
    // and no trailing newline.
    EXPECT_EQ(dir.read("config/nested/updater-state.json"), "{\n  \"skippedVersion\": \"1.4.0\"\n}");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Positionally: skipped version, last checked version, last checked time.
    const UpdateState full{"1.4.0", "1.4.0", "2026-12-14T06:00:00Z"};
    saveUpdateState(full, file);
    // Keys come out in alphabetical order, not field order.
    EXPECT_EQ(dir.read("config/nested/updater-state.json"),
              "{\n  \"lastCheckedAt\": \"2026-12-14T06:00:00Z\",\n  \"lastCheckedVersion\": \"1.4.0\",\n"
              "  \"skippedVersion\": \"1.4.0\"\n}");
    // Loading what was saved gives back an equal state.
    EXPECT_EQ(loadUpdateState(file), full);
}

// A file-size limit makes the write fail even for root, whom folder modes do not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would otherwise end the process;
        // ignored, the write instead fails with an error the save must report.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Only the soft limit is lowered; the hard limit is kept so the destructor can raise it
        // again.
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        // The limit is restored before the handler, so no write can exceed it while the signal is
        // still caught by default.
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(UpdateState, AFailedWriteLeavesTheOldFile) {
    test::TempDir dir;
    const fs::path file = dir / "updater-state.json";
    saveUpdateState({"1.0.0", "1.0.0", "2026-01-01T00:00:00Z"}, file);
    const std::string before = dir.read("updater-state.json");
    {
        // Eight bytes is shorter than any saved state, even one holding a single key, so the save
        // must fail partway.
        FileSizeLimit limit(8);
        EXPECT_THROW(saveUpdateState({"2.0.0", std::nullopt, std::nullopt}, file), fs::filesystem_error);
    }
    EXPECT_EQ(dir.read("updater-state.json"), before);
    // Only the original file is in the folder, so a failed save leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(UpdateState, UnreadableStateReadsAsEmpty) {
    test::TempDir dir;
    EXPECT_EQ(loadUpdateState(dir / "missing.json"), UpdateState{});
    // Invalid JSON, a non-object top level, a key with the wrong type and an empty file all read
    // as an empty state; one bad key discards the whole file.
    for (std::string_view bytes : {"not json", "[1]", "{\"skippedVersion\": 5}", ""}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(loadUpdateState(dir.write("state.json", bytes)), UpdateState{});
    }
    // Unknown keys are ignored while known ones still load.
    EXPECT_EQ(loadUpdateState(dir.write("state.json", R"({"skippedVersion":"2.0","other":1})")),
              (UpdateState{"2.0", std::nullopt, std::nullopt}));
}

} // namespace
} // namespace quillora
