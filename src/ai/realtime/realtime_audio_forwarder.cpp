/*
 * Decouples audio capture from a possibly slow sender. submit appends to a mutex-guarded deque,
 * and a single jthread worker pops buffers in order and sends each one with the lock released. The
 * flags accepting_, cancelled_ and sending_ are all guarded by mutex_. They let finish wait for a
 * full drain, while stopAccepting and the destructor drop the queue. changed_ is notified after
 * each queue change and each completed send.
 */
#include "ai/realtime/realtime_audio_forwarder.h"

namespace quillora {

// worker_ is declared last, so the thread starts only after the mutex, condition variable and
// flags are constructed.
RealtimeAudioForwarder::RealtimeAudioForwarder(Sender sender)
    : sender_(std::move(sender)), worker_([this](std::stop_token stop) { run(stop); }) {}

RealtimeAudioForwarder::~RealtimeAudioForwarder() {
    stopAccepting();
    worker_.request_stop();
    // jthread joins here, after the send in progress (if any) returned.
}

void RealtimeAudioForwarder::submit(std::vector<int16_t> samples, double sampleRate, int channels) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) return;
        pending_.push_back(Buffer{std::move(samples), sampleRate, channels});
    }
    changed_.notify_all();
}

void RealtimeAudioForwarder::finish(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    accepting_ = false;
    // This stop-aware wait returns false when stop is requested before the queue is empty and the
    // worker is idle.
    const bool drained = changed_.wait(lock, stop, [this] { return pending_.empty() && !sending_; });
    if (drained) return;
    lock.unlock();
    stopAccepting();
    lock.lock();
    // A plain wait, not stop-aware, so finish never returns while the sender is still running.
    changed_.wait(lock, [this] { return !sending_; });
}

void RealtimeAudioForwarder::stopAccepting() {
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        cancelled_ = true;
        pending_.clear();
    }
    changed_.notify_all();
}

std::size_t RealtimeAudioForwarder::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void RealtimeAudioForwarder::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        // The worker exits only when stop is requested while the queue is empty.
        if (!changed_.wait(lock, stop, [this] { return !pending_.empty(); })) return;
        // After a cancel, buffers found in the queue are discarded rather than sent.
        if (cancelled_) {
            pending_.clear();
            continue;
        }
        Buffer buffer = std::move(pending_.front());
        pending_.pop_front();
        sending_ = true;
        // The lock is released for the send so submit never waits on the sender.
        lock.unlock();
        try {
            if (sender_) sender_(buffer.samples, buffer.sampleRate, buffer.channels);
        } catch (...) {
            // The session records its own audio-path failures; a throwing sender must not end the stream.
        }
        lock.lock();
        sending_ = false;
        // This wakes finish, which may be waiting for sending_ to clear.
        changed_.notify_all();
    }
}

} // namespace quillora
