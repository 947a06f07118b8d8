/*
 * Answers queries about sources and sinks of a Pulse server, and creates input streams, source
 * watches and tones. Each query method opens its own PulseLoop, holds a Guard on it for the whole
 * exchange and starts one libpulse operation. That operation's callback fills a struct on the
 * caller's stack and signals the loop, and loop.complete is handed the operation. Errors come back
 * as AudioSystemError, using the loop's last error when the server reports a failure. Streams,
 * watches and tones get the server address and open their own connections.
 */
#include "os/linux/pulse_audio.h"

#include "os/linux/pulse_input_stream.h"
#include "os/linux/pulse_loop.h"
#include "os/linux/pulse_queries.h"
#include "os/linux/pulse_source_watch.h"
#include "os/linux/pulse_tone.h"

namespace quillora {
namespace {

struct SourceList {
    // Signalled by the callback on each call, so that a wait in complete can wake.
    PulseLoop* loop;
    std::vector<AudioSource> sources;
};

// Called once per source, then once more with a nonzero eol. The loop is signalled on every call,
// the last one included.
void onSourceListed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* list = static_cast<SourceList*>(userdata);
    // Sources whose monitor_of_sink is set are monitors of a sink, not microphones, and are left
    // out. The description falls back to the name when it is missing.
    if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
        list->sources.push_back({info->name, info->description ? info->description : info->name, false});
    }
    list->loop->signal();
}

// The found flag stays false when only the end-of-list call arrives, which is how an unknown sink
// name shows up.
struct SinkState {
    PulseLoop* loop;
    bool found = false;
    bool mute = false;
    pa_cvolume volume{};
    pa_channel_map map{};
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* state = static_cast<SinkState*>(userdata);
    if (eol == 0 && info) {
        state->found = true;
        state->mute = info->mute != 0;
        state->volume = info->volume;
        state->map = info->channel_map;
    }
    state->loop->signal();
}

// Throws noSuchDevice when no sink has the given name, so callers can use the fields without
// checking found.
SinkState readSink(PulseLoop& loop, const std::string& sink) {
    SinkState state{&loop};
    loop.complete(pa_context_get_sink_info_by_name(loop.context(), sink.c_str(), onSinkInfo, &state), "Reading the sink");
    if (!state.found) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "No sink named " + sink);
    return state;
}

struct Outcome {
    PulseLoop* loop;
    bool success = false;
};

// libpulse passes a nonzero success for an operation that worked.
void onSuccess(pa_context*, int success, void* userdata) {
    auto* outcome = static_cast<Outcome*>(userdata);
    outcome->success = success != 0;
    outcome->loop->signal();
}

// Reads the loop's last error, so it has to run right after the operation, before anything else on
// this connection.
void expectSuccess(PulseLoop& loop, const Outcome& outcome, const std::string& what) {
    if (!outcome.success) throw AudioSystemError(loop.lastErrorKind(), what + " failed: " + loop.lastError());
}

} // namespace

// The connection is tested by constructing a loop and dropping it at once. Only a failure to
// connect is caught and turned into an unavailable result.
AudioAvailability PulseAudio::availability() {
    try {
        PulseLoop loop(server_, "Quillora");
        return {true, {}};
    } catch (const AudioSystemError& error) {
        return {false, error.what()};
    }
}

std::vector<AudioSource> PulseAudio::sources() {
    PulseLoop loop(server_, "Quillora");
    PulseLoop::Guard guard(loop);
    const auto defaultName = pulse::defaultSourceName(loop);
    SourceList list{&loop, {}};
    loop.complete(pa_context_get_source_info_list(loop.context(), onSourceListed, &list), "Listing the sources");
    // The default flag is set only after the full list has arrived, by comparing each source's id
    // with the server's default source name.
    for (auto& source : list.sources) source.isDefault = source.id == defaultName;
    return list.sources;
}

std::unique_ptr<AudioInputStream> PulseAudio::openInput(const std::string& id, AudioInputCallbacks callbacks) {
    return std::make_unique<PulseInputStream>(server_, id, std::move(callbacks));
}

std::unique_ptr<AudioWatch> PulseAudio::watchSources(std::function<void(const AudioSourceEvent&)> onEvent) {
    return std::make_unique<PulseSourceWatch>(server_, std::move(onEvent));
}

std::string PulseAudio::defaultSink() {
    PulseLoop loop(server_, "Quillora");
    PulseLoop::Guard guard(loop);
    auto name = pulse::defaultSinkName(loop);
    // An empty name from the server means that no default sink is set.
    if (name.empty()) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "There is no default sink");
    return name;
}

bool PulseAudio::sinkMute(const std::string& sink) {
    PulseLoop loop(server_, "Quillora");
    PulseLoop::Guard guard(loop);
    return readSink(loop, sink).mute;
}

void PulseAudio::setSinkMute(const std::string& sink, bool muted) {
    PulseLoop loop(server_, "Quillora");
    PulseLoop::Guard guard(loop);
    Outcome outcome{&loop};
    loop.complete(pa_context_set_sink_mute_by_name(loop.context(), sink.c_str(), muted ? 1 : 0, onSuccess, &outcome),
                  "Muting the sink");
    expectSuccess(loop, outcome, "Muting the sink " + sink);
}

AudioSinkVolume PulseAudio::sinkVolume(const std::string& sink) {
    PulseLoop loop(server_, "Quillora");
    PulseLoop::Guard guard(loop);
    const auto state = readSink(loop, sink);
    AudioSinkVolume volume;
    // One entry per channel of the sink's volume. A channel with no position in the channel map is
    // named "unknown".
    for (uint8_t channel = 0; channel < state.volume.channels; ++channel) {
        volume.volumes.push_back(state.volume.values[channel]);
        volume.channelMap.push_back(channel < state.map.channels
                                        ? pa_channel_position_to_string(state.map.map[channel])
                                        : "unknown");
    }
    return volume;
}

void PulseAudio::setSinkVolume(const std::string& sink, const std::vector<uint32_t>& volumes) {
    PulseLoop loop(server_, "Quillora");
    PulseLoop::Guard guard(loop);
    const auto state = readSink(loop, sink);
    // The caller must give exactly one value per channel. For example, a stereo sink needs two
    // values.
    if (volumes.size() != state.volume.channels) {
        throw AudioSystemError(AudioSystemErrorKind::failed,
                               "The sink " + sink + " has " + std::to_string(state.volume.channels) + " channels, not " +
                                   std::to_string(volumes.size()));
    }
    pa_cvolume volume{};
    volume.channels = state.volume.channels;
    // Each value is checked against PA_VOLUME_MAX before it is copied. The first value out of
    // range throws, and the sink is left untouched.
    for (size_t channel = 0; channel < volumes.size(); ++channel) {
        if (volumes[channel] > PA_VOLUME_MAX) {
            throw AudioSystemError(AudioSystemErrorKind::failed, "Volume out of range for the sink " + sink);
        }
        volume.values[channel] = volumes[channel];
    }
    Outcome outcome{&loop};
    loop.complete(pa_context_set_sink_volume_by_name(loop.context(), sink.c_str(), &volume, onSuccess, &outcome),
                  "Setting the sink volume");
    expectSuccess(loop, outcome, "Setting the volume of the sink " + sink);
}

std::unique_ptr<AudioTone> PulseAudio::playTone(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                                std::function<void(bool played)> onFinished) {
    return std::make_unique<PulseTone>(server_, std::move(samples), sampleRate, channels, std::move(onFinished));
}

} // namespace quillora
