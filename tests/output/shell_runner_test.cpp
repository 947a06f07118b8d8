#include "credentials/core/quillora_error.h"
#include "output/shell_runner.h"
#include "util/cancellation.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

Environment shellEnvironment() {
    return {{"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/bash"}, {"QUILLORA_SECRET", "x"}, {"HOME", "/tmp"}};
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "(no error)";
}

TEST(ShellRunner, ReportsBothOutputsAndTheExitCode) {
    std::stop_source stop;
    EXPECT_EQ(runShell("echo out; echo err >&2; echo \"${QUILLORA_SECRET-unset}\"", std::nullopt, shellEnvironment(),
                       stop.get_token()),
              "Shell command completed with exit code 0.\nstdout:\nout\nunset\nstderr:\nerr");
    EXPECT_EQ(
        messageOf([&] { runShell("  echo partial; exit 3  ", std::nullopt, shellEnvironment(), stop.get_token()); }),
        "run_shell failed with status 3.\nstdout:\npartial\nstderr:\n");
    test::TempDir dir;
    const auto script = dir.write("script.sh", "echo from file\n");
    EXPECT_EQ(runShell(std::nullopt, script.string(), shellEnvironment(), stop.get_token()),
              "Shell command completed with exit code 0.\nstdout:\nfrom file\nstderr:\n");
}

TEST(ShellRunner, RefusesWhatIsNotExactlyOneScript) {
    std::stop_source stop;
    const auto env = shellEnvironment();
    EXPECT_EQ(messageOf([&] { runShell("ls", std::string(), env, stop.get_token()); }),
              "run_shell requires exactly one of script or script_path");
    EXPECT_EQ(messageOf([&] { runShell("   ", std::nullopt, env, stop.get_token()); }),
              "run_shell requires script or script_path");
    EXPECT_EQ(messageOf([&] { runShell(std::nullopt, std::nullopt, env, stop.get_token()); }),
              "run_shell requires script or script_path");
    EXPECT_EQ(messageOf([&] { runShell(std::nullopt, " /no/such/file ", env, stop.get_token()); }),
              "run_shell script_path does not point to an existing file: /no/such/file");
}

TEST(ShellRunner, CapsLargeOutputAndNeverWaitsForABackgroundGrandchild) {
    std::stop_source stop;
    // 5 MB on stdout while a grandchild lingers with the pipes open.
    const auto report = runShell("(sleep 30 &) ; head -c 5000000 /dev/zero | tr '\\0' 'x'; echo done >&2", std::nullopt,
                                 shellEnvironment(), stop.get_token(), 1 << 20);
    EXPECT_NE(report.find("\n[output cut at 1048576 bytes]"), std::string::npos);
    EXPECT_NE(report.find("stderr:\ndone"), std::string::npos);
    EXPECT_LT(report.size(), (1u << 20) + 200);
}

TEST(ShellRunner, CancellingEndsTheWholeProcessGroup) {
    test::TempDir dir;
    const auto pidFile = dir / "grandchild.pid";
    std::stop_source stop;
    std::jthread canceller([&] {
        for (int i = 0; i < 500 && !std::filesystem::exists(pidFile); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_THROW(runShell("sleep 60 & echo $! > " + pidFile.string() + "; wait", std::nullopt, shellEnvironment(),
                          stop.get_token()),
                 CancellationError);
    std::ifstream in(pidFile);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Killed: gone, or a zombie waiting for whoever adopted it.
    const auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state))
            return true;
        return state == "Z";
    };
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ended();
        if (!gone)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);
}

} // namespace
} // namespace quillora
