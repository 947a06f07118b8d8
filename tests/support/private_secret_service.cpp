/*
 * Brings up a private session bus and keyring daemon under the temporary folder, and tears them
 * down again. `start` launches dbus-daemon first and reads the address it prints through a pipe.
 * It then launches gnome-keyring-daemon with that address in its environment and writes the test
 * password to its standard input. Finally it polls the caller's `ready` until that holds or the
 * keyring daemon exits. The two pids are shared by `start`, `stopKeyring` and the destructor,
 * which stops the keyring before the bus.
 */
#include "support/private_secret_service.h"

#include "support/spawned_process.h"

#include "util/cancellation.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillora::test {
namespace {

constexpr const char* kTestPassword = "quillora-test-keyring";

// Sends SIGTERM, then blocks until the process has ended and reaps it; setting the pid to -1 makes
// a second call do nothing, so the destructor can follow stopKeyring.
void stopProcess(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// Reaps the child when it has ended, so after a true answer the caller must forget the pid instead
// of waiting on it again.
bool hasExited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Reads one byte at a time up to the newline; returns what it has when the pipe ends, and an empty
// string if the writer closed it without writing.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (true) {
        const auto n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

} // namespace

PrivateSecretService::~PrivateSecretService() {
    stopProcess(keyringPid_);
    stopProcess(busPid_);
}

void PrivateSecretService::start(const std::function<bool()>& ready) {
    const auto root = dir_.path();
    for (const char* sub : {"data", "runtime", "config", "home", "cache"}) {
        std::filesystem::create_directories(root / sub);
        // The XDG base directory specification wants the runtime folder private to its owner
        // (0700); the other folders get the same mode.
        std::filesystem::permissions(root / sub, std::filesystem::perms::owner_all);
    }
    // No <servicedir>: nothing on this bus is started on demand, so only our keyring daemon answers.
    const auto busConfig = root / "session.conf";
    std::ofstream(busConfig) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir="
                             << (root / "runtime").string()
                             << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                "<allow own=\"*\"/></policy></busconfig>\n";

    // A fixed environment rather than this process's, so nothing of the user's session reaches the
    // daemons.
    std::vector<std::string> environment{
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
    };

    int addressPipe[2];
    // The pipe's ends are close-on-exec so other children don't inherit them; dup2 in the child
    // clears that flag on the copy it makes the daemon's standard output.
    if (::pipe2(addressPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    busPid_ = startService(
        {"dbus-daemon", "--config-file=" + busConfig.string(), "--nofork", "--print-address=1", "--nopidfile"},
        environment, -1, addressPipe[1]);
    ::close(addressPipe[1]);
    // This works only because the parent's write end is already closed: if dbus-daemon dies before
    // printing, the read ends with an empty line instead of blocking.
    busAddress_ = readLine(addressPipe[0]);
    ::close(addressPipe[0]);
    if (busAddress_.empty()) throw std::runtime_error("dbus-daemon did not report a bus address");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);

    int passwordPipe[2];
    if (::pipe2(passwordPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // If the log cannot be opened this is -1, and the daemon keeps this process's standard output
    // and error.
    const int log = ::open((root / "keyring.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // --unlock reads the password from standard input and creates the login keyring with it.
    keyringPid_ = startService({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                               environment, passwordPipe[0], log, log);
    ::close(passwordPipe[0]);
    ::close(log);
    const std::string password = kTestPassword;
    // Closing the write end afterwards ends the daemon's standard input, so it knows it has the
    // whole password.
    if (::write(passwordPipe[1], password.data(), password.size()) < 0) {
        ::close(passwordPipe[1]);
        throw std::runtime_error("cannot hand the password to gnome-keyring-daemon");
    }
    ::close(passwordPipe[1]);

    std::stop_source neverStopped;
    // 200 tries 50 ms apart give the ten seconds named in the message below.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (hasExited(keyringPid_)) {
            // hasExited has already reaped it, so the pid is dropped before the destructor could
            // wait on it.
            keyringPid_ = -1;
            throw std::runtime_error("gnome-keyring-daemon exited during start-up: " + keyringLog());
        }
        if (ready()) return;
        sleepFor(std::chrono::milliseconds(50), neverStopped.get_token());
    }
    throw std::runtime_error("the private Secret Service did not answer within 10 seconds: " + keyringLog());
}

void PrivateSecretService::stopKeyring() { stopProcess(keyringPid_); }

std::string PrivateSecretService::keyringLog() const {
    std::ifstream in(dir_.path() / "keyring.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace quillora::test
