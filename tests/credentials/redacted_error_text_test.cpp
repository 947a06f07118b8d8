#include "credentials/core/redacted_error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora {
namespace {

// What a failed request's text turns into before a log line or a window shows it.
TEST(RedactingSecrets, MasksEchoedKeysAndKeysInURLs) {
    const std::string longKey = "sk-proj-echoed-SECRET-0123456789";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> keys;
        std::string want;
    };
    const Case cases[] = {
        {"a long key echoed in a reply body",
         R"(Response: {"error":"Incorrect API key provided: )" + longKey + R"("})",
         {"", longKey, ""},
         R"(Response: {"error":"Incorrect API key provided: sk-p...6789"})"},
        {"a short key, every occurrence",
         "key sk-short-key refused; sk-short-key",
         {"sk-short-key"},
         "key ************ refused; ************"},
        {"a key stored with white space around it",
         "bad key gsk-made-up-onboarding-key",
         {"  gsk-made-up-onboarding-key\n"},
         "bad key gsk-...-key"},
        {"a key that starts another key leaves none of the longer one",
         "first sk-abcdefghijklmnopqrstuvwxyz-TAIL then sk-abcdefghijklmnopqrstuvwxyz",
         {"sk-abcdefghijklmnopqrstuvwxyz", "sk-abcdefghijklmnopqrstuvwxyz-TAIL"},
         "first sk-a...TAIL then sk-a...wxyz"},
        {"a key carried in a URL",
         "Could not connect to https://generativelanguage.googleapis.com/v1?key=AIza-made-up",
         {},
         "Could not connect to https://generativelanguage.googleapis.com/v1?key=%3Credacted%3E"},
        {"a URL and an echoed key together",
         "https://host.example/v1?key=sk-proj-url-0123456789 said sk-proj-url-0123456789",
         {"sk-proj-url-0123456789"},
         "https://host.example/v1?key=%3Credacted%3E said sk-p...6789"},
        {"values too short to be keys leave the text readable",
         "HTTP 401 from the service",
         {"1", "40", "  "},
         "HTTP 401 from the service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redactingSecrets(c.text, c.keys), c.want);
    }
}

// A result shown as it came keeps its URLs; only the keys are masked in it.
TEST(MaskingAPIKeys, LeavesURLsOfAResultAsTheyAre) {
    const std::string result = "見 https://example.com/a?token=abc 的說明 sk-result-echo-0123456789";
    EXPECT_EQ(maskingAPIKeys(result, {"sk-result-echo-0123456789"}),
              "見 https://example.com/a?token=abc 的說明 sk-r...6789");
}

} // namespace
} // namespace quillora
