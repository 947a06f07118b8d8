#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillora {

// Hands captured audio buffers from the capture thread to the realtime session one at a time, in capture
// order, without ever blocking the capture thread: `submit` only queues under a short lock, and one worker
// thread of the forwarder calls the sender.
class RealtimeAudioForwarder {
public:
    using Sender = std::function<void(const std::vector<int16_t>& samples, double sampleRate, int channels)>;

    explicit RealtimeAudioForwarder(Sender sender);
    // Drops what is still pending and waits for a send in progress.
    ~RealtimeAudioForwarder();
    RealtimeAudioForwarder(const RealtimeAudioForwarder&) = delete;
    RealtimeAudioForwarder& operator=(const RealtimeAudioForwarder&) = delete;

    // Queues one buffer; ignored once the forwarder stopped accepting. Any thread.
    void submit(std::vector<int16_t> samples, double sampleRate, int channels);
    // Stops accepting and returns when every queued buffer has been handed over. When `stop` is requested
    // meanwhile, drops what is pending (stopAccepting) and returns once a send in progress has ended.
    void finish(std::stop_token stop = {});
    // Stops accepting and drops everything still pending; a send in progress runs to its end.
    void stopAccepting();
    // Buffers queued and not yet handed to the sender.
    std::size_t pendingCount() const;

private:
    struct Buffer {
        std::vector<int16_t> samples;
        double sampleRate = 0;
        int channels = 0;
    };

    void run(std::stop_token stop);

    Sender sender_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Buffer> pending_;
    bool sending_ = false;
    bool accepting_ = true;
    bool cancelled_ = false;
    std::jthread worker_;
};

} // namespace quillora
