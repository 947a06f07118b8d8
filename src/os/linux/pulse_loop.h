#pragma once

#include "os/audio_system_error.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillora {

// One connection to the Pulse server: a threaded main loop and a context on it, connected in the
// constructor (throws AudioSystemError noServer) and torn down in the destructor, also after the server has
// gone away. Callers lock the loop (Guard) around every call on the context and its streams.
class PulseLoop {
public:
    PulseLoop(const std::optional<std::string>& server, const char* clientName);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    class Guard {
    public:
        explicit Guard(PulseLoop& loop) : loop_(loop.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Guard() { pa_threaded_mainloop_unlock(loop_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // With the loop locked: waits until `done` answers true. Throws noServer when the connection breaks
    // and failed when `timeout` passes, so a server that stops answering never hangs the caller.
    void wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // With the loop locked: waits for an operation to finish and releases it. A null operation (the call was
    // refused at once) throws with the context's error.
    void complete(pa_operation* operation, const char* what);
    // The context's last error as text.
    std::string lastError() const;
    AudioSystemErrorKind lastErrorKind() const;

private:
    void close();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

} // namespace quillora
