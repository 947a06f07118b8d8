#include "credentials/core/quillora_error.h"
#include "os/linux/process_inspection.h"
#include "output/shell_runner.h"
#include "util/cancellation.h"

#include "support/eventually.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const std::stop_token stop; // never stopped
    EXPECT_EQ(
        runShell("echo out; echo err >&2; echo \"${QUILLORA_SECRET-unset}\"", std::nullopt, shellEnvironment(), stop),
        "Shell command completed with exit code 0.\nstdout:\nout\nunset\nstderr:\nerr");
    EXPECT_EQ(messageOf([&] { runShell("  echo partial; exit 3  ", std::nullopt, shellEnvironment(), stop); }),
              "run_shell failed with status 3.\nstdout:\npartial\nstderr:\n");
    test::TempDir dir;
    const auto script = dir.write("script.sh", "echo from file\n");
    EXPECT_EQ(runShell(std::nullopt, script.string(), shellEnvironment(), stop),
              "Shell command completed with exit code 0.\nstdout:\nfrom file\nstderr:\n");
}

TEST(ShellRunner, TheScriptInheritsNoKeyTheResolverReads) {
    const std::stop_token stop; // never stopped
    auto environment = shellEnvironment();
    for (const char* name : {"OPENAI_API_KEY", "GROQ_API_KEY", "MODEL_API_KEY", "CUSTOM_LAB_API_KEY",
                             "QUILLORA_TRANSCRIPTION_API_KEY", "openrouter_api_key"})
        environment[name] = "sk-leak";
    environment["EDITOR"] = "vi";
    const auto report = runShell("env", std::nullopt, environment, stop);
    EXPECT_EQ(report.find("sk-leak"), std::string::npos) << report;
    EXPECT_NE(report.find("EDITOR=vi"), std::string::npos) << report;
}

// A script a model runs is a child of ours: once we are not dumpable, /proc/$PPID/environ (and our memory) is
// closed to it. Run in a forked child as an ordinary user, since root reads every process's files.
// A profile that exports a key again must not get it back into the script: the shell is no login shell.
TEST(ShellRunner, NoProfilePutsBackWhatWasRemoved) {
    test::TempDir home;
    const std::string exports = "export QUILLORA_TRANSCRIPTION_API_KEY=sk-profile\nexport OPENAI_API_KEY=sk-profile\n";
    for (const char* file : {".profile", ".bash_profile", ".bash_login", ".bashrc"})
        home.write(file, exports);
    auto environment = shellEnvironment();
    environment["HOME"] = home.path().string();
    std::stop_source stop;
    const auto report = runShell("echo \"${QUILLORA_TRANSCRIPTION_API_KEY-unset} ${OPENAI_API_KEY-unset}\"",
                                 std::nullopt, environment, stop.get_token());
    EXPECT_EQ(report, "Shell command completed with exit code 0.\nstdout:\nunset unset\nstderr:\n");
}

// Whether a process has ended: gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto state = line.find(") ");
    return state != std::string::npos && (line[state + 2] == 'Z' || line[state + 2] == 'X');
}

std::vector<pid_t> pidsIn(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// What a script leaves running (a background job, a child in a session of its own, a daemon that forked twice
// out of a new session) ends with the run, whether the script finished or the run was stopped.
TEST(ShellRunner, EverythingTheScriptStartedEndsWithTheRun) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "finished");
        test::TempDir dir;
        const auto pids = dir / "pids";
        const std::string starts = "sleep 60 >/dev/null 2>&1 & echo $! >> " + pids.string() +
                                   "; setsid sleep 60 >/dev/null 2>&1 & echo $! >> " + pids.string() +
                                   "; setsid sh -c 'sleep 60 & echo $! >> " + pids.string() +
                                   "' >/dev/null 2>&1 </dev/null & ";
        std::stop_source stop;
        std::jthread canceller;
        if (stopped) {
            canceller = std::jthread([&] {
                test::eventually([&] { return pidsIn(pids).size() == 3; }, 10s);
                stop.request_stop();
            });
            EXPECT_THROW(runShell(starts + "wait", std::nullopt, shellEnvironment(), stop.get_token()),
                         CancellationError);
        } else {
            // The script waits until all three have written their number, then ends with them still running.
            runShell(starts + "while [ \"$(wc -l < " + pids.string() + ")\" -lt 3 ]; do sleep 0.01; done", std::nullopt,
                     shellEnvironment(), stop.get_token());
        }
        const auto started = pidsIn(pids);
        ASSERT_EQ(started.size(), 3u);
        for (pid_t pid : started) {
            SCOPED_TRACE(pid);
            EXPECT_TRUE(test::eventually([&] { return ended(pid); }, 5s));
        }
    }
}

TEST(ShellRunner, AScriptCannotReadItsParentsEnvironmentOnceInspectionIsDenied) {
    const auto parentEnvironmentReadable = [](bool deny) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            if (::getuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(2);
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); // a change of user clears it; start from an ordinary process
            if (deny)
                linux::denyProcessInspection();
            std::stop_source never;
            std::string output;
            try {
                output = runShell("head -c 1 /proc/$PPID/environ >/dev/null && echo readable", std::nullopt,
                                  {{"PATH", "/usr/bin:/bin"}, {"SHELL", "/bin/sh"}}, never.get_token());
            } catch (const QuilloraError& error) {
                output = error.message();
            }
            const char verdict = output.find("stdout:\nreadable") != std::string::npos ? 'y' : 'n';
            (void)!::write(report[1], &verdict, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        char verdict = '?';
        (void)!::read(report[0], &verdict, 1);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return verdict;
    };
    EXPECT_EQ(parentEnvironmentReadable(false), 'y');
    EXPECT_EQ(parentEnvironmentReadable(true), 'n');
}

TEST(ShellRunner, RefusesWhatIsNotExactlyOneScript) {
    const std::stop_token stop; // never stopped
    const auto env = shellEnvironment();
    EXPECT_EQ(messageOf([&] { runShell("ls", std::string(), env, stop); }),
              "run_shell requires exactly one of script or script_path");
    EXPECT_EQ(messageOf([&] { runShell("   ", std::nullopt, env, stop); }), "run_shell requires script or script_path");
    EXPECT_EQ(messageOf([&] { runShell(std::nullopt, std::nullopt, env, stop); }),
              "run_shell requires script or script_path");
    EXPECT_EQ(messageOf([&] { runShell(std::nullopt, " /no/such/file ", env, stop); }),
              "run_shell script_path does not point to an existing file: /no/such/file");
}

TEST(ShellRunner, CapsLargeOutputAndNeverWaitsForABackgroundGrandchild) {
    const std::stop_token stop; // never stopped
    // 5 MB on stdout while a grandchild lingers with the pipes open.
    const auto report = runShell("(sleep 30 &) ; head -c 5000000 /dev/zero | tr '\\0' 'x'; echo done >&2", std::nullopt,
                                 shellEnvironment(), stop, 1 << 20);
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
