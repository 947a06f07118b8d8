/*
 * Tests how app URLs become actions, how URLs are shortened for logs, and how a second launch
 * forwards URLs to the running instance. quilloraURLAction uses the percent-decoded host, or the
 * path with slashes trimmed when there is no host, and ignores case. forwardedLaunchMessage builds
 * newline-terminated lines from the launch arguments, and acceptedForwardedURLs filters those
 * lines when they are received.
 */
#include "app/instance_forwarding.h"
#include "app/quillora_url_action.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using A = QuilloraURLAction;

// A query or fragment is ignored; an unknown action such as login, an empty host, another scheme
// or a bare word gives no action.
TEST(QuilloraURLAction, ParsesHostOrPath) {
    struct Case {
        const char* url;
        std::optional<A> want;
    };
    for (auto [url, want] : {
             Case{"quillora://history", A::history},
             Case{"QUILLORA://HISTORY", A::history},
             Case{"quillora://edit-prompt", A::editPrompt},
             Case{"quillora://Preferences", A::preference},
             Case{"quillora://preference?x=1#frag", A::preference},
             Case{"quillora:/history/", A::history},       // no host: the path, slashes trimmed
             Case{"quillora:history", A::history},
             Case{"quillora://%68istory", A::history},    // the host is decoded
             Case{"quillora://login?code=abc", std::nullopt},
             Case{"quillora://", std::nullopt},
             Case{"https://history", std::nullopt},
             Case{"history", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(quilloraURLAction(url), want) << url;
    }
}

// Raw values must match exactly, unlike URL parsing, so plural or capitalised forms are rejected.
TEST(QuilloraURLAction, RawValuesAreExact) {
    EXPECT_EQ(quilloraURLActionFromRawValue("edit-prompt"), A::editPrompt);
    EXPECT_EQ(quilloraURLActionFromRawValue("history"), A::history);
    EXPECT_EQ(quilloraURLActionFromRawValue("preference"), A::preference);
    EXPECT_EQ(quilloraURLActionFromRawValue("preferences"), std::nullopt);
    EXPECT_EQ(quilloraURLActionFromRawValue("History"), std::nullopt);
}

// Only the scheme and the first host segment are kept, so the path and the query holding the code
// never reach the log; input that cannot be parsed is logged as a fixed placeholder.
TEST(QuilloraURLAction, LogFormKeepsNoCode) {
    EXPECT_EQ(loggableURL("quillora://login/callback?code=SECRET&state=x"), "quillora://login");
    EXPECT_EQ(loggableURL("not a url"), "<unparsable>");
}

// When no argument is an accepted URL, the message falls back to opening preferences. The scheme
// check ignores case but keeps each argument's text as given, and every forwarded line ends in
// "\n".
TEST(InstanceForwarding, SecondLaunchForwardsWholeQuilloraURLs) {
    EXPECT_EQ(forwardedLaunchMessage({}), "quillora://preference\n");
    EXPECT_EQ(forwardedLaunchMessage({"--flag", "https://x.test/history"}), "quillora://preference\n");
    EXPECT_EQ(forwardedLaunchMessage({"https://x", "quillora://login?code=1&state=2", "Quillora://history"}),
              "quillora://login?code=1&state=2\nQuillora://history\n");
    // The browser hands the account's sign-in callback to a new launch: it travels whole too.
    EXPECT_EQ(forwardedLaunchMessage({"com.norvale.quillora.auth:/student-login?code=1&state=2"}),
              "com.norvale.quillora.auth:/student-login?code=1&state=2\n");
    // A line break inside an argument would split one URL into two messages.
    EXPECT_EQ(forwardedLaunchMessage({"quillora://history\nquillora://edit-prompt"}), "quillora://preference\n");
}

// The receiver splits on LF or CRLF and drops blank lines, other schemes and bare words. The auth
// callback is kept only when its full scheme matches, so "other.auth:" is rejected.
TEST(InstanceForwarding, ReceiverKeepsOnlyQuilloraURLs) {
    EXPECT_EQ(acceptedForwardedURLs("quillora://history\r\nfile:///etc/passwd\n\nquillora://edit-prompt"),
              (std::vector<std::string>{"quillora://history", "quillora://edit-prompt"}));
    EXPECT_EQ(acceptedForwardedURLs("com.norvale.quillora.auth:/student-login?code=1\nother.auth:/student-login"),
              (std::vector<std::string>{"com.norvale.quillora.auth:/student-login?code=1"}));
    EXPECT_TRUE(acceptedForwardedURLs("preference").empty());
    EXPECT_TRUE(acceptedForwardedURLs("").empty());
}

} // namespace
} // namespace quillora
