/*
 * Implements the in-memory sound server. One mutex guards all device state and the lists of live
 * streams and watches. Each stream and watch owns a Courier thread; the system only posts events
 * and sample blocks to those couriers while it holds the lock, and the callbacks then run on the
 * courier thread without it. Streams and watches enlist themselves in openInput and watchSources
 * and unlist in their destructors under the same lock, so they must be destroyed before the system
 * they reference. Queries can be held by holdAnswers until answer releases them.
 */
#include "support/fake_audio_system.h"

#include <algorithm>

namespace quillora::test {

namespace {

// Delivers queued work on a thread of its own, like the server layer's reader threads.
template <typename Item>
class Courier {
public:
    // thread_ is the last member, so the thread starts only after deliver_, the mutex, the
    // condition and the queue are built. Its lambda uses this.
    explicit Courier(std::function<void(Item&, std::stop_token)> deliver)
        : deliver_(std::move(deliver)), thread_([this](std::stop_token stop) { run(stop); }) {}
    // Stop is requested before join so that run() leaves its wait. Items still queued are
    // delivered first, with the token already stopped.
    ~Courier() {
        thread_.request_stop();
        thread_.join();
    }
    void post(Item item) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
        }
        changed_.notify_one();
    }

private:
    void run(std::stop_token stop) {
        while (true) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                // The wait returns true while items remain, even after a stop request, so the
                // queue drains; it returns false only once a stop is requested and the queue is
                // empty.
                if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            // Delivery happens outside the queue lock, so post never waits for a slow callback,
            // and a callback can post further items.
            deliver_(item, stop);
        }
    }

    std::function<void(Item&, std::stop_token)> deliver_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Item> queue_;
    std::jthread thread_;
};

// An item carries either a block of samples or, when event is set, a stream event with no samples.
struct StreamItem {
    std::vector<float> samples;
    std::optional<AudioStreamEventKind> event;
};

} // namespace

// A Stream is created in openInput with the system lock held and enlisted in streams_. Its
// destructor body unlists it before any member is destroyed, so the system can no longer post to
// it while the courier drains and joins.
class FakeAudioSystem::Stream final : public AudioInputStream {
public:
    Stream(FakeAudioSystem& system, std::string source, bool followsDefault, AudioStreamFormat format,
           AudioInputCallbacks callbacks)
        : system_(system), source_(std::move(source)), followsDefault_(followsDefault), format_(format),
          callbacks_(std::move(callbacks)), courier_([this](StreamItem& item, std::stop_token stop) {
              // Events go to onEvent; blocks go to onBlock together with the stream format and the
              // courier's stop token, which is set once the stream is being destroyed.
              if (item.event) {
                  if (callbacks_.onEvent) callbacks_.onEvent(*item.event);
              } else if (callbacks_.onBlock) {
                  callbacks_.onBlock(item.samples, format_, stop);
              }
          }) {}
    // Takes the system's lock, so it must not run on a thread that already holds system_.mutex_.
    ~Stream() override {
        std::lock_guard lock(system_.mutex_);
        std::erase(system_.streams_, this);
    }
    AudioStreamFormat format() const override { return format_; }
    // running_ is cleared by removeSource and setAvailable under the system lock but read here
    // without it, hence the atomic.
    bool isRunning() const override { return running_; }

    FakeAudioSystem& system_;
    std::string source_;
    bool followsDefault_;
    AudioStreamFormat format_;
    std::atomic<bool> running_{true};
    AudioInputCallbacks callbacks_;
    Courier<StreamItem> courier_; // last: its thread stops first
};

class FakeAudioSystem::Watch final : public AudioWatch {
public:
    Watch(FakeAudioSystem& system, std::function<void(const AudioSourceEvent&)> onEvent)
        : system_(system), onEvent_(std::move(onEvent)),
          courier_([this](AudioSourceEvent& event, std::stop_token) { onEvent_(event); }) {}
    ~Watch() override {
        std::lock_guard lock(system_.mutex_);
        std::erase(system_.watches_, this);
    }

    FakeAudioSystem& system_;
    std::function<void(const AudioSourceEvent&)> onEvent_;
    Courier<AudioSourceEvent> courier_;
};

namespace {

// The tone reports its outcome at once from a thread of its own. jthread joins on destruction, so
// destroying the tone waits until onFinished has returned.
class FakeTone final : public AudioTone {
public:
    FakeTone(bool played, std::function<void(bool)> onFinished)
        : thread_([played, onFinished = std::move(onFinished)] {
              if (onFinished) onFinished(played);
          }) {}

private:
    std::jthread thread_;
};

} // namespace

// Starts with one source, fake_mic, at 48 kHz stereo and default, and one sink created with
// default state by operator[], also default.
FakeAudioSystem::FakeAudioSystem() {
    sources_.push_back({{"fake_mic", "Fake Microphone", true}, {48000, 2}});
    defaultSource_ = "fake_mic";
    sinks_["fake_sink"];
    defaultSink_ = "fake_sink";
}

