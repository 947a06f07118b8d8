/*
 * Decides when background sync runs may start and whether a run can reuse a remembered
 * provisioning answer, and reads Retry-After header values. recordFailure raises failures and sets
 * nextAllowedAt from the exponential back-off or a later server-requested deadline; allows then
 * compares the monotonic clock against that deadline. bootstrapPlan consults the remembered answer
 * and key notice, each usable for kReuseWindow. Runs the user starts bypass both the deadline and
 * the reuse.
 */
#include "account/student_sync_throttle.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string_view>

namespace quillora {
namespace {

using std::chrono::seconds;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns none if the span runs past the text or holds a non-digit; digits("x2024", 1, 4) gives
// 2024.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<int> indexOf(std::string_view name, const std::array<std::string_view, 12>& names, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" in English whatever the process locale, read as UTC.
std::optional<std::time_t> parseHTTPDate(std::string_view text) {
    // Only the first seven weekday entries are searched; the weekday is checked for spelling, not
    // against the date.
    static constexpr std::array<std::string_view, 12> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29)
        return std::nullopt;
    // Fixed positions of the 29-character form: day at 5–6, month name at 8–10, year at 12–15, and
    // the time fields at 17, 20 and 23.
    if (!indexOf(text.substr(0, 3), kDays, 7) || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    const auto day = digits(text, 5, 2);
    const auto month = indexOf(text.substr(8, 3), kMonths, 12);
    const auto year = digits(text, 12, 4);
    const auto hour = digits(text, 17, 2);
    const auto minute = digits(text, 20, 2);
    const auto second = digits(text, 23, 2);
    if (!day || !month || !year || !hour || !minute || !second)
        return std::nullopt;
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    return timegm(&fields);
}

} // namespace

bool StudentSyncThrottle::allows(StudentSyncTrigger trigger, Instant now) const {
    // With no recorded failure there is no deadline, so background runs pass until the first
    // failure.
    if (trigger == StudentSyncTrigger::explicitRequest || !nextAllowedAt)
        return true;
    return now >= *nextAllowedAt;
}

std::chrono::seconds StudentSyncThrottle::backoffDelay(int failures) {
    // failures 1 → 60 s, 2 → 120 s, 3 → 240 s; at 6 the shift gives 1920 s, which is capped to
    // 1800 s. The clamp keeps the shift at most 16, so the int64 cannot overflow, and zero or
    // negative counts give 60 s.
    const int exponent = std::clamp(failures - 1, 0, 16);
    const std::int64_t delay = std::int64_t{60} << exponent;
    return std::min(seconds(delay), kCeiling);
}

void StudentSyncThrottle::recordFailure(Instant started, Instant now, std::optional<Delay> retryAfter) {
    failures += 1;
    // Counted from when the run started, less 5 s of slack: a first failure of a run started at t
    // allows the next one at t + 55 s.
    const Instant backoffDeadline = started + backoffDelay(failures) - seconds(5);
    if (!retryAfter) {
        nextAllowedAt = backoffDeadline;
        return;
    }
    const Delay bounded = std::min(*retryAfter, Delay(kCeiling));
    const Instant serverDeadline = now + std::chrono::duration_cast<ContinuousClock::duration>(bounded);
    // The later deadline wins. With failures = 1 and Retry-After 120 s arriving 10 s after the
    // start, back-off gives start + 55 s and the server start + 130 s, so start + 130 s applies.
    nextAllowedAt = std::max(serverDeadline, backoffDeadline);
}

StudentBootstrapPlan StudentSyncThrottle::bootstrapPlan(StudentSyncTrigger trigger, const std::string& accountID,
                                                        Instant now) const {
    if (trigger == StudentSyncTrigger::explicitRequest)
        return {};
    // The cached answer is reused only for the same account id while it is younger than 6 hours,
    // and it is tried before the key-unavailable notice, which is not tied to an account.
    if (bootstrap && bootstrap->profile.account.id == accountID && now - bootstrap->at < kReuseWindow)
        return {StudentBootstrapPlan::Kind::cached, bootstrap->profile, {}};
    if (keyUnavailable && now - keyUnavailable->at < kReuseWindow)
        return {StudentBootstrapPlan::Kind::keyUnavailable, std::nullopt, keyUnavailable->message};
    return {};
}

std::optional<StudentSyncThrottle::Delay>
StudentSyncThrottle::parseRetryAfter(const std::string& value, std::chrono::system_clock::time_point now) {
    std::string_view text = value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Delay-seconds form, e.g. " 120\t" gives 120 s. A value too large for int64 saturates to its
    // maximum instead of wrapping.
    if (!text.empty() && std::all_of(text.begin(), text.end(), isDigit)) {
        std::int64_t count = 0;
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        for (const char c : text) {
            const int digit = c - '0';
            if (count > (kMax - digit) / 10)
                return Delay(static_cast<double>(kMax));
            count = count * 10 + digit;
        }
        return Delay(static_cast<double>(count));
    }
    const auto date = parseHTTPDate(text);
    if (!date)
        return std::nullopt;
    const Delay delay = std::chrono::system_clock::from_time_t(*date) - now;
    // A date already past yields zero rather than a negative delay.
    return delay > Delay::zero() ? delay : Delay::zero();
}

} // namespace quillora
