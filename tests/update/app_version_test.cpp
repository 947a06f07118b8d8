/*
 * Tests ParsedAppVersion and appVersionsEqual. Parsing reads major.minor.patch with an optional
 * leading v, a prerelease after '-' and build metadata after '+'. The tests fix the exact failure
 * messages, the order of versions and prerelease identifiers, and equality of raw version texts.
 * Prerelease identifiers are numbers or texts, and the tables fix which inputs become which. Each
 * table case runs under a SCOPED_TRACE naming its input.
 */
#include "update/app_version.h"

#include "support/failure_of.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillora {
namespace {

using test::failureOf;

// Shorthands that brace-initialize an identifier from an int64 or a string, so the expected
// prerelease lists read compactly.
PrereleaseIdentifier num(std::int64_t value) {
    return {value};
}
PrereleaseIdentifier txt(std::string value) {
    return {std::move(value)};
}

TEST(AppVersion, GrammarReadsNumbersAndIdentifiers) {
    struct Case {
        std::string text;
        std::int64_t major, minor, patch;
        std::vector<PrereleaseIdentifier> prerelease;
    };
    // Traced rules: surrounding whitespace and one leading v are dropped, and a missing minor or
    // patch is 0. Leading zeros vanish ('01.002' is 1.2). Everything from '+' on is ignored, even
    // when empty. Prerelease splits only on '.', so 'rc-1' and '-5' stay texts and 'alpha..1'
    // yields an empty text between its dots.
    const Case cases[] = {
        {"v1.2", 1, 2, 0, {}},
        {"01.002", 1, 2, 0, {}},
        {"1.2.3+", 1, 2, 3, {}},
        {" 1.2.3-beta.2+build.7 ", 1, 2, 3, {txt("beta"), num(2)}},
        {"\n1.2.3-beta.2+build.7\t", 1, 2, 3, {txt("beta"), num(2)}},
        {"1.2.3-rc-1", 1, 2, 3, {txt("rc-1")}},
        {"1.0.0-alpha..1", 1, 0, 0, {txt("alpha"), txt(""), num(1)}},
        {"7", 7, 0, 0, {}},
        {"1.2.3--5", 1, 2, 3, {txt("-5")}},
        {"9223372036854775807.0.0-99999999999999999999",
         std::numeric_limits<std::int64_t>::max(),
         0,
         0,
         {txt("99999999999999999999")}},
    };
    // The last case shows that a numeric part may reach int64 max, while a prerelease digit run
    // too large for int64 becomes a text instead of failing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedAppVersion parsed(c.text);
        EXPECT_EQ(parsed.major, c.major);
        EXPECT_EQ(parsed.minor, c.minor);
        EXPECT_EQ(parsed.patch, c.patch);
        EXPECT_EQ(parsed.prerelease, c.prerelease);
    }
}

TEST(AppVersion, GrammarFailuresCarryTheTextAsPassedIn) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Messages quote the input untouched, spaces and newlines included. Only ASCII digits count, a
    // sign in front fails, and a numeric part past int64 max fails, unlike in a prerelease. Input
    // made only of whitespace and at most one v is empty.
    const Case cases[] = {
        {"1.2.3.4", "Version has too many numeric parts: 1.2.3.4"},
        {" v1.2.3.4+b ", "Version has too many numeric parts:  v1.2.3.4+b "},
        {"1..3", "Version has invalid numeric parts: 1..3"},
        {"V1.2", "Version has invalid numeric parts: V1.2"},
        {"1.x", "Version has invalid numeric parts: 1.x"},
        {"-1", "Version has invalid numeric parts: -1"},
        {"+1.2", "Version has invalid numeric parts: +1.2"},
        {"1.\xD9\xA3", "Version has invalid numeric parts: 1.\xD9\xA3"}, // an Arabic-Indic digit
        {"9223372036854775808", "Version has invalid numeric parts: 9223372036854775808"},
        {"1.2.3-", "Version has empty prerelease: 1.2.3-"},
        {" 1.2.3-+b", "Version has empty prerelease:  1.2.3-+b"},
        {"", "Version is empty."},
        {" ", "Version is empty."},
        {"v", "Version is empty."},
        {" v \n", "Version is empty."},
        {"v 1", "Version has invalid numeric parts: v 1"}, // only the one "v" is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // failureOf runs the lambda and returns the message it fails with; the temporary is built
        // only so that it throws.
        EXPECT_EQ(failureOf([&] { ParsedAppVersion{c.text}; }), c.message);
    }
}