FakeAudioSystem::~FakeAudioSystem() = default;

void FakeAudioSystem::addSource(const std::string& id, const std::string& name, AudioStreamFormat format) {
    std::lock_guard lock(mutex_);
    // New sources are stored with isDefault false; sources() derives the flag from defaultSource_
    // at each call.
    sources_.push_back({{id, name, false}, format});
    for (auto* watch : watches_) watch->courier_.post({AudioSourceEventKind::added, id});
}

void FakeAudioSystem::removeSource(const std::string& id) {
    std::lock_guard lock(mutex_);
    // defaultSource_ is left as it is, so removing the default source makes a later openInput("")
    // throw noSuchDevice. exchange(false) posts sourceRemoved only to streams still running, so a
    // second removal or setAvailable(false) does not repeat the event.
    std::erase_if(sources_, [&](const Source& source) { return source.source.id == id; });
    for (auto* stream : streams_) {
        if (stream->source_ == id && stream->running_.exchange(false)) {
            stream->courier_.post({{}, AudioStreamEventKind::sourceRemoved});
        }
    }
    for (auto* watch : watches_) watch->courier_.post({AudioSourceEventKind::removed, id});
}

void FakeAudioSystem::setDefaultSource(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Setting the current default again posts nothing. Only streams opened with an empty id get
    // defaultChanged.
    if (defaultSource_ == id) return;
    defaultSource_ = id;
    for (auto* stream : streams_) {
        if (stream->followsDefault_) stream->courier_.post({{}, AudioStreamEventKind::defaultChanged});
    }
    for (auto* watch : watches_) watch->courier_.post({AudioSourceEventKind::defaultChanged, id});
}

void FakeAudioSystem::moveStreams() {
    std::lock_guard lock(mutex_);
    // moved is posted to every open stream, running or not.
    for (auto* stream : streams_) stream->courier_.post({{}, AudioStreamEventKind::moved});
}

void FakeAudioSystem::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
    // Becoming available again does not restart streams stopped here; they stay not running, and
    // push skips them.
    if (available) return;
    for (auto* stream : streams_) {
        if (stream->running_.exchange(false)) stream->courier_.post({{}, AudioStreamEventKind::sourceRemoved});
    }
}

void FakeAudioSystem::failNextOpens(std::vector<AudioSystemError> errors) {
    std::lock_guard lock(mutex_);
    openFailures_ = std::move(errors);
}

int FakeAudioSystem::openCount() const {
    std::lock_guard lock(mutex_);
    return openCount_;
}

int FakeAudioSystem::openStreams() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(streams_.size());
}

void FakeAudioSystem::push(const std::vector<float>& samples, const std::string& source) {
    std::lock_guard lock(mutex_);
    for (auto* stream : streams_) {
        // An empty source name pushes to every running stream. Each matching stream gets its own
        // copy of the samples.
        if ((source.empty() || stream->source_ == source) && stream->running_) stream->courier_.post({samples, {}});
    }
}

FakeAudioSystem::Sink& FakeAudioSystem::sink(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] creates a sink with default state when missing. std::map never moves its nodes
    // and nothing erases sinks, so the reference stays valid while the system lives.
    return sinks_[name];
}

void FakeAudioSystem::setDefaultSink(const std::string& name) {
    std::lock_guard lock(mutex_);
    sinks_[name];
    defaultSink_ = name;
}

int FakeAudioSystem::sinkWrites() const {
    std::lock_guard lock(mutex_);
    return sinkWrites_;
}

std::vector<size_t> FakeAudioSystem::tones() const {
    std::lock_guard lock(mutex_);
    return tones_;
}

// Reads available_, so every caller holds mutex_.
void FakeAudioSystem::requireServer() const {
    if (!available_) throw AudioSystemError(AudioSystemErrorKind::noServer, "No PulseAudio server: Connection refused");
}

void FakeAudioSystem::holdAnswers() {
    std::lock_guard lock(mutex_);
    answersHeld_ = true;
    // Resets the count so questionsAsked reports only questions asked since this hold.
    questionsAsked_ = 0;
}

void FakeAudioSystem::answer() {
    std::lock_guard lock(mutex_);
    answersHeld_ = false;
    answered_.notify_all();
}

int FakeAudioSystem::questionsAsked() const {
    std::lock_guard lock(mutex_);
    return questionsAsked_;
}

AudioAvailability FakeAudioSystem::availability() {
    std::unique_lock lock(mutex_);
    ++questionsAsked_;
    // The question is counted before waiting, so a test can see a caller that is blocked. The wait
    // releases mutex_, so answer() and the other methods can still run.
    answered_.wait(lock, [this] { return !answersHeld_; });
    if (!available_) return {false, "No PulseAudio server: Connection refused"};
    return {true, {}};
}

