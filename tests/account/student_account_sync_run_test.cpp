/*
 * Tests one run of sync on the student account coordinator. The run refuses to start while signed
 * out, while sync is off, while busy or while held back. A pending setup fetches bootstrap and
 * writes the hosted provider. A 409 missing-key answer is handled as a notice, a 401 signs the
 * user out, and a run is deferred when applying is not allowed. Failures return Chinese user
 * messages, and the log records each failure once without the answer's bytes. The fixture's fake
 * clock now_ is advanced between runs so the failure throttle does not hold later runs back.
 */
#include "account/student_account_errors.h"

#include "account_fixture.h"

namespace quillora {
namespace {

using test::FakeReply;
using Outcome = StudentAccountSyncResult::Outcome;

// Uses the shared account fixture unchanged.
class SyncRunTest : public test::AccountFixture {};

// The refusal checks come in order: signed out first, then sync switched off with nothing pending,
// then a login in progress. None of them sends a request.
TEST_F(SyncRunTest, RequestsAreRefusedWhileBusySignedOutSwitchedOffOrHeldBack) {
    auto signedOut = make();
    EXPECT_EQ(sync(*signedOut).error, "請先登入學員帳號。");

    signedIn();
    auto switchedOff = make(); // no state file: sync off, nothing pending
    EXPECT_EQ(sync(*switchedOff).error, "請先啟用帳號同步。");

    // pendingSetup false with sync off would be refused anyway; the pending login is what this
    // case checks.
    writeState(R"({"syncEnabled":false,"pendingSetup":false})");
    auto waiting = make();
    waiting->login();
    EXPECT_EQ(sync(*waiting).error, "目前正在處理學員帳號，請等待完成後再同步。");
    EXPECT_EQ(peer_.requests().size(), 0u);

    // A failed run holds background runs back for 55 seconds; an explicit one still starts.
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    // Two 500 replies: one for the first explicit run, one for the explicit run after the refused
    // background run.
    peer_.replyOnce(500).thenReply(500);
    auto account = make();
    // A failed run has no outcome.
    EXPECT_FALSE(sync(*account).outcome);
    // 54 seconds is still inside the 55-second hold-back, so the background trigger is refused
    // without a request and without a change notification.
    now_ += std::chrono::seconds(54);
    const int changes = changes_;
    EXPECT_EQ(sync(*account, StudentSyncTrigger::background).error, "學員服務暫時無法使用，稍後會自動重試。");
    EXPECT_EQ(changes_, changes) << "a refusal changes nothing";
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(sync(*account).error, "學員服務暫時無法使用（HTTP 500）。本機設定已保留。");
    EXPECT_EQ(peer_.requests().size(), 2u);
}

// Bootstrap replaces the provider fields (API base, credential name, models, realtime
// transcription) and clears the model effort. The user's own temperature and default prompt are
// kept. The own config is saved as byok, and the hosted key goes into the keychain-backed
// credential store.
TEST_F(SyncRunTest, APendingSetupWritesTheHostedProviderAndKeepsTheOwnOneAside) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    AppConfig own;
    own.openAi.apiBase = "https://api.openai.com/v1";
    own.openAi.credentialName = "OPENAI_API_KEY";
    own.aiPrompt.modelEffort = "high";
    own.aiPrompt.temperature = 0.3;
    own.input.defaultUserPrompt = "USER-work.md";
    writeSettings(own);
    peer_.replyOnce(200, bootstrapJSON());
    auto account = make();

    const auto result = sync(*account);
    EXPECT_EQ(result.outcome, Outcome::completed) << result.error.value_or("");
    // Sync is off, so the status says preferences and prompts stay on this computer.
    EXPECT_EQ(account->status(), "已登入；自動同步未開啟，偏好設定與提示詞只保存在這台電腦。");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/quillora/bootstrap"}));
    EXPECT_EQ(peer_.requests()[0].headers.value("Authorization"), "Bearer tok-1");

