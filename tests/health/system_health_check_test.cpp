/*
 * Runs runSystemHealthCheck against loopback HTTP and WebSocket peers, using a private
 * configuration folder. The fixture writes the settings and prompt documents, builds
 * SystemHealthCheckServices with a fixed key lookup and a recording sleeper, and keeps every
 * snapshot the run publishes. A mutex guards that list because the cancellation tests run the
 * check on another thread. Shape reduces each snapshot to its statuses, so one assertion can pin
 * down the whole sequence of publications. The tests cover row order and pauses, the engine and
 * streaming switches, cancellation in both phases, broken inputs, and how keys are kept out of
 * rows and logs.
 */
#include "health/system_health_check.h"

#include "config/fake_secrets.h"
#include "credentials/core/quillora_error.h"
#include "health_test_support.h"
#include "support/eventually.h"
#include "support/fake_realtime_session.h"
#include "support/websocket_peer.h"
#include "support/build_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::PeerConnection;
using test::WebSocketPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using S = HealthCheckStatus;

// Names the managed credential "my-openai", which the constructor fills, and switches structured
// output and output conversion off, so each profile test is one transcription plus one plain chat
// correction.
const std::string kKeyedSettings =
    R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "my-openai"},
    "Transcription": {"Model": "whisper-1"}, "AiPrompt": {"EnableStructuredOutput": false},
    "OutputConversion": {"Enabled": false}})";

// Body of a transcription reply, e.g. {"text":"…"}, queued on the HTTP peer wherever a profile's
// transcription request is expected.
std::string transcriptionReply(const std::string& text) {
    return json{{"text", text}}.dump();
}

// A run over a private configuration folder (the shipped resources beside it) whose cloud is the loopback
// fake; snapshots are collected as the run publishes them.
class SystemHealthCheckTest : public ::testing::Test {
protected:
    // cloud_ answers for both hosts so a profile that moves its correction to api.deepseek.com
    // still reaches the peer, and paths_ starts from the log helper's paths so the log file lives
    // with the configuration.
    SystemHealthCheckTest()
        : cloud_({"api.openai.com", "api.deepseek.com"}), paths_(cloud_.log.paths()), prompts_(paths_) {
        paths_.bundleSettings = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "appsettings.json";
        // Rebuilt here because the initializer built the store from paths_ before bundleSettings
        // pointed at the shipped appsettings.json.
        prompts_ = PromptStore(paths_);
        // The key behind the settings' CredentialName; the masking test reads it back and expects
        // it shown as its first four and last four characters.
        secrets_.managed["my-openai"] = "sk-managed-0123456789";
    }

    void settings(const std::string& json) { writeFileAtomically(paths_.localSettings, json); }
    // Documents go in localDir: USER.md is the main prompt, reported as 主提示詞, and USER-x.md
    // becomes profile "x", as the tests' expected rows and log lines show.
    void prompt(const std::string& fileName, const std::string& text) {
        writeFileAtomically(paths_.localDir / fileName, text);
    }

    // Each run re-reads the local settings through the lambda, so a test may rewrite the files
    // between runs, and any credential name resolves to "sk-" plus that name. The sleeper is the
    // recording one, so the tests can check pauses or hold them.
    SystemHealthCheckServices services(RealtimeSessionFactory sessions = {}) {
        return SystemHealthCheckServices{
            .paths = paths_,
            .prompts = prompts_,
            .clients = cloud_.clients(),
            .realtimeSessions = std::move(sessions),
            .logger = cloud_.log.logger(),
            .loadLocalSettings =
                [this] { return AppConfig::loadLocalSettings(paths_, Environment{}, secrets_.access()); },
            .apiKeyLookup = [](const std::string& name) { return std::optional<std::string>("sk-" + name); },
            .now = {},
            .sleeper = &sleeper_,
        };
    }

