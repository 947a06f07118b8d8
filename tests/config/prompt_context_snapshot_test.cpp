/*
 * Checks that a PromptContextSnapshot built from a fixed instant fills its date and time fields
 * from the process's local time zone and ICU's default locale, and leaves the process, window and
 * clipboard fields empty. Two scope guards change global state for one loop iteration at a time:
 * the TZ variable and ICU's default locale. Each guard restores the previous state when it is
 * destroyed, so a case sees only its own zone or locale.
 */
#include "config/prompt_context_snapshot.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quillora {
namespace {

// Pins TZ for one test and puts the previous value back.
class TimeZoneScope {
public:
    // Saves TZ only when it was set, so the destructor can tell an unset variable from an empty
    // one. tzset after setenv makes the C library read the new zone.
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Sets ICU's default locale (the user's locale) for one test and puts the previous one back.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : previous_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~LocaleScope() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

private:
    icu::Locale previous_;
};

TEST(PromptContextSnapshot, FormatsTheMomentInTheLocalTimeZone) {
    using namespace std::chrono;
    // The instant is 06:05:09 UTC. At GMT-11, Pago Pago sees 19:05:09 on the previous day, so only
    // that case expects 2025-01-30.
    const SystemTime moment = sys_days{2025y / January / 31} + 6h + 5min + 9s;
    struct Case {
        const char* zone;
        const char* date;
        const char* time;
    };
    for (const auto& c : {Case{"Asia/Taipei", "2025-01-31", "2025-01-31 14:05:09 (GMT+0800)"},
                          Case{"America/New_York", "2025-01-31", "2025-01-31 01:05:09 (GMT-0500)"},
                          Case{"Pacific/Pago_Pago", "2025-01-30", "2025-01-30 19:05:09 (GMT-1100)"},
                          Case{"UTC", "2025-01-31", "2025-01-31 06:05:09 (GMT+0000)"}}) {
        SCOPED_TRACE(c.zone);
        // Declared inside the loop, so each zone is restored before the next case sets its own.
        TimeZoneScope zone(c.zone);
        const PromptContextSnapshot snapshot(moment);
        EXPECT_EQ(snapshot.todayDate, c.date);
        EXPECT_EQ(snapshot.currentTime, c.time);
        EXPECT_TRUE(snapshot.os.starts_with("Linux")) << snapshot.os;
        EXPECT_EQ(snapshot.processName, "");
        EXPECT_EQ(snapshot.windowTitle, "");
        EXPECT_EQ(snapshot.clipboard, "");
        EXPECT_FALSE(snapshot.clipboardImage.has_value());
    }
}

// The date speaks the user's locale (its calendar and digits); the time is always in the POSIX form.
TEST(PromptContextSnapshot, DateFollowsTheUserLocaleAndTimeDoesNot) {
    using namespace std::chrono;
    const SystemTime moment = sys_days{2025y / January / 31} + 6h + 5min + 9s;
    TimeZoneScope zone("UTC");
    struct Case {
        const char* locale;
        const char* date;
    };
    // th_TH shows the year as 2568, which is 543 more than 2025, through its default calendar.
    // en_US keeps 2025.
    for (const auto& c : {Case{"th_TH", "2568-01-31"}, Case{"ar_EG", "\u0662\u0660\u0662\u0665-\u0660\u0661-\u0663\u0661"},
                          Case{"en_US", "2025-01-31"}}) {
        SCOPED_TRACE(c.locale);
        LocaleScope locale(c.locale);
        const PromptContextSnapshot snapshot(moment);
        EXPECT_EQ(snapshot.todayDate, c.date);
        // currentTime has the same Gregorian form and UTC offset in every locale.
        EXPECT_EQ(snapshot.currentTime, "2025-01-31 06:05:09 (GMT+0000)");
    }
}

} // namespace
} // namespace quillora
