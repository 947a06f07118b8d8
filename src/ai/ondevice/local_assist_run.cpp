/*
 * Holds the shared state of one race between the cloud and on-device transcripts. That state is
 * the on-device result slot, the speculative correction task and its outcome, the phase, and named
 * timings measured from release. Each accessor and mutator takes the run's mutex, so threads that
 * record results and the code that decides the race see consistent values. Once resolve or
 * cancelAll sets the phase to resolved, startSpeculativeIfRacing, whileRacing and
 * markDisplayedCorrectedWhileRacing stop running their callbacks. archiveJSON snapshots the whole
 * state together with the caller's decision and extra keys.
 */
#include "ai/ondevice/local_assist_run.h"

#include "util/exception_description.h"
#include "util/text.h"

#include <cmath>

namespace quillora {

std::string_view rawValue(LocalAssistLocalReason reason) {
    switch (reason) {
    case LocalAssistLocalReason::cloudDeadline: return "cloudDeadline";
    case LocalAssistLocalReason::cloudFailed: return "cloudFailed";
    case LocalAssistLocalReason::userAccepted: return "userAccepted";
    }
    return "";
}

// The cloud deadline depends on the grace period, but the local wait deadline is always 3000 ms
// after release. For example, a grace of 1500 puts the deadline at 1.5 s and the local wait
// deadline at 3 s.
LocalAssistRun::LocalAssistRun(Clock::time_point releasedAt, std::int64_t cloudGraceMilliseconds)
    : releasedAt(releasedAt), deadline(releasedAt + std::chrono::milliseconds(cloudGraceMilliseconds)),
      localWaitDeadline(releasedAt + std::chrono::milliseconds(3000)) {}

std::int64_t LocalAssistRun::elapsedMs(Clock::time_point at) const {
    // The result is rounded to the nearest millisecond, so 1234.6 ms gives 1235. A time before
    // release gives a negative value.
    const double ms = std::chrono::duration<double, std::milli>(at - releasedAt).count();
    return static_cast<std::int64_t>(std::round(ms));
}

void LocalAssistRun::recordLocalFailure(const std::exception_ptr& error, Clock::time_point now) {
    std::lock_guard guard(lock_);
    // An unusable slot makes localProcessed return nothing, whatever text an earlier call left.
    slot_ = Slot::unusable;
    localError_ = exceptionDescription(error);
    timings_["localFailedMs"] = elapsedMs(now);
}

void LocalAssistRun::recordLocal(const std::string& raw, const std::string& processed, LocalAssistOutputPolicy policy,
                                 Clock::time_point now) {
    std::lock_guard guard(lock_);
    localRaw_ = raw;
    policy_ = policy;
    // A result that is blank after trimming counts as unusable, like a failure. The raw text is
    // still kept for the archive.
    slotText_ = trimmed(processed);
    slot_ = slotText_.empty() ? Slot::unusable : Slot::ready;
    // Timings are keyed by event name, so a repeated event overwrites its earlier time.
    timings_["localReadyMs"] = elapsedMs(now);
}

std::shared_ptr<LocalAssistRun::SpeculativeTask>
LocalAssistRun::startSpeculativeIfRacing(const std::function<std::shared_ptr<SpeculativeTask>()>& start) {
    std::lock_guard guard(lock_);
    // `start` runs while the non-recursive mutex is held, so it must not call any of the run's
    // locking methods.
    if (phase_ != Phase::racing)
        return nullptr;
    speculativeTask_ = start();
    return speculativeTask_;
}

void LocalAssistRun::recordSpeculativeResult(const PromptCorrectionResult& result, const std::string& finalized,
                                             Clock::time_point now) {
    std::lock_guard guard(lock_);
    speculativeOutcome_ = SpeculativeOutcome{result, finalized};
    timings_["speculativeDoneMs"] = elapsedMs(now);
}

void LocalAssistRun::recordSpeculativeFailure(const std::string& message, Clock::time_point now) {
    std::lock_guard guard(lock_);
    speculativeError_ = message;
    timings_["speculativeFailedMs"] = elapsedMs(now);
}

void LocalAssistRun::markElapsed(const std::string& key, Clock::time_point now) {
    std::lock_guard guard(lock_);
    timings_[key] = elapsedMs(now);
}

std::optional<std::string> LocalAssistRun::localProcessed() const {
    std::lock_guard guard(lock_);
    return slot_ == Slot::ready ? std::optional<std::string>(slotText_) : std::nullopt;
}
std::optional<std::string> LocalAssistRun::localRaw() const {
    std::lock_guard guard(lock_);
    return localRaw_;
}
LocalAssistRun::Slot LocalAssistRun::slot() const {
    std::lock_guard guard(lock_);
    return slot_;
}
std::optional<LocalAssistOutputPolicy> LocalAssistRun::outputPolicy() const {
    std::lock_guard guard(lock_);
    return policy_;
}
bool LocalAssistRun::speculativeUsable() const {
    std::lock_guard guard(lock_);
    // The speculative correction counts as usable once a task was started and until a failure is
    // recorded; it does not need an outcome.
    return speculativeTask_ && !speculativeError_;
}
std::optional<LocalAssistRun::SpeculativeOutcome> LocalAssistRun::speculativeOutcome() const {
    std::lock_guard guard(lock_);
    return speculativeOutcome_;
}
std::shared_ptr<LocalAssistRun::SpeculativeTask> LocalAssistRun::speculativeTask() const {
    std::lock_guard guard(lock_);
    return speculativeTask_;
}
std::optional<LocalAssistRun::Preparation> LocalAssistRun::preparation() const {
    std::lock_guard guard(lock_);
    return preparation_;
}
void LocalAssistRun::setPreparation(Preparation preparation) {
    std::lock_guard guard(lock_);
    preparation_ = std::move(preparation);
}
LocalAssistRun::Phase LocalAssistRun::phase() const {
    std::lock_guard guard(lock_);
    return phase_;
}
void LocalAssistRun::resolve() {
    std::lock_guard guard(lock_);
    phase_ = Phase::resolved;
}
bool LocalAssistRun::displayedCorrected() const {
    std::lock_guard guard(lock_);
    return displayedCorrected_;
}

bool LocalAssistRun::whileRacing(const std::function<void()>& body) {
    std::lock_guard guard(lock_);
    if (phase_ != Phase::racing)
        return false;
    // `body` runs under the lock, so resolve or cancelAll cannot slip in between the phase test
    // and the body. Like `start`, it must not call back into the run.
    body();
    return true;
}

bool LocalAssistRun::markDisplayedCorrectedWhileRacing(const std::function<void()>& preview) {
    std::lock_guard guard(lock_);
    if (phase_ != Phase::racing)
        return false;
    displayedCorrected_ = true;
    preview();
    return true;
}

void LocalAssistRun::setWorkTask(std::stop_source task) {
    std::lock_guard guard(lock_);
    workTask_ = std::move(task);
}

void LocalAssistRun::cancelSpeculative() {
    // The task is copied under the lock and cancelled after the lock is released.
    std::shared_ptr<SpeculativeTask> task = speculativeTask();
    if (task)
        task->cancel();
}

void LocalAssistRun::cancelAll() {
    // The handles are copied under the lock, and the phase is set in the same step. Stop callbacks
    // registered on the token run inside request_stop, so calling it after the lock is released
    // lets them use the run.
    std::optional<std::stop_source> work;
    std::shared_ptr<SpeculativeTask> speculative;
    {
        std::lock_guard guard(lock_);
        phase_ = Phase::resolved;
        work = workTask_;
        speculative = speculativeTask_;
    }
    if (work)
        work->request_stop();
    if (speculative)
        speculative->cancel();
}

nlohmann::json LocalAssistRun::archiveJSON(const std::string& decision, const std::optional<std::string>& cloudRaw,
                                           const nlohmann::json& extra) const {
    using nlohmann::json;
    std::lock_guard guard(lock_);
    auto orNull = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
    json object = {{"decision", decision},
                   {"cloudText", orNull(cloudRaw)},
                   {"localText", orNull(localRaw_)},
                   {"localError", orNull(localError_)},
                   {"cloudGraceMilliseconds", elapsedMs(deadline)},
                   {"speculativeCorrectionStarted", speculativeTask_ != nullptr},
                   {"speculativeCorrectedText",
                    speculativeOutcome_ ? json(speculativeOutcome_->finalized) : json(nullptr)},
                   {"speculativeError", orNull(speculativeError_)},
                   {"displayedCorrectedPreview", displayedCorrected_},
                   {"timings", timings_}};
    // Extra keys overwrite built-in keys of the same name.
    for (const auto& item : extra.items())
        object[item.key()] = item.value();
    return object;
}

} // namespace quillora
