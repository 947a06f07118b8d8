/*
 * Runs an executable as a child through posix_spawn, with its standard input, output and error
 * bound to pipes, and drives all three from one poll loop on the calling thread. A fourth pipe
 * lets a stop callback wake that loop, because poll cannot watch a stop_token. The Fd holders
 * close every descriptor when runChildProcess leaves, whether it returns or throws. On a stop, the
 * child gets SIGTERM and its output is drained for up to two seconds. If a pipe is still open
 * after that, it gets SIGKILL; it is then reaped and CancellationError is thrown.
 */
#include "util/child_process.h"

#include "util/cancellation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace quillora {

namespace {

// The error code is a parameter because posix_spawn returns its error instead of setting errno.
[[noreturn]] void throwErrno(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns one descriptor, with -1 meaning none; reset closes the held descriptor before taking the
// new one, and copying is deleted so that no descriptor is closed twice.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Close-on-exec, so no other child started meanwhile inherits an end and keeps the pipe open.
struct Pipe {
    Fd read;
    Fd write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Writes to a pipe whose reader may have gone away without killing the process with SIGPIPE.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet;
    sigset_t previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // SIGPIPE is blocked on this thread only, and only for the duration of the write, so a closed
    // reader shows up as EPIPE instead of a signal.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    ssize_t written = ::write(fd, data, size);
    // Saved because sigtimedwait may overwrite errno; it is restored so that the caller's EAGAIN
    // check sees the write's own error.
    int error = errno;
    if (written < 0 && error == EPIPE) {
        timespec zero{0, 0};
        // The SIGPIPE raised by the failed write stays pending while it is blocked; a zero-timeout
        // sigtimedwait consumes it, so it is not delivered once the old mask returns.
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// Follows the shell convention: an exit code comes back as is, and a signal gives 128 plus its
// number (SIGKILL gives 137); any other status gives -1.
int decodeWaitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Retries when a signal interrupts waitpid; any other waitpid failure gives -1.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return decodeWaitStatus(status);
}

} // namespace

ChildProcessResult runChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   std::string_view standardInput, std::stop_token stop) {
    // Checked before any pipe or child exists, so a call that is already stopped starts nothing.
    throwIfStopped(stop);
    Pipe in;
    Pipe out;
    Pipe err;
    // A stop callback writes to this pipe so that the blocking poll returns; only the parent's
    // write ends are made non-blocking, so neither a large input nor the callback can stall.
    Pipe wake;
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(wake.write.get(), F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child descriptors 0, 1 and 2 without close-on-exec, so the child keeps them
    // while every original pipe end still closes at exec.
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

    // argv points into these strings, so they must outlive the spawn; argv[0] is the executable
    // path and the list ends with nullptr, as exec requires.
    std::vector<std::string> argvStorage;
    argvStorage.push_back(executable.string());
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    // Destroyed before the error check, so the actions are freed on both paths.
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) throwErrno("posix_spawn", spawnError);
    // The parent closes the child's ends. While its own write ends stayed open, the output pipes
    // would never report end of file, and the loop would never end.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    const int wakeFd = wake.write.get();
    // Declared after the pipes, so it is destroyed first and never writes to a closed wake pipe.
    // It runs at once if a stop was already requested; otherwise it runs on the thread requesting
    // the stop.
    std::stop_callback onStop(stop, [wakeFd] {
        char byte = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd, &byte, 1);
    });

    ChildProcessResult result;
    std::size_t inputOffset = 0;
    // With empty input, the child sees end of file at once and the input end stays out of poll.
    if (standardInput.empty()) in.write.reset();
    bool outOpen = true;
    bool errOpen = true;
    bool stopped = false;
    std::array<char, 65536> buffer{};

    // One read per ready event; end of file, or an error other than EINTR or EAGAIN, marks that
    // stream closed.
    auto drain = [&](int fd, std::string& into, bool& open) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            open = false;
        }
    };

    // The loop ends when both outputs report end of file; input is written only while it runs, so
    // a child that exits early ends the writing too.
    while (outOpen || errOpen) {
        // The poll set is rebuilt each pass from what is still open; an index of -1 marks an entry
        // left out.
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outOpen) { outIndex = static_cast<int>(count); fds[count++] = {out.read.get(), POLLIN, 0}; }
        if (errOpen) { errIndex = static_cast<int>(count); fds[count++] = {err.read.get(), POLLIN, 0}; }
        if (in.write.get() >= 0) { inIndex = static_cast<int>(count); fds[count++] = {in.write.get(), POLLOUT, 0}; }
        fds[count++] = {wake.read.get(), POLLIN, 0};

        // The wait has no timeout; an interrupted poll simply polls again.
        if (::poll(fds.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked after every wake-up, whatever woke poll, so a stop takes precedence over pending
        // output.
        if (stop.stop_requested()) {
            stopped = true;
            break;
        }
        if (outIndex >= 0 && fds[outIndex].revents != 0) drain(out.read.get(), result.standardOutput, outOpen);
        if (errIndex >= 0 && fds[errIndex].revents != 0) drain(err.read.get(), result.standardError, errOpen);
        // Writes as much of the remaining input as the pipe takes. For example, if 100000 bytes
        // are pending and the pipe takes 65536, the offset becomes 65536 and the next write offers
        // 34464.
        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            ssize_t written = writeWithoutSigpipe(in.write.get(), standardInput.data() + inputOffset,
                                                  standardInput.size() - inputOffset);
            if (written > 0) inputOffset += static_cast<std::size_t>(written);
            // Once all input is written, closing the end gives the child end of file. A hard error
            // such as EPIPE also closes it, while reading output goes on.
            if ((written < 0 && errno != EAGAIN && errno != EINTR) || inputOffset == standardInput.size()) {
                in.write.reset();
            }
        }
    }

    // Output is still read after SIGTERM so that a child writing while it exits does not block on
    // a full pipe.
    if (stopped) {
        ::kill(pid, SIGTERM);
        // Give the child a moment to end on its own; its pipes close when it does.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (outOpen || errOpen) {
            // Recomputed on each pass, so reads and interrupted polls never stretch the two
            // seconds.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            std::array<pollfd, 2> fds{};
            nfds_t count = 0;
            int outIndex = -1, errIndex = -1;
            if (outOpen) { outIndex = static_cast<int>(count); fds[count++] = {out.read.get(), POLLIN, 0}; }
            if (errOpen) { errIndex = static_cast<int>(count); fds[count++] = {err.read.get(), POLLIN, 0}; }
            // A timeout or an interrupted poll goes back to the deadline check.
            if (::poll(fds.data(), count, static_cast<int>(left.count())) <= 0) continue;
            if (outIndex >= 0 && fds[outIndex].revents != 0) drain(out.read.get(), result.standardOutput, outOpen);
            if (errIndex >= 0 && fds[errIndex].revents != 0) drain(err.read.get(), result.standardError, errOpen);
        }
        // SIGKILL cannot be caught, so the reap that follows returns.
        if (outOpen || errOpen) ::kill(pid, SIGKILL);
        // Reaped before throwing so that no zombie is left; the collected output is discarded.
        reap(pid);
        throw CancellationError();
    }

    result.exitStatus = reap(pid);
    return result;
}

} // namespace quillora
