/*
 * Implements the socketless session. Every session made by one factory shares one Control, so
 * counters, scripted results and the finish gate live there, and each method only updates or reads
 * it under Control's mutex. The test keeps the Control to push transcripts and to inspect what the
 * code under test did.
 */
#include "support/fake_realtime_session.h"

#include "util/cancellation.h"

namespace quillora::test {

// Copies the callback under the lock and calls it outside, so the callback may itself read or
// change the control.
void FakeRealtimeSession::Control::sendTranscript(const std::string& text) const {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex);
        callback = onTranscript;
    }
    if (callback)
        callback(text);
}

void FakeRealtimeSession::start() {
    std::lock_guard lock(control_->mutex);
    ++control_->starts;
}

void FakeRealtimeSession::append(const std::vector<int16_t>& samples, double, int) {
    std::lock_guard lock(control_->mutex);
    // Counts samples summed over all calls, not frames; the sample rate and channel count are
    // ignored.
    control_->appendedSamples += samples.size();
}

namespace {

// Holds until the control's gate opens or `stop` is requested.
void waitForFinishGate(FakeRealtimeSession::Control& control, const std::stop_token& stop) {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(control.mutex);
        gate = control.finishGate;
    }
    if (gate) {
        // Polls every 5 ms, and a stop request breaks out of the loop. The throwIfStopped below
        // then throws; it also throws when no gate is set and stop was already requested.
        while (!gate->wait(std::chrono::milliseconds(5))) {
            if (stop.stop_requested())
                break;
        }
    }
    throwIfStopped(stop);
}

} // namespace

void FakeRealtimeSession::testConnection(std::stop_token stop) {
    {
        std::lock_guard lock(control_->mutex);
        // The attempt is counted before waiting, so a test can see it while the gate holds the
        // call.
        ++control_->connectionTests;
    }
    waitForFinishGate(*control_, stop);
    std::lock_guard lock(control_->mutex);
    if (control_->testConnectionError)
        std::rethrow_exception(control_->testConnectionError);
}

std::string FakeRealtimeSession::finish(double, std::stop_token stop) {
    waitForFinishGate(*control_, stop);
    std::lock_guard lock(control_->mutex);
    if (control_->finishError)
        std::rethrow_exception(control_->finishError);
    return control_->finalText;
}

void FakeRealtimeSession::cancel() {
    std::lock_guard lock(control_->mutex);
    ++control_->cancels;
}

void FakeRealtimeSession::requestQuietStop() {
    std::lock_guard lock(control_->mutex);
    ++control_->quietStops;
}

bool FakeRealtimeSession::receivedTranscriptEvent() const {
    std::lock_guard lock(control_->mutex);
    return control_->receivedTranscriptEvent;
}

bool FakeRealtimeSession::noSpeechDetected() const {
    std::lock_guard lock(control_->mutex);
    return control_->noSpeechDetected;
}

bool FakeRealtimeSession::metaFinalTranscriptDropped() const {
    std::lock_guard lock(control_->mutex);
    return control_->metaFinalTranscriptDropped;
}

RealtimeSessionFactory FakeRealtimeSession::factory(std::shared_ptr<Control> control) {
    return [control](RealtimeSessionParameters parameters) {
        {
            std::lock_guard lock(control->mutex);
            // Each new session replaces the transcript callback, so sendTranscript reaches only
            // the latest session.
            control->onTranscript = parameters.onTranscript;
            control->created.push_back(std::move(parameters));
        }
        return std::make_unique<FakeRealtimeSession>(control);
    };
}

} // namespace quillora::test
