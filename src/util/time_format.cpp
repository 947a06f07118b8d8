/*
 * Formats time points with strftime and parses the ISO 8601 form back. Formatting splits the time
 * into whole seconds and milliseconds and expands the extra %f directive itself. It then hands the
 * pattern to strftime with a local or UTC broken-down time. Parsing needs a fixed-width date and
 * time, an optional fraction and a zone.
 */
#include "util/time_format.h"

#include <cstdio>
#include <ctime>

namespace quillora {

namespace {

std::string format(SystemTime time, std::string_view pattern, bool local) {
    using namespace std::chrono;
    // Using floor rather than truncation keeps millis between 0 and 999 before the epoch: half a
    // second before it is second -1 plus 500 ms.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto millis = duration_cast<milliseconds>(time - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
    if (local) localtime_r(&t, &tm);
    else gmtime_r(&t, &tm);

    std::string expanded;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'f') {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(millis));
            expanded += buffer;
            ++i;
        } else if (pattern[i] == '%' && i + 1 < pattern.size()) {
            expanded.push_back(pattern[i]);
            expanded.push_back(pattern[++i]);
        } else {
            expanded.push_back(pattern[i]);
        }
    }
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, expanded.c_str(), &tm);
    return std::string(buffer, n);
}

} // namespace

std::string formatIso8601Utc(SystemTime time, FractionalSeconds fraction) {
    return format(time, fraction == FractionalSeconds::milliseconds ? "%Y-%m-%dT%H:%M:%S.%fZ" : "%Y-%m-%dT%H:%M:%SZ",
                  false);
}

std::string formatLocalTime(SystemTime time, std::string_view pattern) { return format(time, pattern, true); }
std::string formatUtcTime(SystemTime time, std::string_view pattern) { return format(time, pattern, false); }

std::optional<SystemTime> parseIso8601(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    const std::string s(text);
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        long long scale = 100000000;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Each digit is worth a tenth of the one before it, starting at 100 ms: ".5" gives
            // 500000000 ns and ".123" gives 123000000 ns.
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh = 0, om = 0;
        if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2 || s.size() != pos + 6) return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const auto ymd = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    // Subtracting the offset turns local wall time into UTC: "+05:30" gives 330 minutes, so 10:00
    // becomes 04:30 UTC.
    auto tp = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - minutes{offsetMinutes};
    return time_point_cast<system_clock::duration>(tp + nanoseconds{nanos});
}

} // namespace quillora