    const AppConfig written = settings();
    EXPECT_EQ(written.openAi.apiBase, "https://api.norvalelearn.com/v1");
    EXPECT_EQ(written.openAi.credentialName, "NORVALE_LEARN_API_KEY");
    EXPECT_EQ(written.transcription.engine, TranscriptionEngine::remote);
    EXPECT_EQ(written.transcription.apiBase, "https://api.norvalelearn.com/v1");
    EXPECT_EQ(written.transcription.credentialName, "NORVALE_LEARN_API_KEY");
    EXPECT_EQ(written.transcription.model, "norvale-transcribe-live");
    EXPECT_TRUE(written.transcription.realtime.enabled);
    EXPECT_EQ(written.aiPrompt.apiBase, "https://api.norvalelearn.com/v1");
    EXPECT_EQ(written.aiPrompt.credentialName, "NORVALE_LEARN_API_KEY");
    EXPECT_EQ(written.aiPrompt.model, "norvale-chat");
    // The effort is cleared because the hosted model gets no effort value, while the temperature
    // of 0.3 carries over.
    EXPECT_EQ(written.aiPrompt.modelEffort, "");
    EXPECT_EQ(written.aiPrompt.temperature, 0.3);
    EXPECT_EQ(written.input.defaultUserPrompt, "USER-work.md");

