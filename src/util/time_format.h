#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-02-01T09:05:03Z", or with milliseconds "2026-02-01T09:05:03.007Z".
enum class FractionalSeconds { omitted, milliseconds };
std::string formatIso8601Utc(SystemTime time, FractionalSeconds fraction = FractionalSeconds::omitted);
// Accepts "Z" or a "+hh:mm" offset, with or without a fraction.
std::optional<SystemTime> parseIso8601(std::string_view text);

// strftime pattern in the process's local time zone (TZ), plus the milliseconds as three digits where the
// pattern holds "%f" (not a strftime field; replaced before formatting).
std::string formatLocalTime(SystemTime time, std::string_view pattern);
std::string formatUtcTime(SystemTime time, std::string_view pattern);

// An injectable source of the current time, so tests can pin it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual SystemTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    SystemTime now() const override { return std::chrono::system_clock::now(); }
};

} // namespace quillora
