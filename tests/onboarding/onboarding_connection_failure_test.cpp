/*
 * Drives the onboarding connection test against a fake cloud peer until it throws, hands the
 * captured exception to an OnboardingFlow placed on the connectionTest step, and then checks the
 * inline message and the log file. The fixture builds paths under a temporary directory, a config
 * holding kKey, and a fresh flow for each case. failureOfTheTest runs the test, and errorLines
 * pulls the ERROR entries out of the log. Each case removes the log first, so the single-entry
 * checks see only that case's output. Both tests require that the key appears only in masked or
 * redacted form.
 */
#include "health/connection_test_error.h"
#include "health/health_test_support.h"
#include "onboarding/onboarding_connection_test.h"
#include "onboarding/onboarding_flow.h"
#include "prompts/prompt_store.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillora {
namespace {

constexpr const char* kKey = "sk-onboarding-ECHOED-0123456789";
// The expected masked form keeps the first four and last four characters of kKey, joined by three
// dots.
constexpr const char* kMaskedKey = "sk-o...6789";

// The assistant's connection test against a TLS peer standing in for OpenAI's host, its failure handed to the
// flow as the window hands it: what reaches the log file and the inline message.
class OnboardingConnectionFailureTest : public ::testing::Test {
protected:
    OnboardingConnectionFailureTest() {
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        environment.resourceDir = std::filesystem::path(QUILLORA_TEST_RESOURCES);
        paths_ = QuilloraPaths::forEnvironment(environment);
        std::filesystem::create_directories(paths_.localDir);
        config_ = test::cloudConfig();
        config_.openAi.apiKey = kKey;
    }

    // Each call makes a fresh flow and logger at the connectionTest step, and every permission
    // reads as granted. Both loaders hand back config_, so the flow sees the same key the test ran
    // with.
    OnboardingFlow flow() {
        OnboardingFlowServices services;
        services.paths = paths_;
        services.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.loadConfig = [this] { return config_; };
        services.loadLocalSettings = [this] { return config_; };
        services.permissions = [] { return OnboardingPermissionStatus{true, true, true}; };
        return OnboardingFlow(services, OnboardingStep::connectionTest);
    }

    // Builds the connection test with fake clients and realtime sessions and a loader returning
    // config_. It runs the test with a default-constructed stop token, which can never be stopped,
    // and hands back what it threw, or nullptr when it finished.
    std::exception_ptr failureOfTheTest() {
        auto run =
            makeOnboardingConnectionTest(cloud_.clients(), cloud_.realtimeSessions({}),
                                         std::make_shared<PromptStore>(paths_), paths_, [this] { return config_; });
        try {
            run(std::stop_token());
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Keeps only the text after " [ERROR] " on each log line. That marker is 9 characters long,
    // hence at + 9.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> result;
        for (const auto& line : split(test::fileBytesOrEmpty(paths_.logFile), '\n'))
            if (const auto at = line.find(" [ERROR] "); at != std::string::npos)
                result.push_back(line.substr(at + 9));
        return result;
    }

    test::CloudFakes cloud_;
    test::TempDir dir_;
    QuilloraPaths paths_;
    AppConfig config_;
};

TEST_F(OnboardingConnectionFailureTest, AKeyTheServiceEchoesReachesNeitherTheLogNorTheMessage) {
    // A 401 body whose message repeats the full key, so any unmasked path would put it in the log
    // or on the page.
    const std::string echoed = std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + "\"}}";
    struct Case {
        const char* half;
        std::vector<test::FakeReply> replies;
        std::string message;
    };
    // The transcription case fails on its first request. The correction case first gets a
    // successful transcription reply and then the 401, so the failure comes from the second half
    // and that half's own message is expected.
    for (const auto& c : std::vector<Case>{
             {"transcription", {{401, echoed}}, "轉錄測試失敗，請確認供應商、模型與 API 金鑰。"},
             {"correction",
              {{200, R"({"text":"你好"})"}, {401, echoed}},
              "AI 整理測試失敗，請確認整理模型與 API 金鑰。"},
         }) {
        SCOPED_TRACE(c.half);
        std::filesystem::remove(paths_.logFile);
        // Queues the replies in order for the fake peer to serve, one per request.
        for (const auto& reply : c.replies)
            cloud_.peer.replyOnce(reply);
        const auto failure = failureOfTheTest();
        ASSERT_TRUE(failure);
        auto walk = flow();
        walk.connectionTestFailed(failure);

        ASSERT_TRUE(walk.inlineMessage());
        EXPECT_EQ(*walk.inlineMessage(), c.message);
        const auto lines = errorLines();
        // Exactly one ERROR entry is allowed; the whole log is printed on failure to show what was
        // written.
        ASSERT_EQ(lines.size(), 1u) << test::fileBytesOrEmpty(paths_.logFile);
        EXPECT_TRUE(lines[0].starts_with("Onboarding connection test failed. ")) << lines[0];
        // The reply's body follows on the entry's next lines.
        const auto log = test::fileBytesOrEmpty(paths_.logFile);
        // The echoed text survives with the key masked, while the raw key is found nowhere in the
        // file.
        EXPECT_NE(log.find(std::string("Incorrect API key provided: ") + kMaskedKey), std::string::npos) << log;
        EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    }
}

// A failure outside the two halves shows its own text on the page: masked the same way as the log line.
TEST_F(OnboardingConnectionFailureTest, AnyOtherFailureIsShownAndLoggedMasked) {
    const std::string url = "https://generativelanguage.googleapis.com/v1beta/models?key=";
    const std::string unreachable = "Could not connect to " + url + "AIza-made-up";
    // The key sits in the URL's query. The expected text replaces only its value, and the same
    // redacted string is expected both in the log and on the page.
    const std::string redacted = "Could not connect to " + url + "%3Credacted%3E";
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string logged; // after "Onboarding connection test failed. "
        std::string shown;
    };
    // A plain exception shows its own text after a fixed prefix. A ConnectionTestError for the
    // transcription stage shows that stage's fixed message instead, while the log still carries
    // the redacted inner error.
    for (const auto& c : std::vector<Case>{
             {"an echoed key", std::make_exception_ptr(std::runtime_error(std::string("refused ") + kKey)),
              std::string("refused ") + kMaskedKey, std::string("連線測試失敗：refused ") + kMaskedKey},
             {"a key in a URL", std::make_exception_ptr(std::runtime_error(unreachable)), redacted,
              "連線測試失敗：" + redacted},
             {"a transcription half carrying a URL",
              std::make_exception_ptr(ConnectionTestError(ConnectionTestError::Stage::transcriptionFailed,
                                                          std::make_exception_ptr(std::runtime_error(unreachable)))),
              redacted, "轉錄測試失敗，請確認供應商、模型與 API 金鑰。"},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(paths_.logFile);
        auto walk = flow();
        walk.connectionTestFailed(c.failure);
        ASSERT_TRUE(walk.inlineMessage());
        EXPECT_EQ(*walk.inlineMessage(), c.shown);
        const auto lines = errorLines();
        ASSERT_EQ(lines.size(), 1u);
        // The log line is the fixed prefix followed directly by the masked text, with nothing else
        // on the line.
        EXPECT_EQ(lines[0], "Onboarding connection test failed. " + c.logged);
    }
}

} // namespace
} // namespace quillora