    // The callback appends under mutex_ because cancellation tests call run through std::async
    // while the test thread polls snapshots().
    HealthCheckState run(std::stop_token stop = {}, RealtimeSessionFactory sessions = {}) {
        return runSystemHealthCheck(
            services(std::move(sessions)),
            [this](const HealthCheckState& state) {
                std::lock_guard lock(mutex_);
                snapshots_.push_back(state);
            },
            stop);
    }
    std::vector<HealthCheckState> snapshots() {
        // Returns a copy taken under the lock, so callers can iterate while the run may still be
        // publishing.
        std::lock_guard lock(mutex_);
        return snapshots_;
    }
    // Each snapshot in short: settings status, prompt-files status, the rows' statuses, finished, aborted.
    struct Shape {
        S pref;
        S prompt;
        std::vector<S> rows;
        bool finished = false;
        bool aborted = false;
        bool operator==(const Shape&) const = default;
        // Lets gmock print a mismatched Shape as "pref/prompt [rows] finished aborted", with each
        // status as its integer value.
        friend std::ostream& operator<<(std::ostream& out, const Shape& shape) {
            out << int(shape.pref) << "/" << int(shape.prompt) << " [";
            for (auto row : shape.rows)
                out << int(row) << " ";
            return out << "] " << shape.finished << shape.aborted;
        }
    };
    // Reduces each recorded snapshot to its statuses and flags, in publication order, so
    // ElementsAre can compare the whole sequence.
    std::vector<Shape> shapes() {
        std::vector<Shape> result;
        for (const auto& state : snapshots()) {
            Shape shape{state.prefStatus, state.promptStatus, {}, state.overallFinished, state.aborted};
            for (const auto& row : state.profileItems)
                shape.rows.push_back(row.status);
            result.push_back(shape);
        }
        return result;
    }

    // Must be declared before paths_, because members are initialized in declaration order and
    // paths_ is built from cloud_.log.paths().
    test::CloudFakes cloud_;
    QuilloraPaths paths_;
    // Declared after paths_ for the same reason: its initializer reads paths_.
    PromptStore prompts_;
    test::FakeSecrets secrets_;
    test::FakeSleeper sleeper_;
    // Guards snapshots_ against the run's thread and the test thread.
    std::mutex mutex_;
    std::vector<HealthCheckState> snapshots_;
};

// The three profiles are tested in file order: main, b and c. b's 401 fails only its own row, and
// c is still tested afterwards.
TEST_F(SystemHealthCheckTest, AFailingSecondPromptFailsItsRowAndTheThirdIsStillTested) {
    settings(kKeyedSettings);
    prompt("USER.md", "Fix the text.\n");
    // Profile b overrides only the transcription model; profile c carries an unknown field and
    // moves only the correction endpoint.
    prompt("USER-b.md", "---\nQUILLORA_TRANSCRIPTION_MODEL: whisper-2\n---\nFix.\n");
    prompt("USER-c.md", "---\nFoo: 1\nQUILLORA_AIPROMPT_API_BASE: https://api.deepseek.com/v1\n---\nFix.\n");
    // The five replies are consumed in this order: main's transcription and correction, then b's
    // refused transcription, after which b sends no correction, then c's transcription and
    // correction.
    cloud_.peer.replyOnce(200, transcriptionReply("這是一段測試"))
        .thenReply(200, test::chatReply("ok"))
        .thenReply(401, R"({"error":{"message":"Incorrect API key provided"}})")
        .thenReply(200, transcriptionReply("這是一段測試"))
        .thenReply(200, test::chatReply("ok"));

    const auto final = run();

    // The settings and prompt-file checks each go checking then result. The prompt files end as
    // warning because of c's field. Rows appear all pending except c, which already shows its
    // document warning. Each row then goes checking and then its result. c returns to warning
    // after passing because its warning remains. A last snapshot repeats the final statuses with
    // finished set.
    EXPECT_THAT(shapes(), ElementsAre(Shape{S::checking, S::pending, {}}, Shape{S::success, S::pending, {}},
                                      Shape{S::success, S::checking, {}},
                                      Shape{S::success, S::warning, {S::pending, S::pending, S::warning}},
                                      Shape{S::success, S::warning, {S::checking, S::pending, S::warning}},
                                      Shape{S::success, S::warning, {S::success, S::pending, S::warning}},
                                      Shape{S::success, S::warning, {S::success, S::checking, S::warning}},
                                      Shape{S::success, S::warning, {S::success, S::failed, S::warning}},
                                      Shape{S::success, S::warning, {S::success, S::failed, S::checking}},
                                      Shape{S::success, S::warning, {S::success, S::failed, S::warning}},
                                      Shape{S::success, S::warning, {S::success, S::failed, S::warning}, true, false}));
    EXPECT_EQ(final, snapshots().back());
    // One 300ms pause separates consecutive profile tests: three profiles give two pauses.
    EXPECT_EQ(sleeper_.sleeps(), (std::vector<std::chrono::milliseconds>{300ms, 300ms}));

    // The prompt-file warning is prefixed with the profile name; the row's own warning is not.
    EXPECT_EQ(final.promptWarning, "c: 未知或廢棄的 YAML 欄位：Foo");
    EXPECT_THAT(final.profileItems[1].error.value_or(""), HasSubstr("Incorrect API key provided"));
    const std::string mismatch =
        "已將AI 校正端點改為 api.deepseek.com，但未設定 QUILLORA_AIPROMPT_API_KEY_ENV，因此沿用全域憑證"
        "「my-openai」（原本用於 api.openai.com）；該供應商很可能拒絕這把金鑰。";
    // The row's warning joins the document warning and the endpoint/credential mismatch with "；",
    // and a warning alone leaves error empty.
    EXPECT_EQ(final.profileItems[2].warning, "未知或廢棄的 YAML 欄位：Foo；" + mismatch);
    EXPECT_EQ(final.profileItems[2].error, std::nullopt);

    const auto requests = cloud_.peer.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_THAT(requests[0].body, HasSubstr(test::testWavBytes()));
    // c's transcription still uses the global base, while its correction goes to the overridden
    // host with the global credential, which is the mismatch reported above.
    EXPECT_EQ(requests[3].headers.value("Host"), "api.openai.com");
    EXPECT_EQ(requests[4].headers.value("Host"), "api.deepseek.com");

    // Exactly one WARN line is written, for c's mismatch; b's failure gives the single ERROR line,
    // and a completed run logs no INFO line.
    const auto lines = cloud_.log.linesStartingWith("WARN System health check");
    EXPECT_THAT(
        lines,
        ElementsAre("WARN System health check found an endpoint/credential mismatch. profile=c, detail=" + mismatch));
    const auto errors = cloud_.log.linesStartingWith("ERROR System health check");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], StartsWith("ERROR System health check API test failed. "));
    EXPECT_THAT(errors[0], HasSubstr("status 401"));
    EXPECT_TRUE(cloud_.log.linesStartingWith("INFO System health check").empty());
}

