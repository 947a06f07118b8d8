/*
 * Keeps the gate's state under one mutex. requestSkip moves it from armed to skipped,
 * enterToolAction from armed to toolsStarted, and finish to finished unless it was skipped.
 * Skipped is never left, and only a transition out of armed runs the skip handler.
 */
#include "ai/tools/correction_skip_gate.h"

#include "util/cancellation.h"

namespace quillora {

bool CorrectionSkipGate::requestSkip() {
    std::function<void()> handler;
    {
        std::lock_guard lock(lock_);
        // A second skip, or one after a tool started or after finish, returns false, so the
        // handler runs at most once.
        if (state_ != State::armed)
            return false;
        state_ = State::skipped;
        // Moved out and cleared under the lock, so a concurrent requestSkip or finish cannot run
        // or drop it twice.
        handler = std::move(skipHandler_);
        skipHandler_ = nullptr;
    }
    // Outside the lock: the handler stops the correction and may take locks of its own.
    if (handler)
        handler();
    return true;
}

bool CorrectionSkipGate::finish() {
    std::lock_guard lock(lock_);
    const bool wasSkipped = state_ == State::skipped;
    // A skipped gate stays skipped, so a tool action arriving later still throws.
    if (!wasSkipped) {
        state_ = State::finished;
        skipHandler_ = nullptr;
    }
    return wasSkipped;
}

CorrectionSkipGate::State CorrectionSkipGate::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

void CorrectionSkipGate::enterToolAction() {
    std::lock_guard lock(lock_);
    if (state_ == State::skipped)
        throw CancellationError();
    // In toolsStarted or finished the state is left as it is and the action may run.
    if (state_ == State::armed)
        state_ = State::toolsStarted;
}

bool CorrectionSkipGate::installSkipHandler(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    // On false the caller runs the handler itself, as awaitUnlessSkipped does; a handler installed
    // after a tool started is stored but never run.
    if (state_ == State::skipped)
        return false;
    skipHandler_ = std::move(handler);
    return true;
}

} // namespace quillora
