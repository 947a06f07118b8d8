#pragma once

#include "account/student_account_records.h"
#include "util/continuous_clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace quillora {

enum class StudentSyncTrigger { background, explicitRequest };

// How a run obtains the provisioning answer.
struct StudentBootstrapPlan {
    enum class Kind { cached, keyUnavailable, request };
    Kind kind = Kind::request;
    std::optional<StudentAccountBootstrap> profile; // cached
    std::string notice;                             // keyUnavailable
};

// Keeps background runs from hammering the account service: exponential back-off after failures (honouring
// Retry-After) and reuse of the last provisioning answer for up to 6 hours. Runs a user starts always pass.
// In memory only; a plain value.
struct StudentSyncThrottle {
    using Instant = ContinuousClock::time_point;
    using Delay = std::chrono::duration<double>; // seconds, with fractions

    struct RememberedBootstrap {
        StudentAccountBootstrap profile;
        Instant at;
    };
    struct RememberedNotice {
        std::string message;
        Instant at;
    };

    std::optional<RememberedBootstrap> bootstrap;
    std::optional<RememberedNotice> keyUnavailable;
    int failures = 0;
    std::optional<Instant> nextAllowedAt;

    static constexpr std::chrono::seconds kReuseWindow{6 * 60 * 60};
    static constexpr std::chrono::seconds kCeiling{1800};

    bool allows(StudentSyncTrigger trigger, Instant now) const;
    // One failed run accepted at `started`, failing at `now`, with the answer's Retry-After if any.
    void recordFailure(Instant started, Instant now, std::optional<Delay> retryAfter);
    StudentBootstrapPlan bootstrapPlan(StudentSyncTrigger trigger, const std::string& accountID, Instant now) const;

    static std::chrono::seconds backoffDelay(int failures);
    // A "Retry-After" value as a delay from the wall-clock date `now`: whole seconds, or an HTTP date in the
    // fixed RFC 7231 form; none for anything else.
    static std::optional<Delay> parseRetryAfter(const std::string& value, std::chrono::system_clock::time_point now);
};

} // namespace quillora
