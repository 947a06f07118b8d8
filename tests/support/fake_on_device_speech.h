/*
 * Provides two fakes for code that runs on-device speech on background threads. The first is an
 * analyzer whose answer, failure, installed state and hold gate are set by the test under one
 * mutex. The second is a sleeper that turns every wait into a move of a shared ManualClock.
 */
#pragma once

#include "ai/ondevice/on_device_speech_runtime.h"
#include "support/fake_http_peer.h"
#include "support/fake_sleeper.h"
#include "util/cancellation.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace quillora::test {

// An on-device speech analyzer for local assist: installed for every locale, answering with a scripted text,
// optionally held until the test opens its gate.
class FakeOnDeviceSpeech final : public OnDeviceSpeechRuntime {
public:
    bool operatingSystemSupported() const override { return true; }
    bool hardwareAvailable() const override { return true; }
    std::optional<std::string> resolveLocale(const std::string& requested) override { return requested; }
    bool installedLocalesContain(const std::string&) override {
        std::lock_guard lock(mutex_);
        return installed_;
    }
    // The gate is polled every 2 ms so that a stop request ends the hold through throwIfStopped
    // rather than waiting for the gate. Once released, a scripted error wins over the text, and
    // the text is empty unless answer was called.
    std::string transcribeForLocalAssist(std::string_view, const std::string&, std::stop_token stop) override {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            gate = gate_;
        }
        if (gate) {
            while (!gate->wait(std::chrono::milliseconds(2)))
                throwIfStopped(stop);
        }
        throwIfStopped(stop);
        std::lock_guard lock(mutex_);
        if (error_)
            std::rethrow_exception(error_);
        return text_;
    }

    void answer(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    void hold(std::shared_ptr<Gate> gate) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        error_ = error;
    }
    void setInstalled(bool installed) {
        std::lock_guard lock(mutex_);
        installed_ = installed;
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::shared_ptr<Gate> gate_;
    std::exception_ptr error_;
    bool installed_ = true;
};

// Moves a clock by every wait and lets real time pass briefly, so other threads progress between polls.
class SteppingSleeper final : public Sleeper {
public:
    explicit SteppingSleeper(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop) override {
        // The clock moves by the whole requested duration while only about 1 ms of real time
        // passes, interruptible by `stop`. The result is whatever sleepFor returns.
        clock_->advance(duration);
        return sleepFor(std::chrono::milliseconds(1), stop);
    }

private:
    std::shared_ptr<ManualClock> clock_;
};

} // namespace quillora::test
