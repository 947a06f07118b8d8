/*
 * Runs a private PulseAudio server in a temp directory with its own runtime, config and state
 * paths, a null sink, and a pipe source fed through a FIFO, and drives it with pactl over its unix
 * socket. start spawns the server, polls until pactl info answers, notes the pipe source's module
 * index and sets both defaults; stop terminates and reaps it, and the destructor calls stop.
 * speech renders text to 16-bit little-endian samples with espeak-ng and sox, and feed writes such
 * samples into a source's FIFO, optionally paced in 20 ms blocks. The rate and channels in Options
 * serve both the sources and the pacing.
 */
#include "support/private_pulse.h"

#include "support/spawned_process.h"

#include "util/cancellation.h"
#include "util/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quillora::test {
namespace {

// Runs a tool located by findProgram with no input and a stop token that is never triggered.
ChildProcessResult run(const std::string& tool, const std::vector<std::string>& arguments) {
    std::stop_source never;
    return runChildProcess(findProgram(tool), arguments, {}, never.get_token());
}

std::string pipeSourceArguments(const std::string& name, const std::string& description,
                                const std::filesystem::path& fifo, uint32_t rate, int channels) {
    return "source_name=" + name + " file=" + fifo.string() + " format=s16le rate=" + std::to_string(rate) +
           " channels=" + std::to_string(channels) + " source_properties='device.description=\"" + description + "\"'";
}

} // namespace

PrivatePulse::~PrivatePulse() { stop(); }

void PrivatePulse::start(const Options& options) {
    options_ = options;
    const auto root = dir_.path();
    // Each directory is created and made owner-only before the server is pointed at it.
    for (const char* sub : {"runtime", "home", "config", "state"}) {
        std::filesystem::create_directories(root / sub);
        std::filesystem::permissions(root / sub, std::filesystem::perms::owner_all);
    }
    const auto socket = root / "native";
    // This address is passed as --server to every pactl call.
    server_ = "unix:" + socket.string();
    const std::vector<std::string> environment{
        "HOME=" + (root / "home").string(),
        "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_STATE_HOME=" + (root / "state").string(),
        "PULSE_RUNTIME_PATH=" + (root / "runtime").string(),
        "PULSE_STATE_PATH=" + (root / "state").string(),
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    // -n: no default script, so only the modules below exist; no idle exit, so the server lives as long as
    // the test wants it.
    const std::vector<std::string> argv{
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--system=no",
        "--log-target=stderr",
        "-L",
        std::string("module-null-sink sink_name=") + kSinkName +
            " sink_properties='device.description=\"Quillora Test Output\"'" +
            (options.sinkRewinds ? "" : " norewinds=1"),
        "-L",
        "module-pipe-source " + pipeSourceArguments(kSourceName, kSourceDescription, fifoFor(kSourceName),
                                                    options.sourceRate, options.sourceChannels),
        // Last, so that a client that can connect finds every device in place.
        "-L",
        "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
    };
    // The log file is handed to the server for its output, and log() reads it back for start-up
    // errors.
    const int logFd = ::open((root / "pulseaudio.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) throw std::runtime_error("cannot create the PulseAudio log file");
    pid_ = startService(argv, environment, -1, logFd, logFd);
    ::close(logFd);

    std::stop_source never;
    // Makes 200 attempts 50 ms apart, about 10 seconds, which matches the error message below.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int status = 0;
        // WNOHANG lets a server that has died be reaped and reported with its log instead of being
        // waited on.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio exited during start-up: " + log());
        }
        // The socket file can exist before the server accepts connections, so pactl info confirms
        // that it answers.
        if (std::filesystem::exists(socket) &&
            run("pactl", {"--server=" + server_, "info"}).exitStatus == 0) {
            const auto modules = pactl({"list", "short", "modules"});
            std::istringstream lines(modules);
            for (std::string line; std::getline(lines, line);) {
                // Each line of the short module list starts with the module index, which stoul
                // reads up to the first non-digit; the last matching line wins.
                if (line.find("module-pipe-source") != std::string::npos) sourceModule_ = std::stoul(line);
            }
            pactl({"set-default-source", kSourceName});
            pactl({"set-default-sink", kSinkName});
            return;
        }
        sleepFor(std::chrono::milliseconds(50), never.get_token());
    }
    // The server is stopped before throwing, so a failed start leaves no process behind.
    stop();
    throw std::runtime_error("the private PulseAudio did not answer within 10 seconds: " + log());
}

// SIGSTOP freezes the server until resume sends SIGCONT; both do nothing when no server is
// running.
void PrivatePulse::pause() {
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void PrivatePulse::resume() {
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

void PrivatePulse::stop() {
    if (pid_ <= 0) return;
    // Pulse lingers for seconds on SIGTERM while pipe sources shut down; a test server may simply be killed
    // when it does not leave at once. A paused one is let go on, so it can.
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    int status = 0;
    std::stop_source never;
    // Checks up to 20 times, 10 ms apart, about 200 ms, before falling back to SIGKILL.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        sleepFor(std::chrono::milliseconds(10), never.get_token());
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    // Clearing pid_ makes a later stop, such as the destructor's, a no-op.
    pid_ = -1;
}

// Every call targets this server, and a non-zero exit throws with the arguments and both output
// streams.
std::string PrivatePulse::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--server=" + server_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto result = run("pactl", all);
    if (result.exitStatus != 0) {
        std::string command;
        for (const auto& argument : arguments) command += " " + argument;
        throw std::runtime_error("pactl" + command + " failed: " + result.standardError + result.standardOutput);
    }
    return result.standardOutput;
}

// The new source is loaded with the same rate and channels as the default source. pactl prints the
// new module's index, which is returned for unloadModule.
uint32_t PrivatePulse::addPipeSource(const std::string& name, const std::string& description) {
    const auto output = pactl({"load-module", "module-pipe-source",
                               pipeSourceArguments(name, description, fifoFor(name), options_.sourceRate,
                                                   options_.sourceChannels)});
    return static_cast<uint32_t>(std::stoul(output));
}

void PrivatePulse::unloadModule(uint32_t index) const { pactl({"unload-module", std::to_string(index)}); }

std::vector<int16_t> PrivatePulse::speech(const std::string& text, uint32_t rate, int channels) const {
    const auto wav = dir_.path() / "speech.wav";
    const auto raw = dir_.path() / "speech.raw";
    auto spoken = run("espeak-ng", {"-w", wav.string(), "--", text});
    if (spoken.exitStatus != 0) throw std::runtime_error("espeak-ng failed: " + spoken.standardError);
    // sox turns espeak-ng's WAV into headerless raw signed 16-bit little-endian audio at the
    // requested rate and channel count.
    auto converted = run("sox", {wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-r",
                                 std::to_string(rate), "-c", std::to_string(channels), raw.string()});
    if (converted.exitStatus != 0) throw std::runtime_error("sox failed: " + converted.standardError);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two bytes make one sample, so an odd trailing byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Each sample is rebuilt from a low byte and a high byte; for example, bytes 0x34 0x12
        // give 0x1234.
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8));
    }
    return samples;
}

