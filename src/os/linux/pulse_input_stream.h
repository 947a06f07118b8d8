#pragma once

#include "os/audio_input.h"
#include "os/linux/pulse_loop.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace quillora {

// A record stream in float at the source's own rate and channels. The main loop's read callback only copies
// each fragment into a queue; a reader thread of the stream's own hands the queue to the callbacks, so the
// main loop never waits on a caller's lock while that caller waits on the main loop.
class PulseInputStream final : public AudioInputStream {
public:
    PulseInputStream(const std::optional<std::string>& server, const std::string& id, AudioInputCallbacks callbacks);
    ~PulseInputStream() override;

    AudioStreamFormat format() const override { return format_; }
    bool isRunning() const override { return running_.load(); }

private:
    struct Item {
        std::vector<float> samples;
        std::optional<AudioStreamEventKind> event;
    };

    static void onState(pa_stream* stream, void* userdata);
    static void onRead(pa_stream* stream, size_t length, void* userdata);
    static void onMoved(pa_stream* stream, void* userdata);
    static void onSuspended(pa_stream* stream, void* userdata);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata);

    void post(Item item);
    void read(std::stop_token stop);
    void closeStream();

    AudioInputCallbacks callbacks_;
    pa_stream* stream_ = nullptr;
    AudioStreamFormat format_;
    bool followsDefault_ = false;
    std::string defaultSource_; // main loop only
    bool reportedRemoval_ = false; // main loop only
    std::atomic<bool> running_{false};

    std::mutex queueMutex_;
    std::condition_variable_any queueChanged_;
    std::deque<Item> queue_;
    std::jthread reader_;
    // Last: destroyed first, so the main loop has stopped before anything its callbacks touch goes away.
    PulseLoop loop_;
};

} // namespace quillora
