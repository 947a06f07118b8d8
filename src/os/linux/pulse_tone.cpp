#include "os/linux/pulse_tone.h"

#include "os/linux/pulse_loop.h"

#include <chrono>

namespace quillora {
namespace {

struct Playback {
    PulseLoop* loop;
    bool drained = false;
    bool success = false;
};

void onStreamState(pa_stream*, void* userdata) { static_cast<Playback*>(userdata)->loop->signal(); }

void onDrained(pa_stream*, int success, void* userdata) {
    auto* playback = static_cast<Playback*>(userdata);
    playback->drained = true;
    playback->success = success != 0;
    playback->loop->signal();
}

bool play(const std::optional<std::string>& server, const std::vector<int16_t>& samples, uint32_t sampleRate,
          int channels, const std::stop_token& stop) {
    if (samples.empty() || channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) || sampleRate == 0) return false;
    PulseLoop loop(server, "Quillora tone");
    Playback playback{&loop};
    std::stop_callback wake(stop, [&loop] {
        PulseLoop::Guard guard(loop);
        loop.signal();
    });
    PulseLoop::Guard guard(loop);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, sampleRate, static_cast<uint8_t>(channels)};
    pa_stream* stream = pa_stream_new(loop.context(), "Quillora tone", &spec, nullptr);
    if (!stream) return false;
    struct Release {
        pa_stream* stream;
        ~Release() {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    } release{stream};
    pa_stream_set_state_callback(stream, onStreamState, &playback);
    // A small target buffer with adjusted latency: the end is reported when the tone has been heard, not
    // after the sink's full default buffer.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        return false;
    }
    const auto seconds = std::chrono::seconds(5 + samples.size() / channels / sampleRate);
    loop.wait([&] {
        if (stop.stop_requested() || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return true;
        return pa_stream_get_state(stream) == PA_STREAM_READY;
    });
    if (stop.stop_requested() || pa_stream_get_state(stream) != PA_STREAM_READY) return false;
    if (pa_stream_write(stream, samples.data(), samples.size() * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return false;
    }
    pa_operation* drain = pa_stream_drain(stream, onDrained, &playback);
    if (!drain) return false;
    try {
        loop.wait([&] { return playback.drained || stop.stop_requested() ||
                               !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); },
                  seconds);
    } catch (...) {
        pa_operation_cancel(drain);
        pa_operation_unref(drain);
        throw;
    }
    if (!playback.drained) pa_operation_cancel(drain);
    pa_operation_unref(drain);
    return playback.drained && playback.success && !stop.stop_requested();
}

} // namespace

PulseTone::PulseTone(std::optional<std::string> server, std::vector<int16_t> samples, uint32_t sampleRate,
                     int channels, std::function<void(bool played)> onFinished)
    : worker_([server = std::move(server), samples = std::move(samples), sampleRate, channels,
               onFinished = std::move(onFinished)](std::stop_token stop) {
          bool played = false;
          try {
              played = play(server, samples, sampleRate, channels, stop);
          } catch (const AudioSystemError&) {
              played = false;
          }
          if (onFinished) onFinished(played);
      }) {}

PulseTone::~PulseTone() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

} // namespace quillora
