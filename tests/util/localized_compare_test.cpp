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

TEST(LocalizedStandardCompare, OrdersDigitRunsByValue) {
    EXPECT_LT(localizedStandardCompare("USER-2.md", "USER-10.md"), 0);
    EXPECT_EQ(localizedStandardCompare("User-a.md", "USER-A.md"), 0);
    EXPECT_LT(localizedStandardCompare("USER-a.md", "USER-B.md"), 0);
}

} // namespace
} // namespace quillora
