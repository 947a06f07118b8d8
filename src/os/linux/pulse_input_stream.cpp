/*
 * Records from a Pulse source as 32-bit float blocks and hands them to the caller's callbacks on a
 * reader thread of its own. The libpulse callbacks run on the loop's thread; they copy samples or
 * events into a queue under queueMutex_ and wake the reader. The reader takes one item at a time
 * and calls onBlock or onEvent outside the lock. An empty id follows the server's default source:
 * the stream connects without a device name, and server events are watched so that a change of
 * default is reported. The constructor either leaves the stream READY with the reader running, or
 * closes the stream and rethrows.
 */
#include "os/linux/pulse_input_stream.h"

#include "os/linux/pulse_queries.h"

namespace quillora {
namespace {

// About 85 ms at 48 kHz: short enough for live streaming, long enough to keep wake-ups rare.
constexpr uint32_t kFragmentFrames = 4096;

} // namespace

PulseInputStream::PulseInputStream(const std::optional<std::string>& server, const std::string& id,
                                   AudioInputCallbacks callbacks)
    : callbacks_(std::move(callbacks)), loop_(server, "Quillora recording") {
    PulseLoop::Guard guard(loop_);
    try {
        followsDefault_ = id.empty();
        std::string name = id;
        if (followsDefault_) {
            name = pulse::defaultSourceName(loop_);
            // The name at construction is recorded, so that onServerInfo reports only a real
            // change of default.
            defaultSource_ = name;
            if (name.empty()) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "There is no default source");
        }
        const auto source = pulse::sourceByName(loop_, name);
        // The stream uses the source's own rate, channel count and channel map, so no resampling
        // or remixing is asked for.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, source.spec.rate, source.spec.channels};
        stream_ = pa_stream_new(loop_.context(), "Quillora recording", &spec, &source.map);
        if (!stream_) throw AudioSystemError(AudioSystemErrorKind::failed, "Cannot create a record stream: " + loop_.lastError());
        pa_stream_set_state_callback(stream_, onState, this);
        pa_stream_set_read_callback(stream_, onRead, this);
        pa_stream_set_moved_callback(stream_, onMoved, this);
        pa_stream_set_suspended_callback(stream_, onSuspended, this);
        if (followsDefault_) {
            // The callback is set before subscribing, so that no server event is lost between the
            // two calls.
            pa_context_set_subscribe_callback(loop_.context(), onSubscription, this);
            loop_.complete(pa_context_subscribe(loop_.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr),
                           "Watching the default source");
        }
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        // 4096 frames of the sample format. For example, stereo float is 8 bytes per frame, which
        // gives 32768 bytes.
        attributes.fragsize = kFragmentFrames * static_cast<uint32_t>(pa_frame_size(&spec));
        // The default source is named by nobody, so the server may move the stream when the default changes.
        if (pa_stream_connect_record(stream_, followsDefault_ ? nullptr : name.c_str(), &attributes,
                                     PA_STREAM_ADJUST_LATENCY) < 0) {
            throw AudioSystemError(AudioSystemErrorKind::streamFailed, "Cannot record from " + name + ": " + loop_.lastError());
        }
        // Throws as soon as the stream fails, instead of waiting for READY; onState signals the
        // loop on every change.
        loop_.wait([this] {
            const auto state = pa_stream_get_state(stream_);
            if (!PA_STREAM_IS_GOOD(state)) {
                throw AudioSystemError(AudioSystemErrorKind::streamFailed,
                                       "The record stream failed: " + loop_.lastError());
            }
            return state == PA_STREAM_READY;
        });
        if (pa_stream_is_suspended(stream_) == 1) {
            throw AudioSystemError(AudioSystemErrorKind::suspended, "The source " + name + " is suspended");
        }
        const auto* actual = pa_stream_get_sample_spec(stream_);
        // The format is read from the server's final sample spec and is handed to onBlock with
        // every block.
        format_ = {static_cast<double>(actual->rate), static_cast<int>(actual->channels)};
        running_ = true;
    } catch (...) {
        closeStream();
        throw;
    }
    // Started last, outside the try, so that a failed construction never leaves a thread running.
    reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
}

PulseInputStream::~PulseInputStream() {
    // The reader's wait watches the stop token, so the stop request wakes it even when the queue
    // is empty. The thread is joined before the stream is closed.
    reader_.request_stop();
    if (reader_.joinable()) reader_.join();
    PulseLoop::Guard guard(loop_);
    closeStream();
}

void PulseInputStream::closeStream() {
    // running_ is cleared first, so that the disconnect below is not reported as a removed source.
    // Because the subscribe callback is cleared before the stream_ check, the function can also
    // run on the constructor's early failures.
    running_ = false;
    pa_context_set_subscribe_callback(loop_.context(), nullptr, nullptr);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// The reader is woken after the lock is released.
void PulseInputStream::post(Item item) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(item));
    }
    queueChanged_.notify_one();
}

void PulseInputStream::read(std::stop_token stop) {
    while (true) {
        Item item;
        {
            std::unique_lock lock(queueMutex_);
            // With a stop requested, the wait returns false only once the queue is empty, so the
            // items already queued are still delivered first.
            if (!queueChanged_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (item.event) {
            if (callbacks_.onEvent) callbacks_.onEvent(*item.event);
        } else if (callbacks_.onBlock) {
            // onBlock receives the stop token, so a long callback can notice shutdown.
            callbacks_.onBlock(item.samples, format_, stop);
        }
    }
}

void PulseInputStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    const auto state = pa_stream_get_state(stream);
    // The exchange lets only one failure reach the report, and reportedRemoval_ blocks any later
    // one.
    if (!PA_STREAM_IS_GOOD(state) && self->running_.exchange(false) && !self->reportedRemoval_) {
        self->reportedRemoval_ = true;
        self->post({{}, AudioStreamEventKind::sourceRemoved});
    }
    self->loop_.signal();
}

void PulseInputStream::onRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    // Peeks and drops fragments until nothing is readable, or until a peek fails or returns zero
    // bytes.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        // A hole (no data) is skipped: the server lost nothing of ours, it has nothing there.
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            // The samples are copied, because the peeked buffer is given back by pa_stream_drop.
            // bytes / sizeof(float) counts the interleaved samples of every channel.
            self->post({std::vector<float>(samples, samples + bytes / sizeof(float)), std::nullopt});
        }
        pa_stream_drop(stream);
    }
}

void PulseInputStream::onMoved(pa_stream*, void* userdata) {
    static_cast<PulseInputStream*>(userdata)->post({{}, AudioStreamEventKind::moved});
}

void PulseInputStream::onSuspended(pa_stream* stream, void* userdata) {
    // Only the moment of suspension is reported; a resume posts nothing.
    if (pa_stream_is_suspended(stream) == 1) {
        static_cast<PulseInputStream*>(userdata)->post({{}, AudioStreamEventKind::suspended});
    }
}

void PulseInputStream::onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    // Only events of the server facility are handled. The server's info is then fetched, and its
    // answer arrives in onServerInfo.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (auto* operation = pa_context_get_server_info(context, onServerInfo, userdata)) pa_operation_unref(operation);
}

void PulseInputStream::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (!info) return;
    // A server without a default source is compared as the empty string.
    const std::string current = info->default_source_name ? info->default_source_name : "";
    if (current != self->defaultSource_) {
        self->defaultSource_ = current;
        self->post({{}, AudioStreamEventKind::defaultChanged});
    }
}

} // namespace quillora
