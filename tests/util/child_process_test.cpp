/*
 * Runs real programs through runChildProcess, which takes an executable, an argument list, text
 * for standard input and a stop token, and returns the exit status with both output streams as
 * strings. The cases cover arguments passed without a shell, output larger than a pipe buffer on
 * both streams, a child that ignores its input, stopping, a missing executable and a child ended
 * by a signal.
 */
#include "util/child_process.h"

#include "support/temp_dir.h"
#include "util/cancellation.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>

namespace quillora {
namespace {

TEST(ChildProcess, PassesInputAndArgumentsWithoutAShell) {
    // With sh -c, the word sh becomes $0 and the last argument $1; the script copies stdin to
    // stdout and prints $1 to standard error.
    auto result = runChildProcess("/bin/sh", {"-c", "cat; printf '%s|' \"$1\" >&2", "sh", "$HOME; rm -rf /"},
                                  "from stdin", {});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "from stdin");
    // The argument arrives as one literal word: nothing expanded, nothing run.
    EXPECT_EQ(result.standardError, "$HOME; rm -rf /|");
}

TEST(ChildProcess, ReadsLargeOutputOnBothStreamsWhileTheChildRuns) {
    // Far beyond a pipe's buffer on both streams: reading only after exit would deadlock here.
    auto result = runChildProcess(
        "/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2; exit 3"},
        std::string(1'000'000, 'i'), {});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardOutput, std::string(3'000'000, 'o'));
    EXPECT_EQ(result.standardError, std::string(2'000'000, 'e'));
}

TEST(ChildProcess, AChildThatIgnoresItsInputDoesNotKillTheCaller) {
    // The child exits without reading 5 MB of input; the call must still return normally with
    // status 0.
    auto result = runChildProcess("/bin/true", {}, std::string(5'000'000, 'x'), {});
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, StopTerminatesTheChildAndThrowsCancellation) {
    test::TempDir folder;
    const auto marker = folder / "started";
    std::stop_source stop;
    // Runs on another thread because the call blocks until the child ends or is stopped.
    auto run = std::async(std::launch::async, [&] {
        return runChildProcess("/bin/sh", {"-c", "touch \"$1\"; exec sleep 60", "sh", marker.string()}, "",
                               stop.get_token());
    });
    // Polls for up to 2000 × 5 ms = 10 s so the stop comes only once the shell is running; an
    // empty stop token never cuts the sleep short.
    for (int i = 0; i < 2000 && !std::filesystem::exists(marker); ++i) {
        sleepFor(std::chrono::milliseconds(5), std::stop_token());
    }
    ASSERT_TRUE(std::filesystem::exists(marker));
    stop.request_stop();
    EXPECT_THROW(run.get(), CancellationError);
}

TEST(ChildProcess, MissingExecutableFailsToStart) {
    EXPECT_THROW(runChildProcess("/nonexistent/tool", {}, "", {}), std::system_error);
}

TEST(ChildProcess, SignalEndingTheChildIsReportedAbove128) {
    auto result = runChildProcess("/bin/sh", {"-c", "kill -9 $$"}, "", {});
    // The shell kills itself with signal 9, reported as 128 + 9 = 137.
    EXPECT_EQ(result.exitStatus, 128 + 9);
}

} // namespace
} // namespace quillora
