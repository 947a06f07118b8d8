#include "util/url.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(Url, ParsesEveryComponent) {
    const auto url = Url::parse("https://user:p%40ss@API.Example.com:8443/v1/a%20b?key=x%26y&flag#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->host(), "API.Example.com");
    EXPECT_EQ(url->lowercasedHost(), "api.example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/v1/a b");
    EXPECT_EQ(url->percentEncodedPath(), "/v1/a%20b");
    EXPECT_EQ(url->percentEncodedQuery(), "key=x%26y&flag");
    const std::vector<UrlQueryItem> items{{"key", "x&y"}, {"flag", std::nullopt}};
    EXPECT_EQ(url->queryItems(), items);
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->toString(), "https://user:p%40ss@API.Example.com:8443/v1/a%20b?key=x%26y&flag#frag");
}

TEST(Url, IpLiteralHostIsReadWithoutBrackets) {
    const auto url = Url::parse("http://[::1]:8080/v1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "::1");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->toString(), "http://[::1]:8080/v1");
}

TEST(Url, RefusesTextsThatAreNoUri) {
    for (const char* text : {"", "https://exa mple.com/v1", "https://example.com/v1 ", "1http://x", "http://[::1/v1",
                             "https://example.com:99999/", "https://example.com:80a/", "https://example.com/%zz",
                             "https://例子.com/", "apple foundation"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

TEST(Url, TextsWithoutHost) {
    const auto plain = Url::parse("api.example.com");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->host());
    EXPECT_EQ(plain->lowercasedHost(), "");
    EXPECT_EQ(plain->path(), "api.example.com");

    const auto schemeOnly = Url::parse("localhost:8080/v1");
    ASSERT_TRUE(schemeOnly);
    EXPECT_EQ(schemeOnly->scheme(), "localhost");
    EXPECT_FALSE(schemeOnly->host());

    const auto emptyHost = Url::parse("file:///tmp/x");
    ASSERT_TRUE(emptyHost);
    EXPECT_EQ(emptyHost->host(), "");
    EXPECT_EQ(emptyHost->toString(), "file:///tmp/x");
}

TEST(Url, SetPathEncodesWhatAPathCannotHold) {
    auto url = *Url::parse("https://example.com");
    url.setPath("/v1beta/models/a b\\u{1f600}:generateContent");
    EXPECT_EQ(url.toString(), "https://example.com/v1beta/models/a%20b%5Cu%7B1f600%7D:generateContent");
    EXPECT_EQ(url.path(), "/v1beta/models/a b\\u{1f600}:generateContent");
}

TEST(Url, QueryItemsEncodeTheirSeparators) {
    auto url = *Url::parse("https://example.com/x");
    url.setQueryItems(std::vector<UrlQueryItem>{{"a b", "c&d=e+f"}, {"flag", std::nullopt}});
    EXPECT_EQ(url.percentEncodedQuery(), "a%20b=c%26d%3De%2Bf&flag");
    EXPECT_EQ(url.queryItems()->front().value, "c&d=e+f");
    url.setQueryItems(std::nullopt);
    EXPECT_EQ(url.toString(), "https://example.com/x");
}

TEST(Url, SerialisingFailsForComponentsThatFormNoUrl) {
    auto url = *Url::parse("https://example.com/v1");
    url.setPath("relative");
    EXPECT_FALSE(url.toString());

    auto noHost = *Url::parse("/v1");
    noHost.setPath("//double");
    EXPECT_FALSE(noHost.toString());
}

TEST(Url, RemovingUserInfoDropsTheAt) {
    auto url = *Url::parse("https://u:p@example.com/v1");
    url.setUser(std::nullopt);
    url.setPassword(std::nullopt);
    EXPECT_EQ(url.toString(), "https://example.com/v1");
}

TEST(PercentCoding, RoundTripsBytesAndLeavesBrokenEscapes) {
    EXPECT_EQ(percentEncode("a/b c~é", "/"), "a/b%20c~%C3%A9");
    EXPECT_EQ(percentDecode("a%2Fb%20c%C3%A9"), "a/b cé");
    EXPECT_EQ(percentDecode("100%"), "100%");
    EXPECT_EQ(percentDecode("%4"), "%4");
}

} // namespace
} // namespace quillora
