/*
 * Fills the date, time and operating-system fields of a prompt snapshot. Two ICU formatters render
 * the same instant in the host time zone. The system text joins the uname kernel release with the
 * distribution's PRETTY_NAME.
 */
#include "config/prompt_context_snapshot.h"

#include "util/atomic_file.h"
#include "util/icu_text.h"
#include "util/text.h"

#include <sys/utsname.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace quillora {

namespace {

// Formats in the host's current time zone (TZ is read at each call, not cached by ICU's default zone).
std::string formatDate(SystemTime now, const char* pattern, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), locale, status);
    // An invalid pattern or locale yields an empty string instead of throwing, which keeps the
    // constructor from failing.
    if (U_FAILURE(status)) return {};
    formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(millis), text);
    return fromUnicode(text);
}

// "PRETTY_NAME" of /etc/os-release without its quotes; empty when unreadable.
std::string distributionName() {
    try {
        for (const auto& line : split(readFile("/etc/os-release"), '\n')) {
            if (!startsWith(line, "PRETTY_NAME=")) continue;
            // 12 is the length of "PRETTY_NAME=", so only the value remains.
            std::string value = trimmed(line.substr(12));
            // Quotes are stripped only when both ends carry the same quote character, so "Debian"
            // becomes Debian and a lone quote stays.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    } catch (const std::exception&) {
    }
    // A missing or unreadable file, or no PRETTY_NAME line, gives empty, which the caller then
    // omits.
    return {};
}

// "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))".
std::string operatingSystemDescription() {
    std::string description = "Linux";
    struct utsname name {};
    if (::uname(&name) == 0) description.append(" ").append(name.release);
    if (const std::string distribution = distributionName(); !distribution.empty()) {
        description.append(" (").append(distribution).append(")");
    }
    return description;
}

} // namespace

// The POSIX locale keeps the time's form fixed whatever the user's locale, while the date follows
// the default locale.
PromptContextSnapshot::PromptContextSnapshot(SystemTime now)
    : todayDate(formatDate(now, "yyyy-MM-dd", icu::Locale::getDefault())),
      currentTime(formatDate(now, "yyyy-MM-dd HH:mm:ss '(GMT'Z')'", icu::Locale("en_US_POSIX"))),
      os(operatingSystemDescription()) {}

} // namespace quillora
