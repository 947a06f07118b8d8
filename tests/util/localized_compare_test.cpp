#include "util/localized_compare.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(LocalizedCaseInsensitiveCompare, IgnoresCaseButOrdersLikeAPerson) {
    EXPECT_EQ(localizedCaseInsensitiveCompare("Alpha", "alpha"), 0);
    EXPECT_LT(localizedCaseInsensitiveCompare("alpha", "Beta"), 0);
    EXPECT_LT(localizedCaseInsensitiveCompare("GROQ_API_KEY", "zeta"), 0);
    EXPECT_GT(localizedCaseInsensitiveCompare("zeta", "Alpha"), 0);
    EXPECT_NE(localizedCaseInsensitiveCompare("resume", "résumé"), 0);
}

} // namespace
} // namespace quillora