TEST(AppVersion, OrderingWithPrereleaseRules) {
    struct Case {
        std::string lower, higher;
    };
    // Numbers compare by value, and a prerelease sorts below its release. Numbers sort below
    // texts, and a shorter list sorts below a longer one with the same start. Digit runs inside
    // texts compare as numbers ('rc9' below 'rc10').
    const Case cases[] = {
        {"1.9.0", "1.10.0"},
        {"1.2.3-beta", "1.2.3"},
        {"1.2.3-beta.2", "1.2.3-beta.10"},
        {"1.2.3-2", "1.2.3-beta"},
        {"1.2.3-rc9", "1.2.3-rc10"},
        {"1.2.3-beta", "1.2.3-beta.1"},
        {"1.2.3-beta.1", "1.2.3-beta.1.0"},
        {"0.9.9", "1.0.0-alpha"},
        {"1.2.3-alpha", "1.2.3-beta"},
        // Too large for 64 bits: a text identifier, so after every number and ordered among texts.
        {"1.2.3-9223372036854775807", "1.2.3-99999999999999999999"},
        {"1.2.3-99999999999999999999", "1.2.3-a"},
        // Equal under the collation (letter case), yet never equal: the code point decides.
        {"1.2.3-Beta", "1.2.3-beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower + " < " + c.higher);
        // Both directions are checked, so an order that treats the pair as equal fails.
        EXPECT_TRUE(ParsedAppVersion(c.lower) < ParsedAppVersion(c.higher));
        EXPECT_FALSE(ParsedAppVersion(c.higher) < ParsedAppVersion(c.lower));
    }
    // These pairs differ only by a missing zero part, build metadata or the leading v, so neither
    // sorts below the other.
    const std::pair<std::string, std::string> same[] = {
        {"1.2", "1.2.0"}, {"1.2.3+a", "1.2.3+b"}, {"1.2.3-beta.1", "v1.2.3-beta.1"}};
    for (const auto& [a, b] : same) {
        SCOPED_TRACE(a + " ~ " + b);
        EXPECT_FALSE(ParsedAppVersion(a) < ParsedAppVersion(b));
        EXPECT_FALSE(ParsedAppVersion(b) < ParsedAppVersion(a));
    }
}

// Identifiers compared on their own: any number sorts below any text, even a text that starts with
// a digit.
TEST(AppVersion, IdentifierOrderingAlone) {
    EXPECT_TRUE(num(2) < num(10));
    EXPECT_TRUE(num(999) < txt("0a"));
    EXPECT_FALSE(txt("0a") < num(999));
    EXPECT_TRUE(txt("item2") < txt("item10"));
    EXPECT_FALSE(txt("x") < txt("x"));
    // A precomposed letter and its decomposed form are the same identifier.
    EXPECT_EQ(txt("caf\xC3\xA9"), txt("cafe\xCC\x81"));
    EXPECT_FALSE(txt("caf\xC3\xA9") < txt("cafe\xCC\x81"));
}

TEST(AppVersion, Equality) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"1.2", "v1.2.0", true},
        {"1.2.3+a", "1.2.3+b", true},
        {"1.2.3-beta", "1.2.3-Beta", false},
        {"1.2.3-beta", "1.2.3-beta.0", false},
        {"1.2.3-1", "1.2.3-01", true},
        {"nightly", "  nightly \n", true},
        {"nightly", "1.0", false},
        {"Nightly", "nightly", false},
        {"1.2.3.4", " 1.2.3.4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " == " + c.b);
        // Both argument orders are checked, so the result must not depend on which comes first.
        EXPECT_EQ(appVersionsEqual(c.a, c.b), c.equal);
        EXPECT_EQ(appVersionsEqual(c.b, c.a), c.equal);
    }
}

} // namespace
} // namespace quillora
