#include "os/linux/pulse_loop.h"

#include <pulse/rtclock.h>

namespace quillora {
namespace {

void onContextState(pa_context*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); }

// Operations without a result callback (subscribe) finish silently; this wakes the waiter for every one.
void onOperationState(pa_operation*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); }

struct Deadline {
    PulseLoop* loop;
    bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    deadline->loop->signal();
}

} // namespace

PulseLoop::PulseLoop(const std::optional<std::string>& server, const char* clientName) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioSystemError(AudioSystemErrorKind::failed, "Cannot create the PulseAudio main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (!context_) {
        close();
        throw AudioSystemError(AudioSystemErrorKind::failed, "Cannot create a PulseAudio context");
    }
    pa_context_set_state_callback(context_, onContextState, this);
    // No autospawn: a missing server is reported, never started behind the user's back.
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const std::string reason = lastError();
        close();
        throw AudioSystemError(AudioSystemErrorKind::noServer, "No PulseAudio server: " + reason);
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        close();
        throw AudioSystemError(AudioSystemErrorKind::failed, "Cannot start the PulseAudio main loop");
    }
    try {
        Guard guard(*this);
        wait([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    } catch (const AudioSystemError& error) {
        close();
        throw AudioSystemError(AudioSystemErrorKind::noServer, std::string("No PulseAudio server: ") + error.what());
    }
}

PulseLoop::~PulseLoop() { close(); }

void PulseLoop::close() {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseLoop::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    Deadline deadline{this};
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC, onDeadline,
        &deadline);
    auto* api = pa_threaded_mainloop_get_api(loop_);
    struct FreeEvent {
        pa_mainloop_api* api;
        pa_time_event* event;
        ~FreeEvent() {
            if (event) api->time_free(event);
        }
    } freeEvent{api, event};
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            throw AudioSystemError(AudioSystemErrorKind::noServer, "PulseAudio connection lost: " + lastError());
        }
        if (deadline.passed) throw AudioSystemError(AudioSystemErrorKind::failed, "PulseAudio did not answer in time");
        pa_threaded_mainloop_wait(loop_);
    }
}

void PulseLoop::complete(pa_operation* operation, const char* what) {
    if (!operation) throw AudioSystemError(lastErrorKind(), std::string(what) + " failed: " + lastError());
    struct Release {
        pa_operation* operation;
        ~Release() {
            pa_operation_set_state_callback(operation, nullptr, nullptr);
            // Cancelled when we stop waiting early, so its callback never reaches the caller's finished frame.
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
    } release{operation};
    pa_operation_set_state_callback(operation, onOperationState, this);
    wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
}

std::string PulseLoop::lastError() const {
    if (!context_) return "no context";
    return pa_strerror(pa_context_errno(context_));
}

AudioSystemErrorKind PulseLoop::lastErrorKind() const {
    if (!context_) return AudioSystemErrorKind::noServer;
    switch (pa_context_errno(context_)) {
    case PA_ERR_NOENTITY:
        return AudioSystemErrorKind::noSuchDevice;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
        return AudioSystemErrorKind::noServer;
    default:
        return AudioSystemErrorKind::failed;
    }
}

} // namespace quillora
