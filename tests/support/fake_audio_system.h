#pragma once

#include "os/audio_input.h"
#include "os/audio_output.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillora::test {

// A sound server in memory with the contract of the Pulse layer: streams and watches deliver on threads of
// their own, a removed source drops its streams, volumes above 100 % are kept. Tests push audio with
// `push`, script start failures with `failNextOpens`, and change devices as a user would.
class FakeAudioSystem final : public AudioInput, public AudioOutput {
public:
    struct Source {
        AudioSource source;
        AudioStreamFormat format{48000, 2};
    };
    struct Sink {
        bool mute = false;
        AudioSinkVolume volume{{"front-left", "front-right"}, {AudioSinkVolume::kNormal, AudioSinkVolume::kNormal}};
        bool failWrites = false;
    };

    FakeAudioSystem();
    ~FakeAudioSystem() override;

    // Devices, as the user or the system changes them.
    void addSource(const std::string& id, const std::string& name, AudioStreamFormat format = {48000, 2});
    void removeSource(const std::string& id);
    void setDefaultSource(const std::string& id);
    void moveStreams(); // the server moved every stream to another source
    void setAvailable(bool available);
    // A server slow to answer: questions about it (whether it answers, its sources) wait until `answer`.
    void holdAnswers();
    void answer();
    int questionsAsked() const; // since the last hold
    // The next opens fail with these errors, one each, in order.
    void failNextOpens(std::vector<AudioSystemError> errors);
    int openCount() const;
    int openStreams() const;
    // Interleaved blocks, as the source delivers them, to every open stream of `source` (default: all).
    void push(const std::vector<float>& samples, const std::string& source = {});

    Sink& sink(const std::string& name); // created when missing
    void setDefaultSink(const std::string& name);
    int sinkWrites() const;
    // Tones played so far: their sample counts.
    std::vector<size_t> tones() const;

    AudioAvailability availability() override;
    std::vector<AudioSource> sources() override;
    std::unique_ptr<AudioInputStream> openInput(const std::string& id, AudioInputCallbacks callbacks) override;
    std::unique_ptr<AudioWatch> watchSources(std::function<void(const AudioSourceEvent&)> onEvent) override;

    std::string defaultSink() override;
    bool sinkMute(const std::string& sink) override;
    void setSinkMute(const std::string& sink, bool muted) override;
    AudioSinkVolume sinkVolume(const std::string& sink) override;
    void setSinkVolume(const std::string& sink, const std::vector<uint32_t>& volumes) override;
    std::unique_ptr<AudioTone> playTone(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                        std::function<void(bool played)> onFinished) override;

    class Stream;
    class Watch;

private:
    void requireServer() const;
    Sink& sinkLocked(const std::string& name);

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool answersHeld_ = false;
    int questionsAsked_ = 0;
    bool available_ = true;
    std::vector<Source> sources_;
    std::string defaultSource_;
    std::vector<AudioSystemError> openFailures_;
    int openCount_ = 0;
    std::vector<Stream*> streams_;
    std::vector<Watch*> watches_;
    std::map<std::string, Sink> sinks_;
    std::string defaultSink_;
    int sinkWrites_ = 0;
    std::vector<size_t> tones_;
};

} // namespace quillora::test