std::vector<AudioSource> FakeAudioSystem::sources() {
    std::unique_lock lock(mutex_);
    ++questionsAsked_;
    answered_.wait(lock, [this] { return !answersHeld_; });
    requireServer();
    std::vector<AudioSource> result;
    for (auto source : sources_) {
        // Works on copies, so the stored sources keep isDefault false and each call reflects the
        // current defaultSource_.
        source.source.isDefault = source.source.id == defaultSource_;
        result.push_back(source.source);
    }
    return result;
}

std::unique_ptr<AudioInputStream> FakeAudioSystem::openInput(const std::string& id, AudioInputCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    // Every attempt is counted, including those that fail for lack of a server, a scripted failure
    // or an unknown source.
    ++openCount_;
    requireServer();
    // A scripted failure is consumed before the source is looked up, so it fires even for an
    // unknown id. With errors {A, B}, the next two opens throw A and then B.
    if (!openFailures_.empty()) {
        auto error = openFailures_.front();
        openFailures_.erase(openFailures_.begin());
        throw error;
    }
    // An empty id opens the current default and marks the stream as following it. The stream keeps
    // that source's id, so a later default change posts defaultChanged but does not move the
    // stream.
    const auto name = id.empty() ? defaultSource_ : id;
    const auto found = std::find_if(sources_.begin(), sources_.end(),
                                    [&](const Source& source) { return source.source.id == name; });
    if (found == sources_.end()) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "No source named " + name);
    auto stream = std::make_unique<Stream>(*this, name, id.empty(), found->format, std::move(callbacks));
    // The raw pointer stays in streams_ until the stream's destructor removes it under this same
    // lock.
    streams_.push_back(stream.get());
    return stream;
}

std::unique_ptr<AudioWatch> FakeAudioSystem::watchSources(std::function<void(const AudioSourceEvent&)> onEvent) {
    std::lock_guard lock(mutex_);
    requireServer();
    auto watch = std::make_unique<Watch>(*this, std::move(onEvent));
    watches_.push_back(watch.get());
    return watch;
}

// Callers hold mutex_. Unlike sink(), this never creates a missing sink; it throws noSuchDevice
// instead.
FakeAudioSystem::Sink& FakeAudioSystem::sinkLocked(const std::string& name) {
    requireServer();
    const auto found = sinks_.find(name);
    if (found == sinks_.end()) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "No sink named " + name);
    return found->second;
}

std::string FakeAudioSystem::defaultSink() {
    std::lock_guard lock(mutex_);
    requireServer();
    if (defaultSink_.empty()) throw AudioSystemError(AudioSystemErrorKind::noSuchDevice, "There is no default sink");
    return defaultSink_;
}

bool FakeAudioSystem::sinkMute(const std::string& sink) {
    std::lock_guard lock(mutex_);
    return sinkLocked(sink).mute;
}

void FakeAudioSystem::setSinkMute(const std::string& sink, bool muted) {
    std::lock_guard lock(mutex_);
    auto& state = sinkLocked(sink);
    // A write refused by failWrites is not counted in sinkWrites_ and leaves the mute unchanged.
    if (state.failWrites) throw AudioSystemError(AudioSystemErrorKind::failed, "Muting the sink failed: Access denied");
    ++sinkWrites_;
    state.mute = muted;
}

AudioSinkVolume FakeAudioSystem::sinkVolume(const std::string& sink) {
    std::lock_guard lock(mutex_);
    return sinkLocked(sink).volume;
}

void FakeAudioSystem::setSinkVolume(const std::string& sink, const std::vector<uint32_t>& volumes) {
    std::lock_guard lock(mutex_);
    auto& state = sinkLocked(sink);
    if (state.failWrites) throw AudioSystemError(AudioSystemErrorKind::failed, "Setting the volume failed: Access denied");
    // There must be one value per channel. With the default stereo sink, a three-value vector
    // throws and leaves the volume unchanged.
    if (volumes.size() != state.volume.volumes.size()) {
        throw AudioSystemError(AudioSystemErrorKind::failed, "The sink " + sink + " has another channel count");
    }
    ++sinkWrites_;
    state.volume.volumes = volumes;
}

std::unique_ptr<AudioTone> FakeAudioSystem::playTone(std::vector<int16_t> samples, uint32_t sampleRate, int channels,
                                                     std::function<void(bool played)> onFinished) {
    std::lock_guard lock(mutex_);
    // A tone counts as played only when the server is available and the samples, rate and channel
    // count are nonempty and positive. onFinished runs either way, and only played tones are
    // recorded.
    const bool played = available_ && !samples.empty() && sampleRate > 0 && channels > 0;
    if (played) tones_.push_back(samples.size());
    return std::make_unique<FakeTone>(played, std::move(onFinished));
}

} // namespace quillora::test
