/*
 * Records what each call to the text-output service would deliver as one event string in a shared
 * Record, under its mutex, so a test can check the order of deliveries across every service a
 * factory builds. Injected errors come out of the matching call. Most are taken with std::exchange
 * and so fail one call only, while the reconcile error stays set. injectText can also be held at a
 * gate until the test opens it or the run is stopped.
 */
#include "support/fake_system_tool_service.h"

#include "util/cancellation.h"

#include <utility>

namespace quillora::test {

void FakeSystemToolService::injectText(const std::string& text, std::stop_token stop) {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(record_->mutex);
        // The gate is copied out under the lock and waited on without it, so the test can still
        // read or change the record while this call is blocked.
        gate = record_->injectGate;
    }
    if (gate) {
        // Released by the test, or by the stop of the run that waits here.
        while (!gate->wait(std::chrono::milliseconds(5))) {
            // Each 5 ms timeout rechecks the stop token, so a stopped run leaves the wait even if
            // the gate is never opened.
            if (stop.stop_requested())
                break;
        }
    }
    // This check comes before the error is taken and the event is recorded, so a run that stops
    // here records nothing.
    throwIfStopped(stop);
    std::lock_guard lock(record_->mutex);
    if (auto error = std::exchange(record_->injectError, nullptr))
        std::rethrow_exception(error);
    record_->events.push_back("type:" + text);
}

void FakeSystemToolService::waitForPendingInjection(std::stop_token stop) {
    throwIfStopped(stop);
    std::lock_guard lock(record_->mutex);
    if (auto error = std::exchange(record_->waitError, nullptr))
        std::rethrow_exception(error);
    record_->events.push_back("wait");
}

void FakeSystemToolService::reconcileStreamingText(int deleteCharacters, const std::string& insertText,
                                                   const std::string&) {
    std::lock_guard lock(record_->mutex);
    // This error is not exchanged, so it stays in place and every edit fails until the test clears
    // it.
    if (record_->reconcileError)
        std::rethrow_exception(record_->reconcileError);
    record_->events.push_back("edit:-" + std::to_string(deleteCharacters) + "+" + insertText);
}

void FakeSystemToolService::sendKeys(const std::string& keys) {
    std::lock_guard lock(record_->mutex);
    if (auto error = std::exchange(record_->keysError, nullptr))
        std::rethrow_exception(error);
    record_->events.push_back("keys:" + keys);
}

void FakeSystemToolService::action(const std::string& what) {
    std::lock_guard lock(record_->mutex);
    record_->toolActions.push_back(what);
}

// Every service the factory makes shares the one record captured here, and the InputOptions are
// ignored.
SystemToolServiceFactory FakeSystemToolService::factory(std::shared_ptr<Record> record) {
    return [record](const InputOptions&) { return std::make_unique<FakeSystemToolService>(record); };
}

} // namespace quillora::test