void PrivatePulse::feed(const std::vector<int16_t>& samples, bool realtime, const std::string& source) const {
    // An empty source name means the default pipe source.
    const auto fifo = fifoFor(source.empty() ? kSourceName : source);
    // Non-blocking with a deadline: the pipe source reads only while the source is running, so a test that
    // feeds without a recording fails instead of hanging.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    // Opening a FIFO for writing with O_NONBLOCK fails when no reader has it open, and that
    // failure is reported here.
    if (fd < 0) throw std::runtime_error("cannot open " + fifo.string() + ": " + std::strerror(errno));
    std::string bytes(samples.size() * 2, '\0');
    for (size_t i = 0; i < samples.size(); ++i) {
        // The cast to uint16_t keeps the two's-complement bits; for example, -2 becomes 0xFFFE and
        // is written as 0xFE then 0xFF.
        const auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(value & 0xff);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    // A realtime block holds 20 ms of audio: at 16000 Hz mono that is 16000/50 = 320 frames times
    // 2 bytes, 640 bytes. Otherwise everything goes in one write.
    const size_t block = realtime ? options_.sourceRate / 50 * options_.sourceChannels * 2 : bytes.size();
    std::stop_source never;
    auto next = std::chrono::steady_clock::now();
    for (size_t offset = 0; offset < bytes.size();) {
        const size_t length = std::min(block, bytes.size() - offset);
        const auto written = ::write(fd, bytes.data() + offset, length);
        // When the pipe is full, the write waits up to 5 s for room; only a timeout or a poll
        // error throws.
        if (written < 0 && errno == EAGAIN) {
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, 5000) <= 0) {
                ::close(fd);
                throw std::runtime_error("nothing reads " + fifo.string() + ": is a recording running?");
            }
            continue;
        }
        if (written < 0) {
            // A write interrupted by a signal is simply retried.
            if (errno == EINTR) continue;
            ::close(fd);
            throw std::runtime_error("cannot write to " + fifo.string() + ": " + std::strerror(errno));
        }
        // A partial write advances only by the bytes actually written.
        offset += static_cast<size_t>(written);
        if (realtime) {
            // The deadline advances by a fixed 20 ms from the start, so the time spent writing
            // does not make the pacing drift.
            next += std::chrono::milliseconds(20);
            sleepFor(next - std::chrono::steady_clock::now(), never.get_token());
        }
    }
    ::close(fd);
}

// Returns the whole server log as it is now.
std::string PrivatePulse::log() const {
    std::ifstream in(dir_.path() / "pulseaudio.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each source's FIFO is named after the source inside the temp dir; for example, mic becomes
// <dir>/mic.fifo, as pipeSourceArguments expects.
std::filesystem::path PrivatePulse::fifoFor(const std::string& source) const { return dir_.path() / (source + ".fifo"); }

} // namespace quillora::test