// The same USER.md is rewritten per case and checked for which HTTP paths and how many WebSocket
// handshakes its run produces.
TEST_F(SystemHealthCheckTest, TheTestsFollowTheEngineStreamingAndCorrectionSwitches) {
    WebSocketPeer sockets;
    // The WebSocket peer's script: expect a session.update, acknowledge it, then wait for the
    // client to close the connection.
    sockets.then([](PeerConnection& c) {
        EXPECT_TRUE(c.receiveTextContaining("session.update"));
        c.send(R"({"type":"transcription_session.updated"})");
        c.waitForClientClose();
    });
    const auto streamingBase = "http://127.0.0.1:" + std::to_string(sockets.port()) + "/v1";
    struct Case {
        std::string name;
        std::string frontMatter;
        std::vector<std::string> paths; // requests the HTTP fake receives, in order
        std::size_t sockets;            // handshakes the WebSocket fake receives
        S row;
    };
    const std::string streaming =
        "QUILLORA_TRANSCRIPTION_API_BASE: " + streamingBase +
        "\nQUILLORA_TRANSCRIPTION_MODEL: my-model\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n";
    const Case cases[] = {
        // The streaming base moves transcription off the global key's host: a passing row with a warning.
        {"streaming with correction", streaming, {"/v1/chat/completions"}, 1, S::warning},
        {"streaming alone", streaming + "QUILLORA_ENABLE_AI_CORRECTION: false\n", {}, 1, S::warning},
        {"batch with correction", "", {"/v1/audio/transcriptions", "/v1/chat/completions"}, 0, S::success},
        {"batch alone", "QUILLORA_ENABLE_AI_CORRECTION: false\n", {"/v1/audio/transcriptions"}, 0, S::success},
        {"on-device speech with correction",
         "QUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\n",
         {"/v1/chat/completions"},
         0,
         S::success},
        {"on-device speech alone",
         "QUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\nQUILLORA_ENABLE_AI_CORRECTION: false\n",
         {},
         0,
         S::success},
    };
    settings(kKeyedSettings);
    // Every HTTP request gets this same 200 reply, so the cases differ only in which paths are
    // requested.
    cloud_.peer.otherwise(test::FakeReply(200, test::chatReply("這是一段測試")));
    // The peers' counts are cumulative over the loop, so each case measures the difference from
    // the totals after the previous case.
    std::size_t requestsBefore = 0;
    std::size_t socketsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt("USER.md", "---\n" + c.frontMatter + "---\nFix the text.\n");
        const auto final = run({}, cloud_.realtimeSessions({}));
        ASSERT_EQ(final.profileItems.size(), 1u);
        EXPECT_EQ(final.profileItems[0].status, c.row) << final.profileItems[0].error.value_or("");
        // Waits for the socket peer to go idle first, so this case's connection is settled before
        // its count is taken.
        ASSERT_TRUE(sockets.waitUntilIdle());
        const auto requests = cloud_.peer.requests();
        std::vector<std::string> paths;
        for (auto i = requestsBefore; i < requests.size(); ++i)
            paths.push_back(requests[i].path);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(sockets.connectionCount() - socketsBefore, c.sockets);
        requestsBefore = requests.size();
        socketsBefore = sockets.connectionCount();
    }
}

