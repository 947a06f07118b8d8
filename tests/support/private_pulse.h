#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::test {

// A PulseAudio server of the test's own: `pulseaudio -n` with its runtime folder, home and socket in a
// temporary folder, so neither the user's configuration nor a running desktop server is ever touched. It
// loads the native protocol on that socket (anonymous access), a null sink as the default output and a
// pipe source as the default microphone; the pipe source makes its FIFO itself and the test feeds it
// speech made by espeak-ng and converted by sox. `start` throws std::runtime_error with the reason when
// the server cannot be started; the destructor stops it.
class PrivatePulse {
public:
    static constexpr const char* kSinkName = "quillora_test_sink";
    static constexpr const char* kSourceName = "quillora_test_mic";
    static constexpr const char* kSourceDescription = "Quillora Test Microphone";

    struct Options {
        uint32_t sourceRate = 48000; // the pipe source's native format, s16le
        int sourceChannels = 2;
        // The null sink rewinds at a stream's start, flush, cork and at the end of its underrun, and rewrites
        // audio its monitor has already passed on: the monitor keeps the old version and loses the rewritten
        // frames. Without rewinds the monitor records exactly what the sink played, in order.
        bool sinkRewinds = true;
    };

    PrivatePulse() = default;
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    void start() { start(Options{}); }
    void start(const Options& options);
    // Ends the server, as when it goes away under its clients.
    void stop();
    // Holds the server still (SIGSTOP) and lets it go on (SIGCONT): clients connect, but nothing answers them
    // meanwhile, as with a server still starting up.
    void pause();
    void resume();
    bool running() const { return pid_ > 0; }

    // The server address for libpulse ("unix:/…/native").
    const std::string& server() const { return server_; }
    uint32_t sourceRate() const { return options_.sourceRate; }
    int sourceChannels() const { return options_.sourceChannels; }

    // Runs pactl against this server; throws std::runtime_error with its output when it fails.
    std::string pactl(const std::vector<std::string>& arguments) const;
    // Loads another pipe source (its own FIFO in the temporary folder); returns the module index.
    uint32_t addPipeSource(const std::string& name, const std::string& description);
    void unloadModule(uint32_t index) const;
    // The module index of the default pipe source, for removing it under a recording.
    uint32_t sourceModule() const { return sourceModule_; }

    // Speech for `text` from espeak-ng, converted by sox to s16le at the given rate and channel count.
    std::vector<int16_t> speech(const std::string& text) const { return speech(text, sourceRate(), sourceChannels()); }
    std::vector<int16_t> speech(const std::string& text, uint32_t rate, int channels) const;
    // Writes interleaved samples of the source's format into a pipe source's FIFO (the default one when
    // `source` is empty). `realtime` paces the writes at the source's rate in 20 ms blocks; otherwise they
    // go in at once, which the pipe source passes on as fast as it reads them.
    void feed(const std::vector<int16_t>& samples, bool realtime = false, const std::string& source = {}) const;

    std::filesystem::path folder() const { return dir_.path(); }
    std::string log() const;

private:
    std::filesystem::path fifoFor(const std::string& source) const;

    TempDir dir_;
    Options options_;
    pid_t pid_ = -1;
    std::string server_;
    uint32_t sourceModule_ = 0;
};

} // namespace quillora::test
