#pragma once

#include "os/audio_system_error.h"

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

// A microphone as the sound server names it: `id` is the source name, `name` its description.
struct AudioSource {
    std::string id;
    std::string name;
    bool isDefault = false;

    bool operator==(const AudioSource&) const = default;
};

struct AudioStreamFormat {
    double sampleRate = 0;
    int channels = 0;

    bool operator==(const AudioStreamFormat&) const = default;
};

// Whether the sound server can be used in this session, and why not.
struct AudioAvailability {
    bool available = false;
    std::string reason; // English, for the log and the caller's message; empty when available
};

enum class AudioSourceEventKind { added, removed, defaultChanged };

struct AudioSourceEvent {
    AudioSourceEventKind kind = AudioSourceEventKind::added;
    std::string sourceId; // the new default for defaultChanged
};

// What happened to a running capture stream that ends or changes its recording.
enum class AudioStreamEventKind {
    moved,          // the server moved the stream to another source
    sourceRemoved,  // its source went away, or the server dropped the stream
    defaultChanged, // the default source changed while the stream follows the default
    suspended,      // its source was suspended
};

struct AudioInputCallbacks {
    // Interleaved float blocks at the stream's format, in capture order, on the stream's reader thread.
    // `stop` is requested when the stream is being closed: a callback waiting for a lock gives up then,
    // so closing a stream never waits on the callback's lock.
    std::function<void(std::span<const float> samples, AudioStreamFormat format, std::stop_token stop)> onBlock;
    // Also on the reader thread, after the blocks that came before it.
    std::function<void(AudioStreamEventKind event)> onEvent;
};

// A running capture. Destroying it stops the stream and joins its reader thread.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    virtual AudioStreamFormat format() const = 0;
    // False once the stream failed, its source went away or the server is gone.
    virtual bool isRunning() const = 0;
};

// Keeps a source watch alive; destroying it stops the watch and joins its thread.
class AudioWatch {
public:
    virtual ~AudioWatch() = default;
};

// The microphones of the sound server. Every call may block briefly on the server.
class AudioInput {
public:
    virtual ~AudioInput() = default;

    virtual AudioAvailability availability() = 0;
    // The sources that are not monitors of an output; throws AudioSystemError.
    virtual std::vector<AudioSource> sources() = 0;
    // Records from the source `id` (the default source when empty) at its own rate and channel count.
    // Returns once the stream runs; throws AudioSystemError (noSuchDevice, streamFailed, suspended, noServer).
    virtual std::unique_ptr<AudioInputStream> openInput(const std::string& id, AudioInputCallbacks callbacks) = 0;
    // Reports sources added and removed and default changes, on the watch's own thread; throws
    // AudioSystemError when the server cannot be reached.
    virtual std::unique_ptr<AudioWatch> watchSources(std::function<void(const AudioSourceEvent&)> onEvent) = 0;
};

} // namespace quillora
