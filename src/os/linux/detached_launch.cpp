/*
 * Starts a program fully detached from this process and can report its exit status if it ends
 * within a watch period. The parent forks an intermediate, which starts a new session and forks
 * the grandchild that runs the program. The grandchild sends an exec or chdir errno back over one
 * close-on-exec pipe, and a successful exec sends nothing and just closes it. The intermediate
 * waits on the grandchild, writes its status to a second pipe if it ends in time, and exits so
 * init adopts the program. The parent reads both pipes and reaps the intermediate.
 */
#include "os/linux/detached_launch.h"

#include "credentials/core/credential_variables.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

namespace quillora::linux {

namespace {

// Owns both ends of a close-on-exec pipe, so an exec'd program never inherits them.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeOne(fds_[0]); }
    void closeWrite() { closeOne(fds_[1]); }

private:
    // Resetting to -1 makes each close idempotent, so the destructor skips ends already closed by
    // closeRead or closeWrite.
    static void closeOne(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

// Reads up to `size` bytes until end of file; the count read.
std::size_t readFully(int fd, void* buffer, std::size_t size) {
    // Stops early on end of file or a non-EINTR error, so a result below `size` means the writer
    // closed before sending a whole value.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Waits until `reportFd` has the intermediate's report (or its end), or until `stop` is requested. On a stop the
// intermediate is ended, so its report pipe closes at once; the program runs on, adopted by init.
void awaitReportOrStop(int reportFd, std::stop_token stop, pid_t intermediate) {
    Pipe wake;
    std::stop_callback onStop(stop, [&wake] {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake.write(), &byte, 1); // one byte into an empty pipe
    });
    // The second entry wakes poll when a stop is requested, because the callback writes a byte to
    // `wake`.
    pollfd fds[2] = {{reportFd, POLLIN, 0}, {wake.read(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return; // the blocking read that follows still ends with the intermediate
        }
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0) {
            ::kill(intermediate, SIGKILL);
            return;
        }
    }
}

// Only async-signal-safe calls below: the parent may have other threads.
void writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

long long monotonicMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// An exit code is passed through, a signal becomes 128 plus its number (SIGKILL 9 gives 137), and
// any other status gives -1.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Runs after fork in the grandchild and only makes async-signal-safe calls. It clears the
// inherited signal mask and points standard input at /dev/null. Descriptors from 3 up are marked
// close-on-exec rather than closed, so `errorFd` can still carry a chdir or exec errno and closes
// only on a successful exec.
[[noreturn]] void runGrandchild(const char* program, char* const* argv, char* const* envp, const char* directory,
                                int errorFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        if (devNull != STDIN_FILENO)
            ::close(devNull);
    }
    // Our descriptors (the X connection, sockets, the log) are no business of a launched program.
    ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    int error = 0;
    if (directory && ::chdir(directory) != 0)
        error = errno;
    if (error == 0) {
        ::execve(program, argv, envp);
        error = errno;
    }
    writeAll(errorFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

DetachedLaunchOutcome launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const Environment& environment,
                                     const std::optional<std::filesystem::path>& workingDirectory,
                                     std::optional<std::chrono::milliseconds> exitWatch, std::stop_token stop) {
    // Everything the children need is built before fork.
    const std::string programText = program.string();
    // argv[0] is the program path. Program /bin/x with arguments {"-a"} gives {"/bin/x", "-a",
    // nullptr}.
    std::vector<std::string> argvStore;
    argvStore.push_back(programText);
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // Each remaining variable becomes a "name=value" entry, and the list is null-terminated as
    // execve needs.
    for (const auto& [name, value] : withoutCredentialVariables(environment))
        envStore.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : envStore)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // `directory` is kept alive because `directoryText` points into it. With no working directory
    // the pointer is null and chdir is skipped.
    const std::string directory = workingDirectory ? workingDirectory->string() : std::string();
    const char* directoryText = workingDirectory ? directory.c_str() : nullptr;
    const long long watchMillis = exitWatch ? exitWatch->count() : 0;
    // With no watch, the intermediate blocks in waitpid until the program ends. Otherwise it polls
    // with WNOHANG every 10 ms until the deadline, so a 500 ms watch gives about 50 polls.
    const bool watchToTheEnd = !exitWatch;

    Pipe execErrors;
    Pipe statusReport;
    const pid_t intermediate = ::fork();
    if (intermediate < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (intermediate == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0)
            runGrandchild(programText.c_str(), argv.data(), envp.data(), directoryText, execErrors.write());
        if (child < 0) {
            const int error = errno;
            writeAll(execErrors.write(), &error, sizeof error);
            ::_exit(127);
        }
        ::close(execErrors.write());
        const long long deadline = monotonicMillis() + watchMillis;
        for (;;) {
            int waitStatus = 0;
            const pid_t done = ::waitpid(child, &waitStatus, watchToTheEnd ? 0 : WNOHANG);
            if (done < 0 && errno == EINTR)
                continue;
            if (done == child) {
                const int status = statusOf(waitStatus);
                writeAll(statusReport.write(), &status, sizeof status);
                ::_exit(0);
            }
            // A result of 0 with WNOHANG means the program still runs.
            if (done < 0 || monotonicMillis() >= deadline)
                ::_exit(0); // still running: init adopts it when we leave
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }

    execErrors.closeWrite();
    statusReport.closeWrite();
    int execError = 0;
    // This read blocks until the grandchild has exec'd or reported. A full int means the start
    // failed, and a read of zero bytes means exec succeeded.
    const bool failed = readFully(execErrors.read(), &execError, sizeof execError) == sizeof execError;
    if (!failed && stop.stop_possible())
        awaitReportOrStop(statusReport.read(), stop, intermediate);
    int status = 0;
    // `ended` is true only when the intermediate saw the program end within the watch and wrote
    // its status.
    const bool ended = readFully(statusReport.read(), &status, sizeof status) == sizeof status;
    int intermediateStatus = 0;
    // Reaps the intermediate so it leaves no zombie, also before the failure throws.
    while (::waitpid(intermediate, &intermediateStatus, 0) < 0 && errno == EINTR) {
    }
    if (failed)
        throw std::system_error(execError, std::generic_category(), "Cannot start " + programText);
    DetachedLaunchOutcome outcome;
    if (ended)
        outcome.exitStatus = status;
    return outcome;
}

} // namespace quillora::linux
