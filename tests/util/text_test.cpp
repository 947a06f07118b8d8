#include "util/text.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(Text, TrimsUnicodeWhitespaceAndNewlines) {
    struct Case { std::string in, want; };
    for (const auto& [in, want] : {Case{"  a b \t", "a b"}, Case{"\u3000中文\u3000", "中文"},
                                   Case{"\r\n x \u2028\u2029\u0085", "x"}, Case{"\u00a0\u2003y", "y"},
                                   Case{"\u200bz\u200b", "\u200bz\u200b"}, Case{" \n ", ""}, Case{"", ""}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(trimmed(in), want);
    }
}

TEST(Text, TrimLeavesInvalidUtf8Bytes) {
    EXPECT_EQ(trimmed(" \xff "), "\xff");
}

TEST(Text, FirstNonEmptyReturnsTrimmedFirstValue) {
    EXPECT_EQ(firstNonEmpty({"", "  ", " b ", "c"}), "b");
    EXPECT_EQ(firstNonEmpty({" \u3000"}), "");
    EXPECT_EQ(firstNonEmpty(std::vector<std::string>{}), "");
}

TEST(Text, Utf8ValidationAndGraphemes) {
    EXPECT_TRUE(isValidUtf8("中文 ok"));
    for (std::string bad : {"\xc0\x80", "\xed\xa0\x80", "\xe4\xb8", "\xf8\x88\x80\x80\x80"}) EXPECT_FALSE(isValidUtf8(bad));
    EXPECT_EQ(graphemeCount("e\u0301中👍🏽"), 3u);
    EXPECT_EQ(prefixGraphemes("e\u0301中👍🏽", 2), "e\u0301中");
    EXPECT_EQ(prefixGraphemes("ab", 5), "ab");
}

} // namespace
} // namespace quillora
