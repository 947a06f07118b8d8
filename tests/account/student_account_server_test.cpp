/*
 * Table tests for two static helpers of StudentAccountServer. developmentLabel names loopback and
 * internal-test origins. acceptsAIBase decides whether a provisioned AI base may be used, given
 * the portal it came from and the development flag.
 */
#include "account/student_account_server.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Dereferences without checking; every input here is a fixed URL that parses.
Url url(const std::string& text) {
    return *Url::parse(text);
}

constexpr const char* kHostedBase = "https://api.norvalelearn.com/v1";

TEST(StudentAccountServer, DevelopmentLabelNamesHostAndPortOfADevelopmentOrigin) {
    const std::string testHost = StudentAccountServer::internalTest().lowercasedHost();
    struct Case {
        std::string origin;
        std::optional<std::string> label;
    };
    // Missing ports are filled in: 443 for https and 80 for http. The IPv6 label drops the
    // brackets, while production and unrelated hosts get no label.
    const Case cases[] = {
        {"http://localhost:5173", "本機測試  ·  localhost:5173"},
        {"https://localhost", "本機測試  ·  localhost:443"},
        {"http://[::1]", "本機測試  ·  ::1:80"},
        {"http://127.0.0.1:3000", "本機測試  ·  127.0.0.1:3000"},
        {"https://" + testHost, "諾維測試機  ·  " + testHost},
        {*StudentAccountServer::production().toString(), std::nullopt},
        {"https://example.org", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(StudentAccountServer::developmentLabel(url(c.origin)), c.label);
    }
}

TEST(StudentAccountServer, ProvisionedAIBaseIsTheHostedOneOrALocalMockInDevelopment) {
    const Url production = StudentAccountServer::production();
    const Url internalTest = StudentAccountServer::internalTest();
    const Url local = url("http://127.0.0.1:3000");
    struct Case {
        std::string apiBase;
        Url portal;
        bool development;
        bool accepted;
    };
    // The hosted base is accepted from any portal, in either mode, but only exactly; a trailing
    // slash is rejected. The mock path is accepted only in development and only on the portal's
    // own loopback host and port. A different port, the internal-test host or a foreign host is
    // rejected.
    const Case cases[] = {
        {kHostedBase, production, false, true},
        {kHostedBase, internalTest, true, true},
        {kHostedBase, local, false, true},
        {std::string(kHostedBase) + "/", production, false, false},
        {std::string(kHostedBase) + "/", local, true, false},
        {"http://127.0.0.1:3000/dev/quillora/mock-ai/v1", local, true, true},
        {"http://127.0.0.1:3000/dev/quillora/mock-ai/v1", local, false, false},
        {"http://127.0.0.1:3001/dev/quillora/mock-ai/v1", local, true, false},
        {"https://" + internalTest.lowercasedHost() + "/dev/quillora/mock-ai/v1", internalTest, true, false},
        {"https://example.org/v1", production, true, false},
    };
    for (const auto& c : cases) {
        // toString returns an optional, hence value_or for the trace text.
        SCOPED_TRACE(c.apiBase + " from " + c.portal.toString().value_or("") + (c.development ? " dev" : ""));
        EXPECT_EQ(StudentAccountServer::acceptsAIBase(c.apiBase, c.portal, c.development), c.accepted);
    }
}

} // namespace
} // namespace quillora