    // Reads keys the way the app does: the secret store under kKeyService plus the
    // credentials.json file in the config folder.
    CredentialStore keys(KeychainSecretStore(store_, kKeyService), config() / "credentials.json");
    EXPECT_EQ(keys.getSecret("NORVALE_LEARN_API_KEY"), "sk-hosted-key-000111");
    const auto state = savedState();
    EXPECT_FALSE(state.pendingSetup);
    EXPECT_EQ(state.lastAccountID, "a1");
    ASSERT_TRUE(state.byok);
    // The saved byok still decodes to the user's own credential name.
    EXPECT_EQ(decodeAppConfig(*state.byok).openAi.credentialName, "OPENAI_API_KEY");
    EXPECT_EQ(settingsChanges_, 1);
    EXPECT_EQ(providerConfigured_, 1);
}

// Each body changes one thing in the default bootstrap: a different account, a whitespace-only
// key, a mock API base, or the hosted base with a trailing slash. Each must fail with the
// invalid-provider message, count one failure, write no settings and leave pendingSetup set so a
// later run tries again.
TEST_F(SyncRunTest, AProvisioningAnswerThatDoesNotFitFailsTheRun) {
    const std::string mockBase = "https://norvalelearn.com/dev/quillora/mock-ai/v1";
    for (const auto& body :
         {bootstrapJSON("someone-else"), bootstrapJSON("a1", " \\t "), bootstrapJSON("a1", "k", mockBase),
          bootstrapJSON("a1", "k", "https://api.norvalelearn.com/v1/")}) {
        SCOPED_TRACE(body);
        // Resets the session and state each pass, and a fresh coordinator starts with a clean
        // throttle, so the failure count is 1 every time.
        signedIn();
        writeState(R"({"syncEnabled":false,"pendingSetup":true})");
        peer_.replyOnce(200, body);
        auto account = make();
        const auto result = sync(*account);
        EXPECT_EQ(result.error, "學員提供者資料無效。");
        EXPECT_EQ(account->status(), "學員提供者資料無效。");
        EXPECT_EQ(account->throttle().failures, 1);
        EXPECT_FALSE(std::filesystem::exists(paths_.localSettings));
        EXPECT_TRUE(savedState().pendingSetup);
    }
}

// An answer the client cannot read is the service's invalid answer to the user; the log says what was wrong
// with it and never repeats its bytes.
TEST_F(SyncRunTest, AnUnreadableAnswerIsToldInChineseAndLoggedWithoutItsBytes) {
    struct Case {
        std::string name;
        std::vector<FakeReply> replies;
        std::string logged;
    };
    // The cases are a body that is not valid JSON because of a lone surrogate, a record missing a
    // required text member, and a documents answer after a good bootstrap. For the last, the log
    // keeps the parse error number and byte offset but not the parser's excerpt.
    const Case cases[] = {
        {"bootstrap with a lone surrogate",
         {FakeReply(200, R"("bad \udc80 secret-fragment")")},
         "error=invalid answer to GET bootstrap: the answer is not JSON"},
        {"bootstrap that is no record",
         {FakeReply(200, R"({"account":{"id":"a1"},"note":"secret-fragment"})")},
         "error=invalid answer to GET bootstrap: missing text member displayName"},
        {"documents that are not JSON",
         {FakeReply(200, bootstrapJSON()),
          FakeReply(200, R"({"revision":"1","documents":{"x":"secret-fragment \udc80"}})")},
         "error=invalid answer to GET documents: not JSON (parse error 101 at byte "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the log gives each case a log that holds only its own lines.
        std::filesystem::remove(paths_.logFile);
        signedIn();
        writeState(R"({"syncEnabled":true})");
        for (const auto& reply : c.replies)
            peer_.replyOnce(reply);
        auto account = make();
        const auto result = sync(*account);
        EXPECT_EQ(result.error, "學員服務回應無效。");
        EXPECT_EQ(account->status(), "學員服務回應無效。");
        const std::string written = log();
        EXPECT_NE(written.find("Student account operation failed. " + c.logged), std::string::npos) << written;
        EXPECT_EQ(written.find("secret-fragment"), std::string::npos) << written;
        // "last read" would introduce the parser's quote of the answer, so it must be absent.
        EXPECT_EQ(written.find("last read"), std::string::npos) << written;
        // An hour passes so this case's failure does not throttle the next one.
        now_ += std::chrono::hours(1);
    }
}

// A service that cannot be reached is told in the window's language too.
TEST_F(SyncRunTest, AnUnreachableServiceIsToldInChinese) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    auto options = this->options();
    HttpClientOptions http;
    // Nothing listens on port 1 of this computer: the connection is refused at once.
    http.connectTo = {"norvalelearn.com:443:127.0.0.1:1"};
    options.httpClient = StudentAccountTransport::make(http);
    auto account = make(std::move(options));
    const auto result = sync(*account);
    EXPECT_EQ(result.error, "無法連線到學員服務，請確認網路連線後再試。本機設定已保留。");
    EXPECT_EQ(account->status(), "無法連線到學員服務，請確認網路連線後再試。本機設定已保留。");
    // Only the log prefix is checked, because the connection error text comes from the transport.
    EXPECT_NE(log().find("Student account operation failed. error="), std::string::npos);
}

// A 409 with the unavailable-key code still completes the run. The notice is appended to the
// status and warned once, and pendingSetup stays set until a key exists.
TEST_F(SyncRunTest, AnUnavailableHostedKeyIsANoticeOncePerEpisode) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    const std::string unavailable = R"({"error":"student_api_key_unavailable","reason":"key_decryption_failed"})";
    // Two identical replies: one for the first run and one for the later explicit run; the
    // background run in between makes no request.
    peer_.replyOnce(409, unavailable).thenReply(409, unavailable);
    auto account = make();
    const std::string notice = "網站無法解密生效中的學員金鑰，無法自動設定學員 AI "
                               "服務。請先由網站管理員確認解密金鑰的持久儲存，再重新產出學員金鑰。";

    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(account->status(), "已登入；自動同步未開啟，偏好設定與提示詞只保存在這台電腦。\n" + notice);
    EXPECT_TRUE(savedState().pendingSetup) << "the setup waits for a key";
    EXPECT_EQ(warnings_, std::vector<std::string>{notice});

