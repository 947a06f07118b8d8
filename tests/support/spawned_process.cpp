/*
 * Starts helper programs for tests and watches them. `launch` forks and execs, with a pipe that
 * carries an exec error back to the parent. `startService` uses it for daemons whose standard
 * streams the caller supplies. SpawnedProcess puts the child in its own process group and merges
 * its standard output and error into one non-blocking pipe. A reader thread copies that pipe to a
 * file and keeps the last lines. `wait` and `stop` reap the child and record its status, and
 * `describe` builds a failure report from /proc and the kept lines.
 */
#include "support/spawned_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillora::test {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into the strings themselves, so `items` must stay unchanged while the result
// is used; the trailing null ends the list as execve expects.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (auto& item : items)
        result.push_back(item.data());
    result.push_back(nullptr);
    return result;
}

// fork and exec rather than posix_spawn, for the parent-death signal: set between the two, it reaches the child
// however the test program ends, a SIGKILL from a time-out included. Only async-signal-safe calls run in the child.
pid_t launch(const std::string& program, std::vector<std::string> argv, std::vector<std::string> environment, int input,
             int output, int errors, bool ownGroup) {
    argv.front() = program;
    auto args = pointers(argv);
    auto env = pointers(environment);
    // Close-on-exec: a successful execve closes the child's end, so the parent's read sees end of
    // file, while a failed one writes errno into it first.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Taken before fork: if the parent has already gone before prctl runs, the death signal would
    // never come, so the child gives up at once.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(failure[0]);
        // With its own group the whole tree can be signalled through the negative pid.
        if (ownGroup)
            ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // The child inherits the forking thread's signal mask and execve keeps it, so it is
        // emptied here.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Standard input falls back to /dev/null when no descriptor is given; output and error
        // stay this process's when not given.
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(input >= 0 ? input : devNull, STDIN_FILENO);
        if (output >= 0)
            ::dup2(output, STDOUT_FILENO);
        if (errors >= 0)
            ::dup2(errors, STDERR_FILENO);
        // If /dev/null landed on 0, 1 or 2, it is now one of the standard streams and stays open.
        if (devNull > STDERR_FILENO)
            ::close(devNull);
        ::execve(program.c_str(), args.data(), env.data());
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    if (pid < 0) {
        ::close(failure[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    }
    // Retried on EINTR; a whole int means execve failed, and the child is reaped before throwing,
    // while zero bytes means it succeeded.
    int error = 0;
    ssize_t n;
    do
        n = ::read(failure[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(failure[0]);
    if (n == sizeof error) {
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    return pid;
}

std::string readText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string seconds(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(duration).count());
    return text;
}

// "1234 dbus-launch --autolaunch …: S (sleeping), waiting in do_sys_poll, 0.12 s of CPU"
std::string describeProcess(pid_t pid, const std::string& stat) {
    // The command name in stat is in parentheses and may itself hold ')', so the fields start
    // after the last one; no ')' means stat could not be read, taken as the process having gone.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::to_string(pid) + " (gone)";
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    std::string state = field.empty() ? "?" : field[0];
    double cpu = 0;
    // Indexes 11 and 12 are utime and stime, fields 14 and 15 of stat, in clock ticks: 150 + 100
    // ticks at 100 per second make 2.50 s.
    if (field.size() > 12)
        cpu =
            (std::atof(field[11].c_str()) + std::atof(field[12].c_str())) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    auto command = readText("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : command)
        if (c == '\0')
            c = ' ';
    if (command.size() > 120)
        command = command.substr(0, 120) + "…";
    const auto wchan = readText("/proc/" + std::to_string(pid) + "/wchan");
    char cpuText[32];
    std::snprintf(cpuText, sizeof cpuText, "%.2f s", cpu);
    return std::to_string(pid) + " " + command + ": state " + state +
           (wchan.empty() || wchan == "0" ? std::string() : ", waiting in " + wchan) + ", " + cpuText + " of CPU";
}

} // namespace

// The child's output as it arrives: copied to the file byte for byte, and its last lines kept with their time.
struct SpawnedProcess::Output {
    // Only the last 30 lines are kept; older ones drop off the front.
    static constexpr std::size_t kLines = 30;
    std::mutex mutex;
    int pipe = -1;
    int file = -1;
    // An eventfd the destructor writes to, to end the reader thread's poll.
    int wake = -1;
    Clock::time_point started;
    std::string partial;
    std::deque<std::string> lines;

    ~Output() {
        for (const int fd : {pipe, file, wake})
            if (fd >= 0)
                ::close(fd);
    }
    void note(const std::string& line) {
        lines.push_back("[+" + seconds(Clock::now() - started) + "] " + line);
        if (lines.size() > kLines)
            lines.pop_front();
    }
    // Reads what is there without waiting; false at the end of the output. Called with the mutex held.
    bool drain() {
        // Once the pipe has ended it is closed and set to -1, so later calls return false at once
        // and the destructor does not close it twice.
        if (pipe < 0)
            return false;
        char buffer[4096];
        while (true) {
            const auto n = ::read(pipe, buffer, sizeof buffer);
            if (n > 0) {
                if (file >= 0) [[maybe_unused]]
                    const auto written = ::write(file, buffer, static_cast<std::size_t>(n));
                partial.append(buffer, static_cast<std::size_t>(n));
                // Complete lines go to `lines` and the tail stays in `partial`: "ab\ncd" notes
                // "ab" and leaves "cd".
                for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
                    note(partial.substr(0, end));
                    partial.erase(0, end + 1);
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return true;
            // End of file or another error: an unfinished last line is still noted.
            if (!partial.empty())
                note(partial);
            partial.clear();
            ::close(pipe);
            pipe = -1;
            return false;
        }
    }
};

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    // /usr/bin and /bin are always searched last, even when PATH leaves them out; empty entries
    // are skipped rather than meaning the working folder.
    folders += ":/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const auto folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed (scripts/setup-deps.sh installs it)");
}

pid_t startService(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int input,
                   int output, int errors, bool ownGroup) {
    if (argv.empty())
        throw std::runtime_error("no program to start");
    return launch(findProgram(argv[0]), argv, environment, input, output, errors, ownGroup);
}

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                               const std::filesystem::path& stdoutFile)
    : output_(std::make_shared<Output>()) {
    if (argv.empty())
        throw std::runtime_error("no program to start");
    program_ = findProgram(argv[0]);

    // This process's environment minus each variable an extra entry sets, then the extras: an
    // extra "LANG=C" replaces the inherited LANG.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        // The name keeps its '=' so that "PATH=" does not match an extra "PATHS=…".
        const auto name = item.substr(0, item.find('=') + 1);
        bool overridden = false;
        for (const auto& extra : extraEnvironment)
            if (extra.compare(0, name.size(), name) == 0)
                overridden = true;
        if (!overridden)
            environment.push_back(item);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    output_->pipe = fds[0];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (!stdoutFile.empty())
        output_->file = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    output_->wake = ::eventfd(0, EFD_CLOEXEC);
    started_ = output_->started = Clock::now();
    try {
        // Standard output and error share the write end, and the child leads its own group, which
        // stop and describe rely on.
        pid_ = launch(program_, argv, environment, -1, fds[1], fds[1], true);
    } catch (...) {
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // End of file comes only once the parent's write end is closed and every process holding it
    // has exited or closed it. The thread takes the mutex only to drain, so describe and noteEnd
    // can read the lines meanwhile.
    reader_ = std::jthread([output = output_] {
        while (true) {
            pollfd watched[2] = {{output->pipe, POLLIN, 0}, {output->wake, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 && errno != EINTR)
                return;
            // Any event on the eventfd ends the thread; drain returning false at the end of output
            // ends it too.
            if (watched[1].revents != 0)
                return;
            std::lock_guard lock(output->mutex);
            if (!output->drain())
                return;
        }
    });
}

// The order matters: the child is stopped first, then the reader is woken and joined by replacing
// the jthread, and only then does a last drain take what is left in the pipe.
SpawnedProcess::~SpawnedProcess() {
    stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(output_->wake, &one, sizeof one);
    reader_ = {};
    std::lock_guard lock(output_->mutex);
    output_->drain();
}

bool SpawnedProcess::running() {
    return wait(0) == -1 && pid_ > 0;
}

void SpawnedProcess::noteEnd(int status) {
    status_ = status;
    pid_ = -1;
    // Everything the child wrote is in the pipe once it has ended; the file is complete for the caller to read.
    std::lock_guard lock(output_->mutex);
    output_->drain();
    output_->note("(ended with status " + std::to_string(status) + ")");
}

int SpawnedProcess::wait(int timeoutMs) {
    if (pid_ <= 0)
        return status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const auto result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            // The exit code, or 128 plus the signal number as shells report it: SIGTERM gives 143.
            noteEnd(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            return status_;
        }
        // When waitpid fails, for instance because the child was reaped elsewhere, the status
        // already stored is kept.
        if (result < 0) {
            noteEnd(status_);
            return status_;
        }
        if (Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Sends SIGTERM to the whole group, then SIGKILL after graceMs if it has not ended, then waits up
// to 5 s more for it to be reaped.
int SpawnedProcess::stop(int graceMs) {
    if (pid_ <= 0)
        return status_;
    ::kill(-pid_, SIGTERM);
    if (wait(graceMs) == -1) {
        ::kill(-pid_, SIGKILL);
        wait(5000);
    }
    return status_;
}

std::string SpawnedProcess::describe() {
    // Kept before running(), which resets pid_ when it reaps the child; it is also the group id,
    // since the child made itself a group leader.
    const pid_t group = pid_;
    const bool alive = running();
    std::string text =
        std::filesystem::path(program_).filename().string() + " " +
        (alive ? "has run for " + seconds(Clock::now() - started_) : "ended with status " + std::to_string(status_));
    if (alive) {
        // Every process of its group, with where it waits: a client stuck on a helper it started shows here.
        text += "; its processes:";
        if (DIR* proc = ::opendir("/proc")) {
            while (const dirent* entry = ::readdir(proc)) {
                const pid_t pid = std::atoi(entry->d_name);
                if (pid <= 0 || ::getpgid(pid) != group)
                    continue;
                text += "\n  " + describeProcess(pid, readText("/proc/" + std::to_string(pid) + "/stat"));
            }
            ::closedir(proc);
        }
    }
    std::lock_guard lock(output_->mutex);
    output_->drain();
    text += "\n  its last output, by seconds since its start:";
    if (output_->lines.empty() && output_->partial.empty())
        text += " (none)";
    for (const auto& line : output_->lines)
        text += "\n  " + line;
    if (!output_->partial.empty())
        text += "\n  (unfinished line) " + output_->partial;
    return text;
}

} // namespace quillora::test
