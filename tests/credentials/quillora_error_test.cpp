#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// What a catch site shows is `what()`: the message exactly, with nothing of the status added.
TEST(ErrorTypes, DescriptionIsTheMessageAlone) {
    try {
        throw APIHTTPStatusError(401, "Unauthorized: check the key");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Unauthorized: check the key");
    }
    const APIHTTPStatusError status(503, "");
    EXPECT_EQ(status.statusCode(), 503);
    EXPECT_STREQ(status.what(), "");

    try {
        throw QuilloraError("金鑰名稱不可為空白。");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "金鑰名稱不可為空白。");
    }
    EXPECT_STREQ(QuilloraError("").what(), "");
}

} // namespace
} // namespace quillora
