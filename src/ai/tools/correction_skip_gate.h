#pragma once

#include "ai/tools/one_shot_continuation.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace quillora {

// Lets the user skip one AI correction (with Return) until its first tool acts; from then on the correction runs
// to its end. Exactly one of a skip and the first tool action wins, whichever takes the lock first. One gate
// serves one correction; it is shared by the coordinator, the guarded tool host and the key handling.
class CorrectionSkipGate {
public:
    enum class State { armed, skipped, toolsStarted, finished };

    CorrectionSkipGate() = default;
    // Asks a correction started by awaitUnlessSkipped to stop and waits for it to end.
    ~CorrectionSkipGate() = default;
    CorrectionSkipGate(const CorrectionSkipGate&) = delete;
    CorrectionSkipGate& operator=(const CorrectionSkipGate&) = delete;

    // True when the skip took effect (the gate was armed); the waiting correction then ends with no value at once.
    bool requestSkip();
    // Ends the gate's correction; true when it had been skipped.
    bool finish();
    State state() const;

    // Called before a guarded tool action: from then on no skip can take effect. Throws CancellationError when the
    // correction was skipped already, and the action must not run.
    void enterToolAction();

    // Runs `correction` on a thread of the gate's own and waits for it: its value, its error rethrown, or none when
    // the user skipped (the correction is then asked to stop and left to end by itself). A stop request on
    // `waiterStop` is passed on to the correction. Call it once per gate.
    template <typename T>
    std::optional<T> awaitUnlessSkipped(std::function<T(std::stop_token)> correction, std::stop_token waiterStop) {
        if (correction_.joinable())
            throw std::logic_error("A correction skip gate serves one correction");
        auto continuation = std::make_shared<OneShotContinuation<std::optional<T>>>();
        correction_ = std::jthread([continuation, correction = std::move(correction)](std::stop_token stop) {
            try {
                continuation->resume(std::optional<T>(correction(stop)));
            } catch (...) {
                continuation->resumeThrowing(std::current_exception());
            }
        });
        const auto skipped = [this, continuation] {
            correction_.request_stop();
            continuation->resume(std::nullopt);
        };
        std::stop_callback passOnStop(waiterStop, [this] { correction_.request_stop(); });
        if (!installSkipHandler(skipped))
            skipped();
        return continuation->wait();
    }

private:
    // Installs the handler unless the gate was skipped already; false then.
    bool installSkipHandler(std::function<void()> handler);

    mutable std::mutex lock_;
    State state_ = State::armed;
    std::function<void()> skipHandler_;
    std::jthread correction_; // last member: stopped and joined before the rest goes
};

} // namespace quillora
