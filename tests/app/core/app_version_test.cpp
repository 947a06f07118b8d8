/*
 * Checks version normalisation: whitespace and a lowercase v prefix are dropped, missing parts are
 * padded with zeros, and prerelease and build suffixes are kept, while malformed input yields
 * 1.0.6; currentAppVersion applies the same fallback.
 */
#include "app/core/app_version.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(AppVersion, Normalisation) {
    struct Case {
        const char* input;
        const char* want;
    };
    for (auto [input, want] : {
             // Leading zeros stay as written. An uppercase V, a fourth part, empty parts,
             // non-ASCII or letters in a number all fall back.
             Case{"1.2.3", "1.2.3"},
             Case{" 2.0\n", "2.0.0"},
             Case{"v1", "1.0.0"},
             Case{"01.2", "01.2.0"},
             Case{"1.2-beta.1+build.5", "1.2.0-beta.1+build.5"},
             Case{"1.0-rc-2", "1.0.0-rc-2"},
             Case{"V1.0", "1.0.6"},
             Case{"1.2.3.4", "1.0.6"},
             Case{"1..2", "1.0.6"},
             Case{"1.0-", "1.0.6"},
             Case{"1.0+", "1.0.6"},
             Case{"1.0-beta..1", "1.0.6"},
             Case{"1.0-b\xc3\xa9ta", "1.0.6"},
             Case{"1.x", "1.0.6"},
             Case{"", "1.0.6"},
             Case{"   ", "1.0.6"},
             Case{"v", "1.0.6"},
         }) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalizeAppVersion(input), want);
    }
}

TEST(AppVersion, BuildVersionOrFallback) {
    EXPECT_EQ(currentAppVersion(std::nullopt), "1.0.6");
    EXPECT_EQ(currentAppVersion(std::string(" 2.1\n")), "2.1.0");
    EXPECT_EQ(currentAppVersion(std::string("1.2.3.4")), "1.0.6");
    // With no argument, the build-time version macro is the input.
    EXPECT_EQ(currentAppVersion(), normalizeAppVersion(QUILLORA_APP_VERSION));
}

} // namespace
} // namespace quillora
