/*
 * Checks the two encoders: base64Encoded with the standard alphabet and = padding, including an
 * input longer than the encoder's chunk size, and base64URLEncoded, which uses - and _ and drops
 * the padding.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora {
namespace {

TEST(Base64, LargeInputMatchesTheStandardAlphabet) {
    EXPECT_EQ(base64Encoded(""), "");
    // Three bytes make exactly four characters with no padding, and these bytes reach + and /, the
    // alphabet's last two characters.
    EXPECT_EQ(base64Encoded(std::string("\xfb\xff\x00", 3)), "+/8A");
    // Both paddings, and every value of a 6-bit group.
    EXPECT_EQ(base64Encoded("f"), "Zg==");
    EXPECT_EQ(base64Encoded("fo"), "Zm8=");
    EXPECT_EQ(base64Encoded("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64Encoded(std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51"
                                        "\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a"
                                        "\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                                        48)),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // Past the encoder's chunk size, so chunk joins must not add padding.
    std::string large(3 * (1 << 20) + 4, 'a');
    // 3·2^20+4 bytes leave a remainder of 1, so the output is 4·ceil(n/3) long and ends in exactly
    // two =; the first = sitting at size−2 shows no chunk join added padding.
    auto encoded = base64Encoded(large);
    EXPECT_EQ(encoded.size(), 4 * ((large.size() + 2) / 3));
    EXPECT_EQ(encoded.find('='), encoded.size() - 2);
    // The last four input bytes split into one full group, aaa as YWFh, and a lone a as YQ==.
    EXPECT_EQ(encoded.substr(encoded.size() - 8), "YWFhYQ==");
}

TEST(Base64, URLAlphabetWithoutPadding) {
    EXPECT_EQ(base64URLEncoded(std::string("\xfb\xff\x00", 3)), "-_8A");
    EXPECT_EQ(base64URLEncoded("f"), "Zg");
    EXPECT_EQ(base64URLEncoded("fo"), "Zm8");
    EXPECT_EQ(base64URLEncoded(""), "");
}

} // namespace
} // namespace quillora