// Main's transcription reply is held at a gate. The stop comes while that request is outstanding,
// so the checking row drops back to pending and b is never tested.
TEST_F(SystemHealthCheckTest, CancelledDuringATestTheRowGoesBackToPendingAndTheRunEndsAborted) {
    settings(kKeyedSettings);
    prompt("USER.md", "Fix the text.\n");
    prompt("USER-b.md", "---\nFoo: 1\n---\nFix.\n");
    auto gate = std::make_shared<test::Gate>();
    test::FakeReply held(200, transcriptionReply("這是一段測試"));
    held.gate = gate;
    cloud_.peer.replyOnce(held);
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] { return run(stop.get_token()); });
    ASSERT_TRUE(cloud_.peer.waitForRequests(1));
    stop.request_stop();
    const auto final = running.get();
    // Opened only after the run has returned, so the held reply never reaches it; opening lets the
    // peer finish that request.
    gate->open();

    EXPECT_THAT(shapes(),
                ElementsAre(Shape{S::checking, S::pending, {}}, Shape{S::success, S::pending, {}},
                            Shape{S::success, S::checking, {}}, Shape{S::success, S::warning, {S::pending, S::warning}},
                            Shape{S::success, S::warning, {S::checking, S::warning}},
                            Shape{S::success, S::warning, {S::pending, S::warning}, true, true}));
    EXPECT_EQ(final, snapshots().back());
    EXPECT_EQ(final.profileItems[0].error, std::nullopt);
    // Cancellation is logged at INFO, naming the profile under test, and not as an error.
    EXPECT_THAT(cloud_.log.linesStartingWith("INFO System health check"),
                ElementsAre("INFO System health check aborted during API test because the task was cancelled. "
                            "profile=主提示詞"));
    EXPECT_TRUE(cloud_.log.linesStartingWith("ERROR").empty());
}

// No settings file is written here; the settings check still passes, as the expected shapes show.
TEST_F(SystemHealthCheckTest, CancelledDuringTheChecksBothCompleteAndNoPromptIsTested) {
    prompt("USER.md", "Fix the text.\n");
    // With the pause blocked until the stop, the run cannot reach any request before request_stop,
    // so the expected sequence does not race the test thread.
    sleeper_.blockOn(300ms); // the pauses only end through the stop
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] { return run(stop.get_token()); });
    ASSERT_TRUE(test::eventually([&] { return !snapshots().empty(); }));
    stop.request_stop();
    const auto final = running.get();

    // Both checks complete and the single row stays pending into the aborted final snapshot.
    EXPECT_THAT(shapes(), ElementsAre(Shape{S::checking, S::pending, {}}, Shape{S::success, S::pending, {}},
                                      Shape{S::success, S::checking, {}}, Shape{S::success, S::success, {S::pending}},
                                      Shape{S::success, S::success, {S::pending}, true, true}));
    EXPECT_EQ(final, snapshots().back());
    EXPECT_THAT(cloud_.log.linesStartingWith("INFO System health check"),
                ElementsAre("INFO System health check aborted before testing remaining profiles because the task "
                            "was cancelled."));
    EXPECT_TRUE(cloud_.peer.requests().empty());
}

