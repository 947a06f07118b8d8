#pragma once

#include "ai/clients/prompt_correction_result.h"
#include "conversion/output_conversion_pipeline.h"
#include "util/background_task.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora {

// Whether the local result may be accepted with Return, and whether it may replace a late or failed cloud text.
struct LocalAssistOutputPolicy {
    bool allowsEnterAccept = true;
    bool allowsLocalSubstitution = false;
    bool operator==(const LocalAssistOutputPolicy&) const = default;
};

// Why the on-device transcript won the race.
enum class LocalAssistLocalReason { cloudDeadline, cloudFailed, userAccepted };
std::string_view rawValue(LocalAssistLocalReason reason);

// The race of one stopped realtime recording between the cloud transcript and the on-device one. Every field
// but the three times is guarded by the run's own lock.
class LocalAssistRun {
public:
    using Clock = std::chrono::steady_clock;
    using SpeculativeTask = BackgroundTask<PromptCorrectionResult>;
    enum class Phase { racing, resolved };
    enum class Slot { pending, ready, unusable };
    struct Preparation {
        std::string systemPrompt;
        OutputConversionPipeline pipeline;
    };
    struct SpeculativeOutcome {
        PromptCorrectionResult result;
        std::string finalized;
    };

    LocalAssistRun(Clock::time_point releasedAt, std::int64_t cloudGraceMilliseconds);

    const Clock::time_point releasedAt;
    const Clock::time_point deadline;
    const Clock::time_point localWaitDeadline;

    void recordLocalFailure(const std::exception_ptr& error, Clock::time_point now);
    void recordLocal(const std::string& raw, const std::string& processed, LocalAssistOutputPolicy policy,
                     Clock::time_point now);
    // Calls `start` and keeps its task only while racing; nothing afterwards.
    std::shared_ptr<SpeculativeTask> startSpeculativeIfRacing(const std::function<std::shared_ptr<SpeculativeTask>()>& start);
    void recordSpeculativeResult(const PromptCorrectionResult& result, const std::string& finalized,
                                 Clock::time_point now);
    void recordSpeculativeFailure(const std::string& message, Clock::time_point now);
    void markElapsed(const std::string& key, Clock::time_point now);

    std::optional<std::string> localProcessed() const;
    std::optional<std::string> localRaw() const;
    Slot slot() const;
    std::optional<LocalAssistOutputPolicy> outputPolicy() const;
    bool speculativeUsable() const;
    std::optional<SpeculativeOutcome> speculativeOutcome() const;
    std::shared_ptr<SpeculativeTask> speculativeTask() const;
    std::optional<Preparation> preparation() const;
    void setPreparation(Preparation preparation);
    Phase phase() const;
    void resolve();
    bool displayedCorrected() const;

    // Runs `body` under the run's lock while it is still racing (a preview and its phase test as one step).
    bool whileRacing(const std::function<void()>& body);
    // Marks the corrected preview shown, under the lock, while racing.
    bool markDisplayedCorrectedWhileRacing(const std::function<void()>& preview);

    void setWorkTask(std::stop_source task);
    void cancelSpeculative();
    // Resolves the race and cancels the work and the speculative correction; returns at once.
    void cancelAll();

    nlohmann::json archiveJSON(const std::string& decision, const std::optional<std::string>& cloudRaw,
                               const nlohmann::json& extra) const;

private:
    std::int64_t elapsedMs(Clock::time_point at) const;

    mutable std::mutex lock_;
    Phase phase_ = Phase::racing;
    std::optional<std::string> localRaw_;
    Slot slot_ = Slot::pending;
    std::string slotText_;
    std::optional<std::string> localError_;
    std::optional<LocalAssistOutputPolicy> policy_;
    std::optional<std::stop_source> workTask_;
    std::optional<std::string> speculativeError_;
    std::optional<Preparation> preparation_;
    std::shared_ptr<SpeculativeTask> speculativeTask_;
    std::optional<SpeculativeOutcome> speculativeOutcome_;
    bool displayedCorrected_ = false;
    std::map<std::string, std::int64_t> timings_;
};

} // namespace quillora
