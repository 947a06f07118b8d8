/*
 * Checks that maskAPIKey trims the key, reports blank input as "(empty)", and replaces keys of up
 * to 15 user-perceived characters with one star per character. From 16 characters on, it shows
 * only the first four and last four characters, joined by "...".
 */
#include "credentials/core/api_key_mask.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(MaskAPIKey, ShowsEndsOnlyOfLongKeys) {
    struct Case {
        const char* key;
        const char* want;
    };
    const Case cases[] = {
        {"", "(empty)"},
        {"  \n ", "(empty)"},
        {"abcdefgh", "********"},
        {"abcdefghi", "*********"},
        {"sk-abcdefghijkl", "***************"},   // 15 characters: masked whole
        {"sk-abcdefghijklm", "sk-a...jklm"},      // 16 characters: ends shown
        {"  sk-abcdefghijklm \n", "sk-a...jklm"}, // trimmed first
        {"金鑰金鑰金鑰金鑰金鑰金鑰金鑰金鑰", "金鑰金鑰...金鑰金鑰"},
        {"é́é́é́é́é́é́é́é́é́é́é́é́é́é́é́", "***************"}, // counted as user-perceived characters
    };
    for (const auto& [key, want] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(maskAPIKey(key), want);
    }
}

// The middle segment must not survive masking; only four characters from each end may appear.
TEST(MaskAPIKey, NeverContainsTheMiddleOfTheKey) {
    const std::string key = "sk-proj-SECRETMIDDLEPART-0123";
    const auto masked = maskAPIKey(key);
    EXPECT_EQ(masked.find("SECRET"), std::string::npos);
    EXPECT_EQ(masked, "sk-p...0123");
}

} // namespace
} // namespace quillora
