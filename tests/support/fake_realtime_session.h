#pragma once

#include "ai/realtime/realtime_session.h"
#include "support/fake_http_peer.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// A realtime session without a socket. The test drives it through its shared control: sends transcript updates
// as the service would, and scripts what `finish` returns.
class FakeRealtimeSession final : public RealtimeSession {
public:
    struct Control {
        mutable std::mutex mutex;
        std::vector<RealtimeSessionParameters> created; // parameters of every session made, in order
        std::string finalText;
        std::exception_ptr finishError;
        std::shared_ptr<Gate> finishGate; // finish and testConnection wait for it (or their stop token)
        std::exception_ptr testConnectionError;
        int connectionTests = 0;
        bool noSpeechDetected = false;
        bool metaFinalTranscriptDropped = false;
        bool receivedTranscriptEvent = true;
        int starts = 0;
        int cancels = 0;
        int quietStops = 0;
        std::size_t appendedSamples = 0;
        std::function<void(const std::string&)> onTranscript; // of the latest session

        // Sends a cumulative transcript to the latest session's owner, on the caller's thread.
        void sendTranscript(const std::string& text) const;
        int cancelCount() const {
            std::lock_guard lock(mutex);
            return cancels;
        }
    };

    explicit FakeRealtimeSession(std::shared_ptr<Control> control) : control_(std::move(control)) {}

    void start() override;
    void append(const std::vector<int16_t>& samples, double sampleRate, int channels) override;
    std::string finish(double completionTimeoutSeconds, std::stop_token stop) override;
    void cancel() override;
    void requestQuietStop() override;
    void testConnection(std::stop_token stop) override;
    bool noSpeechDetected() const override;
    bool metaFinalTranscriptDropped() const override;
    bool receivedTranscriptEvent() const override;

    static RealtimeSessionFactory factory(std::shared_ptr<Control> control);

private:
    std::shared_ptr<Control> control_;
};

} // namespace quillora::test
