#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

// A child process of the test: started without a shell, in its own process group, with this process's
// environment plus `extraEnvironment` ("NAME=value"). The destructor ends the group (TERM, then KILL) and reaps it.
// The child gets SIGTERM when the test program dies in any way (a crash, a time-out's SIGKILL, an exit that skips
// destructors), so no server or client outlives the program that started it.
class SpawnedProcess {
public:
    // Throws std::runtime_error when the program cannot be found or started. `stdoutFile`, when given, receives
    // the child's standard output and standard error byte for byte; otherwise they go to /dev/null. Either way the
    // last lines are kept with the time they were written, for describe().
    explicit SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
                            const std::filesystem::path& stdoutFile = {});
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Ends the group (TERM, then KILL after `graceMs`) and waits for the child; returns its exit status (128 +
    // signal when a signal ended it).
    int stop(int graceMs = 2000);
    // Waits for the child to end on its own, at most `timeoutMs`; returns its status or -1 when still running.
    int wait(int timeoutMs);

    // What a failure message needs to say why a client did not do its part: how long it has run, whether it is
    // still running and where each process of its group waits, and its last lines of output with the second
    // (since its start) at which each was written.
    std::string describe();

private:
    struct Output;
    void noteEnd(int status);

    pid_t pid_ = -1;
    int status_ = -1;
    std::string program_;
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<Output> output_;
    std::jthread reader_;
};

// The absolute path of an installed program, searched in PATH; throws when it is not installed.
std::string findProgram(const std::string& name);

// Starts a private service of a test (a sound server, a bus, a keyring) with exactly `environment`, nothing
// inherited, so it never reaches the user's own session. Standard input comes from `input` (-1: /dev/null);
// output and errors go to `output` and `errors` (-1: this process's). The caller reaps the returned child; it
// gets SIGTERM when the test program dies. `ownGroup` puts it in a process group of its own, which the caller then
// ends as a whole. Throws std::runtime_error when the program cannot be found or started.
pid_t startService(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int input = -1,
                   int output = -1, int errors = -1, bool ownGroup = false);

} // namespace quillora::test
