#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora {
namespace {

TEST(Base64, LargeInputMatchesTheStandardAlphabet) {
    EXPECT_EQ(base64Encoded(""), "");
    EXPECT_EQ(base64Encoded(std::string("\xfb\xff\x00", 3)), "+/8A");
    // Past the encoder's chunk size, so chunk joins must not add padding.
    std::string large(3 * (1 << 20) + 4, 'a');
    auto encoded = base64Encoded(large);
    EXPECT_EQ(encoded.size(), 4 * ((large.size() + 2) / 3));
    EXPECT_EQ(encoded.find('='), encoded.size() - 2);
    EXPECT_EQ(encoded.substr(encoded.size() - 8), "YWFhYQ==");
}

} // namespace
} // namespace quillora
