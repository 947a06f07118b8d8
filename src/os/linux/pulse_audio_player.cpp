/*
 * Plays an in-memory 16-bit recording through its own Pulse playback stream on its own loop. The
 * stream starts corked; play uncorks it and pushes as many frames as the server can take. After
 * that, the write callback refills the stream from nextFrame_ until the samples run out, and then
 * a drain is requested. A successful drain rewinds the player to the start and calls onEnd. A seek
 * flushes the server's buffer and restarts from a new frame. The position is the frame of the last
 * seek plus the frames the stream's clock has played since then.
 */
#include "os/linux/pulse_audio_player.h"

#include "os/linux/pulse_loop.h"

#include <algorithm>

namespace quillora {
namespace {

using std::chrono::milliseconds;

// One stream on a connection of its own. Everything below the loop is touched with the loop locked: the
// server's callbacks run on the loop's thread with the lock held, the caller's calls take it.
class PulseAudioPlayer final : public AudioPlayer {
public:
    // The constructor either returns with a READY stream or throws with the stream released.
    PulseAudioPlayer(const std::optional<std::string>& server, std::vector<int16_t> samples, uint32_t sampleRate,
                     int channels, std::function<void()> onEnd)
        : loop_(server, "Quillora playback"), samples_(std::move(samples)), rate_(sampleRate), channels_(channels),
          onEnd_(std::move(onEnd)) {
        // The format is checked before any stream exists; the channel count must fit in the
        // uint8_t of the sample spec.
        if (channels <= 0 || channels > static_cast<int>(PA_CHANNELS_MAX) || sampleRate == 0)
            throw AudioSystemError(AudioSystemErrorKind::failed, "Unsupported audio format");
        PulseLoop::Guard guard(loop_);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, sampleRate, static_cast<uint8_t>(channels)};
        stream_ = pa_stream_new(loop_.context(), "Quillora recording", &spec, nullptr);
        if (!stream_)
            throw AudioSystemError(loop_.lastErrorKind(), "Cannot create a playback stream: " + loop_.lastError());
        pa_stream_set_state_callback(stream_, onState, this);
        pa_stream_set_write_callback(stream_, onWritable, this);
        // A short buffer: pausing, seeking and the end are heard within about 50 ms.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        // A target of 50 ms in bytes. For example, 48000 Hz stereo gives 2400 frames of 4 bytes,
        // which is 9600 bytes. The fields set to -1 use the server's defaults.
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(-1);
        // Starting corked keeps the stream silent until play. The timing flags keep
        // pa_stream_get_time current for position.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        // The recording as it was captured: full volume, whatever an earlier stream of this name was left at.
        pa_cvolume volume;
        // Every channel is set to PA_VOLUME_NORM.
        pa_cvolume_set(&volume, static_cast<unsigned>(channels), PA_VOLUME_NORM);
        if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, &volume, nullptr) < 0) {
            release();
            throw AudioSystemError(AudioSystemErrorKind::streamFailed, "Cannot play: " + loop_.lastError());
        }
        try {
            // onState signals the loop, which wakes this wait. Any exception thrown by the wait
            // releases the stream before it is passed on.
            loop_.wait([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
        } catch (...) {
            release();
            throw;
        }
        // A stream that left CREATING in some state other than READY has failed or been
        // terminated.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            release();
            throw AudioSystemError(AudioSystemErrorKind::streamFailed, "The sound server refused the playback stream");
        }
    }

    // Takes the lock before releasing, so that no server callback runs while the stream is being
    // torn down.
    ~PulseAudioPlayer() override {
        PulseLoop::Guard guard(loop_);
        release();
    }

    void play() override {
        PulseLoop::Guard guard(loop_);
        if (!stream_ || playing_)
            return;
        playing_ = true;
        cork(false);
        // The stream is filled right away with what the server can take, rather than waiting for
        // the next write callback.
        fill(pa_stream_writable_size(stream_));
    }

    void pause() override {
        PulseLoop::Guard guard(loop_);
        if (!stream_ || !playing_)
            return;
        playing_ = false;
        // Frames already handed to the server stay queued and are heard after the next play.
        cork(true);
    }

    void seek(milliseconds position) override {
        PulseLoop::Guard guard(loop_);
        if (!stream_)
            return;
        // Milliseconds become a frame, clamped to the recording. For example, 1500 ms at 44100 Hz
        // gives frame 66150.
        moveTo(std::clamp<long long>(position.count() * rate_ / 1000, 0, totalFrames()));
        if (playing_)
            fill(pa_stream_writable_size(stream_));
    }

    milliseconds position() const override {
        // The const_cast is there because Guard takes a non-const loop, while the playback state
        // it protects is read-only here.
        PulseLoop::Guard guard(const_cast<PulseLoop&>(loop_));
        // For example, a seek to frame 48000 followed by 12000 frames heard gives frame 60000,
        // which is 1250 ms at 48000 Hz.
        const long long frame = std::clamp<long long>(originFrame_ + heardFramesSinceOrigin(), 0, totalFrames());
        return milliseconds(frame * 1000 / rate_);
    }

