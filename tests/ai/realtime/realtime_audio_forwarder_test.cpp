/*
 * Tests the forwarder that hands captured audio buffers to a send callback. Buffers are sent one
 * at a time in submit order, and finish waits for the queue to drain. stopAccepting discards what
 * is pending and refuses new buffers, and a stop token passed to finish drops pending buffers
 * instead of sending them. Promises hold the first send open, so later buffers are provably queued
 * while it runs.
 */
#include "ai/realtime/realtime_audio_forwarder.h"

#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// Keeps each buffer's first sample, which the tests use as its sequence number. It locks because
// sends run off the test thread.
struct Recorder {
    std::mutex mutex;
    std::vector<int16_t> firsts;
    void record(const std::vector<int16_t>& samples) {
        std::lock_guard lock(mutex);
        firsts.push_back(samples.front());
    }
    std::vector<int16_t> seen() {
        std::lock_guard lock(mutex);
        return firsts;
    }
};

TEST(RealtimeAudioForwarder, KeepsCaptureOrderWithASlowSenderAndIgnoresLateBuffers) {
    Recorder recorder;
    RealtimeAudioForwarder forwarder([&](const std::vector<int16_t>& samples, double rate, int channels) {
        EXPECT_EQ(rate, 48000.0);
        EXPECT_EQ(channels, 2);
        if (samples.front() == 0) std::this_thread::sleep_for(30ms); // the first send is slow
        recorder.record(samples);
    });
    // While the first send sleeps, the other 19 buffers queue up, and the expected order proves
    // they are still sent in submit order.
    for (int16_t i = 0; i < 20; ++i) forwarder.submit({i, i}, 48000.0, 2);
    // finish returns only after all 20 are sent, and the submit after it is dropped.
    forwarder.finish();
    forwarder.submit({99, 99}, 48000.0, 2);
    std::vector<int16_t> expected;
    for (int16_t i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(recorder.seen(), expected);
}

TEST(RealtimeAudioForwarder, FinishWithNothingSubmittedReturnsAtOnce) {
    // The sender fails the test if it is ever called.
    RealtimeAudioForwarder forwarder([](const std::vector<int16_t>&, double, int) { ADD_FAILURE(); });
    forwarder.finish();
}

TEST(RealtimeAudioForwarder, StopAcceptingDropsPendingButLetsTheRunningSendEnd) {
    Recorder recorder;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    RealtimeAudioForwarder forwarder([&](const std::vector<int16_t>& samples, double, int) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        recorder.record(samples);
    });
    forwarder.submit({1}, 16000.0, 1);
    // Waiting until the first send is inside the callback ensures that 2 and 3 are pending, not
    // running.
    entered.get_future().wait();
    forwarder.submit({2}, 16000.0, 1);
    forwarder.submit({3}, 16000.0, 1);
    forwarder.stopAccepting();
    // Refused, because the forwarder no longer accepts buffers.
    forwarder.submit({4}, 16000.0, 1);
    // Released from another thread because finish blocks this one until the held send ends.
    std::thread releaser([&] {
        std::this_thread::sleep_for(10ms);
        release.set_value();
    });
    forwarder.finish(); // returns once the running send has ended
    releaser.join();
    EXPECT_EQ(recorder.seen(), std::vector<int16_t>{1});
}

TEST(RealtimeAudioForwarder, AStoppedFinishDropsThePendingBuffers) {
    Recorder recorder;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    RealtimeAudioForwarder forwarder([&](const std::vector<int16_t>& samples, double, int) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        recorder.record(samples);
    });
    forwarder.submit({1}, 16000.0, 1);
    entered.get_future().wait();
    forwarder.submit({2}, 16000.0, 1);
    std::stop_source stop;
    bool dropped = false;
    // The running send ends only once the stopped finish has dropped {2}: released earlier, it would send it.
    std::thread canceller([&] {
        stop.request_stop();
        dropped = test::eventually([&] { return forwarder.pendingCount() == 0; }, 20s);
        release.set_value();
    });
    forwarder.finish(stop.get_token());
    canceller.join();
    EXPECT_TRUE(dropped);
    EXPECT_EQ(recorder.seen(), std::vector<int16_t>{1});
}

} // namespace
} // namespace quillora