    // A background run within 6 hours does not ask again; an explicit one does, without a second warning.
    now_ += std::chrono::hours(1);
    // One hour is inside the 6-hour window, so the background run completes without asking again.
    EXPECT_EQ(sync(*account, StudentSyncTrigger::background).outcome, Outcome::completed);
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(peer_.requests().size(), 2u);
    EXPECT_EQ(warnings_.size(), 1u);
    const std::string written = log();
    const std::string line =
        "Student API key unavailable; documents still sync and background sync rechecks at "
        "most every 6 hours. status=409 code=student_api_key_unavailable reason=key_decryption_failed";
    EXPECT_NE(written.find(line), std::string::npos) << written;
    // find equal to rfind means the log line appears exactly once, despite the second 409.
    EXPECT_EQ(written.find(line), written.rfind(line));
}

// A 401 ends the session, but it is not a failure: the failure count set by the 500 goes back to 0
// and nextAllowedAt is cleared.
TEST_F(SyncRunTest, A401SignsOutWithoutCountingAFailure) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    peer_.replyOnce(500).thenReply(401, R"({"message":"revoked"})");
    auto account = make();
    sync(*account);
    ASSERT_EQ(account->throttle().failures, 1);
    // The hour passes so the throttle from the 500 does not refuse this run.
    now_ += std::chrono::hours(1);
    const auto result = sync(*account);
    EXPECT_EQ(result.error, "學員登入已到期或被撤銷，請重新登入。");
    EXPECT_FALSE(account->accountSession());
    EXPECT_FALSE(store_->item(kService, "session"));
    EXPECT_EQ(account->throttle().failures, 0);
    EXPECT_FALSE(account->throttle().nextAllowedAt);
    EXPECT_EQ(sync(*account).error, "請先登入學員帳號。");
}

// When canApply_ is false before the run, the run is deferred with a wait-for-windows status and
// sends nothing. When it turns false while the request is in flight, the answer is dropped, no
// settings are written and no failure is counted.
TEST_F(SyncRunTest, ARunThatMayNotApplyIsDeferredWithItsReason) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    auto account = make();
    canApply_ = false;
    auto result = sync(*account);
    EXPECT_EQ(result.outcome, Outcome::deferred);
    EXPECT_EQ(result.status, "關閉設定、編輯與連線健檢視窗，並等待目前工作完成後，將自動套用與同步。");
    EXPECT_EQ(peer_.requests().size(), 0u);

    // A window opens while the provisioning request is on its way.
    canApply_ = true;
    FakeReply answer(200, bootstrapJSON());
    // onReceive runs when the fake service takes the request, standing in for a window opening
    // mid-request.
    answer.onReceive = [this] { canApply_ = false; };
    peer_.replyOnce(answer);
    result = sync(*account);
    EXPECT_EQ(result.outcome, Outcome::deferred);
    EXPECT_EQ(result.status, "設定視窗開啟，稍後自動同步。");
    EXPECT_FALSE(std::filesystem::exists(paths_.localSettings));
    EXPECT_EQ(account->throttle().failures, 0);
}

// Two 503s then two successes: the failure line appears only once, and the recovery line only
// once, on the first success after the failures.
TEST_F(SyncRunTest, TheSameFailureIsLoggedOnceAndRecoveryOnce) {
    signedIn();
    writeState(R"({"syncEnabled":false,"pendingSetup":true})");
    peer_.replyOnce(503).thenReply(503).thenReply(200, bootstrapJSON()).thenReply(200, bootstrapJSON());
    auto account = make();
    for (int i = 0; i < 4; ++i) {
        // Each hour-long step clears the throttle so all four runs reach the service.
        now_ += std::chrono::hours(1);
        sync(*account);
    }
    const std::string written = log();
    const std::string failure = "Student account operation failed. status=503";
    EXPECT_NE(written.find(failure), std::string::npos);
    EXPECT_EQ(written.find(failure), written.rfind(failure));
    const std::string recovered = "Student account sync recovered.";
    EXPECT_NE(written.find(recovered), std::string::npos);
    EXPECT_EQ(written.find(recovered), written.rfind(recovered));
}

} // namespace
} // namespace quillora