TEST_F(SystemHealthCheckTest, BrokenSettingsAndDocumentsFailTheirRowsWithoutStoppingTheRun) {
    // "[]" is valid JSON but not a settings object, and it fails the settings check with the
    // parse-failure message.
    settings("[]");
    prompt("USER.md", "---\nAPI_KEY: sk-raw\n---\nFix the text.\n");
    prompt("USER-b.md", "Fix.\n");
    // The default settings send nothing anywhere without a key: the second prompt's test fails on its own.
    const auto final = run();
    EXPECT_EQ(final.prefStatus, S::failed);
    EXPECT_EQ(final.prefError, "appsettings.Local.json JSON 格式非法或解析失敗");
    EXPECT_EQ(final.promptStatus, S::failed);
    EXPECT_EQ(final.promptError, "主提示詞: 不能在 front matter 定義原始 API 金鑰：API_KEY");
    ASSERT_EQ(final.profileItems.size(), 2u);
    EXPECT_EQ(final.profileItems[0].status, S::failed);
    EXPECT_EQ(final.profileItems[0].error, "不能在 front matter 定義原始 API 金鑰：API_KEY");
    EXPECT_EQ(final.profileItems[1].status, S::failed);
    EXPECT_TRUE(final.overallFinished);
    EXPECT_FALSE(final.aborted);
    // The document that failed its check is never tested: one row checking, one ERROR line.
    EXPECT_EQ(cloud_.log.linesStartingWith("ERROR System health check API test failed.").size(), 1u);
    // Failed checks leave both files exactly as written.
    EXPECT_EQ(readFile(paths_.localDir / "USER.md"), "---\nAPI_KEY: sk-raw\n---\nFix the text.\n");
    EXPECT_EQ(readFile(paths_.localSettings), "[]");
}

TEST_F(SystemHealthCheckTest, AKeyInAFailureTextNeverReachesTheRowOrTheLog) {
    settings(kKeyedSettings);
    // The realtime engine's model with correction off, so the row's only test is the streaming
    // connection test.
    prompt("USER.md", "---\nQUILLORA_TRANSCRIPTION_MODEL: gemini-live\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n"
                      "QUILLORA_ENABLE_AI_CORRECTION: false\n---\nFix the text.\n");
    auto control = std::make_shared<test::FakeRealtimeSession::Control>();
    // The failure text carries a key in a URL query parameter; the row and the log must keep the
    // URL up to "key=" but drop its value.
    control->testConnectionError = std::make_exception_ptr(QuilloraError(
        "Realtime handshake failed: wss://generativelanguage.googleapis.com/ws/live?key=AIzaSECRET123&alt=1 (403)"));
    const auto final = run({}, test::FakeRealtimeSession::factory(control));
    ASSERT_EQ(final.profileItems.size(), 1u);
    // The connection test runs exactly once for the one row.
    EXPECT_EQ(control->connectionTests, 1);
    EXPECT_EQ(final.profileItems[0].status, S::failed);
    const auto error = final.profileItems[0].error.value_or("");
    EXPECT_THAT(error, StartsWith("Realtime handshake failed: wss://generativelanguage.googleapis.com/ws/live?key="));
    EXPECT_THAT(error, ::testing::Not(HasSubstr("AIzaSECRET123")));
    const auto errors = cloud_.log.linesStartingWith("ERROR System health check API test failed.");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("generativelanguage.googleapis.com"));
    EXPECT_THAT(errors[0], ::testing::Not(HasSubstr("AIzaSECRET123")));
}

// A service that echoes the key it refused: the row and the log show the key's masked form only.
TEST_F(SystemHealthCheckTest, AKeyTheServiceEchoesIsMaskedInTheRowAndTheLog) {
    settings(kKeyedSettings);
    prompt("USER.md", "Fix the text.\n");
    const std::string key = secrets_.managed["my-openai"];
    // The 401 body echoes the full managed key back inside the error message.
    cloud_.peer.replyOnce(401, R"({"error":{"message":"Incorrect API key provided: )" + key + "\"}}");
    const auto final = run();
    ASSERT_EQ(final.profileItems.size(), 1u);
    EXPECT_EQ(final.profileItems[0].status, S::failed);
    const auto error = final.profileItems[0].error.value_or("");
    // "sk-managed-0123456789" is masked as its first four characters, "...", and its last four:
    // "sk-m...6789".
    EXPECT_THAT(error, HasSubstr("Incorrect API key provided: sk-m...6789"));
    EXPECT_THAT(error, ::testing::Not(HasSubstr(key)));
    // The request itself carried the full key, so masking applies only to the text reported to the
    // row and the log.
    EXPECT_EQ(cloud_.peer.requests().at(0).headers.value("Authorization"), "Bearer " + key);
    ASSERT_EQ(cloud_.log.linesStartingWith("ERROR System health check API test failed.").size(), 1u);
    // Reads the log file on disk as well as the captured lines, so neither copy holds the key.
    const auto log = readFile(cloud_.log.paths().logFile);
    EXPECT_THAT(log, HasSubstr("Incorrect API key provided: sk-m...6789"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr(key)));
}

} // namespace
} // namespace quillora