    // Needs no lock, because samples_, rate_ and channels_ do not change after construction.
    milliseconds duration() const override { return milliseconds(totalFrames() * 1000 / rate_); }

    bool isPlaying() const override {
        PulseLoop::Guard guard(const_cast<PulseLoop&>(loop_));
        return playing_;
    }

private:
    // Samples are interleaved, so 96000 samples in stereo make 48000 frames.
    long long totalFrames() const { return static_cast<long long>(samples_.size()) / channels_; }

    // Turns the stream clock from microseconds into frames. For example, 250000 µs at 48000 Hz is
    // 12000 frames.
    long long streamFrames() const {
        pa_usec_t time = 0;
        // Without a clock reading, the origin itself is returned, so the heard count falls to
        // zero.
        if (!stream_ || pa_stream_get_time(stream_, &time) < 0)
            return originStreamFrame_;
        return static_cast<long long>(time * rate_ / PA_USEC_PER_SEC);
    }
    // The max with 0 keeps a clock that reads earlier than the origin from moving the position
    // backwards.
    long long heardFramesSinceOrigin() const { return std::max(0LL, streamFrames() - originStreamFrame_); }

    // With the lock: drops what the server still holds and goes on from `frame`.
    void moveTo(long long frame) {
        // A pending drain is cancelled, so the old end does not fire after the jump.
        if (drain_) {
            pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr);
        if (flush)
            pa_operation_unref(flush);
        nextFrame_ = frame;
        originFrame_ = frame;
        // The clock is read after the flush, so the new origin matches what the stream reports
        // from now on.
        originStreamFrame_ = streamFrames();
    }

    void cork(bool corked) {
        pa_operation* operation = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr);
        if (operation)
            pa_operation_unref(operation);
    }

    // A writable size of (size_t)-1 is the error value of pa_stream_writable_size, and nothing is
    // written then. Nothing is written while paused either.
    void fill(std::size_t writable) {
        if (!playing_ || writable == static_cast<std::size_t>(-1))
            return;
        const std::size_t frameBytes = sizeof(int16_t) * static_cast<std::size_t>(channels_);
        // Limited both by the room the server offers, in whole frames, and by the frames left in
        // the recording.
        const long long frames =
            std::min<long long>(static_cast<long long>(writable / frameBytes), totalFrames() - nextFrame_);
        if (frames > 0) {
            pa_stream_write(stream_, samples_.data() + nextFrame_ * channels_,
                            static_cast<std::size_t>(frames) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            nextFrame_ += frames;
        }
        // Asked for only once per run through the recording; drain_ stays set until the drain
        // reports back or is cancelled.
        if (nextFrame_ >= totalFrames() && !drain_)
            drain_ = pa_stream_drain(stream_, onDrained, this);
    }

    // Runs inside onDrained, on the loop's thread with the lock held. onEnd_ is called there as
    // well.
    void ended() {
        playing_ = false;
        cork(true);
        // Rewinds to the start, so the next play begins the recording again.
        moveTo(0);
        if (onEnd_)
            onEnd_();
    }

    // Does nothing when the stream is already gone, so the error paths and the destructor can both
    // call it. The callbacks are cleared before disconnecting, so none of them reaches this object
    // afterwards.
    void release() {
        if (!stream_)
            return;
        if (drain_) {
            pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        playing_ = false;
    }

    // Only wakes the constructor's wait; the state itself is read there.
    static void onState(pa_stream*, void* userdata) { static_cast<PulseAudioPlayer*>(userdata)->loop_.signal(); }
    static void onWritable(pa_stream*, std::size_t bytes, void* userdata) {
        static_cast<PulseAudioPlayer*>(userdata)->fill(bytes);
    }
    // A drain cancelled by a seek or the player's end never reports.
    static void onDrained(pa_stream*, int success, void* userdata) {
        auto* player = static_cast<PulseAudioPlayer*>(userdata);
        // The drain's operation is dropped before ended, because ended may start a moveTo that
        // looks at drain_.
        pa_operation_unref(player->drain_);
        player->drain_ = nullptr;
        // A drain that did not succeed leaves the player where it is, without an end.
        if (success)
            player->ended();
    }

    PulseLoop loop_;
    std::vector<int16_t> samples_;
    uint32_t rate_;
    int channels_;
    std::function<void()> onEnd_;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    bool playing_ = false;
    long long nextFrame_ = 0;         // the next frame handed to the server
    long long originFrame_ = 0;       // the recording's frame at the last seek
    long long originStreamFrame_ = 0; // the stream's playback clock at the last seek, in frames
};

} // namespace

std::unique_ptr<AudioPlayer> PulseAudioPlayback::openPlayer(std::vector<int16_t> samples, uint32_t sampleRate,
                                                            int channels, std::function<void()> onEnd) {
    return std::make_unique<PulseAudioPlayer>(server_, std::move(samples), sampleRate, channels, std::move(onEnd));
}

} // namespace quillora
