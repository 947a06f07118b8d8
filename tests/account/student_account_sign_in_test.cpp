/*
 * Tests the coordinator's browser sign-in through AccountFixture. login opens an authorize URL
 * carrying a PKCE challenge and a state, and schedules a time-out into timeouts_.
 * handleLoginCallback checks the state and returns an outcome; on acceptance the code is posted to
 * the token endpoint on peer_, the session is stored in the secret store, and the first sync
 * follows. Other tests cover how pendingSetup is decided, time-outs, cancellation, sign-ins that
 * cannot begin, and failed exchanges, which must leave earlier data in place.
 */
#include "account/student_login_pkce.h"

#include "account_fixture.h"

namespace quillora {
namespace {

using test::FakeReply;
using Outcome = StudentLoginCallbackOutcome;

// The two sessions differ in token and account, so a test can tell which one survived.
constexpr const char* kSession =
    R"({"accessToken":"tok-new","expiresAt":"2030-01-01T00:00:00Z","account":{"id":"a1","displayName":"Ann","email":"a@x"}})";
constexpr const char* kEarlierSession =
    R"({"accessToken":"tok-old","expiresAt":"2029-01-01T00:00:00Z","account":{"id":"a0","displayName":"Old","email":"o@x"}})";

class SignInTest : public test::AccountFixture {
protected:
    // Builds a callback on the release scheme with the given query.
    std::string callback(const std::string& query) { return "com.norvale.quillora.auth:/student-login?" + query; }
    // Reads the state from the most recently opened URL, so it is only valid after login.
    std::string pendingState() const { return test::queryOf(opened_.back()).at("state"); }
};

TEST_F(SignInTest, BrowserSignInExchangesTheCodeOnceAndStoresTheSessionCompactly) {
    // The gate holds back the token reply so the test can act while the exchange is in flight.
    auto gate = std::make_shared<test::Gate>();
    FakeReply answer(200, kSession);
    answer.gate = gate;
    peer_.replyOnce(answer);
    auto account = make();

    account->login();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(account->status(), "請在瀏覽器完成學員登入。");
    const auto url = *Url::parse(opened_[0]);
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "norvalelearn.com");
    EXPECT_EQ(url.path(), "/api/quillora/authorize");
    std::vector<std::string> names;
    const auto items = url.queryItems();
    ASSERT_TRUE(items);
    for (const auto& item : *items)
        names.push_back(item.name);
    // The authorize query carries exactly these four parameters in this order.
    EXPECT_EQ(names, (std::vector<std::string>{"redirect_uri", "code_challenge", "code_challenge_method", "state"}));
    // The redirect URI appears with its colon and slash unescaped.
    EXPECT_NE(opened_[0].find("redirect_uri=com.norvale.quillora.auth:/student-login&"), std::string::npos);
    const auto query = test::queryOf(opened_[0]);
    EXPECT_EQ(query.at("code_challenge_method"), "S256");

    account->login(); // pending: no second browser
    EXPECT_EQ(opened_.size(), 1u);
    const int changesBefore = changes_;
    // A wrong state is reported as mismatched and changes nothing: the status, the change count
    // and the pending sign-in all stay.
    EXPECT_EQ(account->handleLoginCallback(callback("state=wrong&code=C0DE")), Outcome::mismatched);
    EXPECT_EQ(account->status(), "請在瀏覽器完成學員登入。");
    EXPECT_EQ(changes_, changesBefore);
    EXPECT_TRUE(account->isLoginPending());

    // The accepted callback consumes the pending sign-in, so a repeat below finds none.
    EXPECT_EQ(account->handleLoginCallback(callback("state=" + query.at("state") + "&code=C0DE")), Outcome::accepted);
    EXPECT_FALSE(account->isLoginPending());
    // Waits until the token request has reached the server, where the gate holds it.
    ASSERT_TRUE(peer_.waitForRequests(1));
    // While the exchange runs: no sign-in, no cancel, no sync.
    account->login();
    account->cancelLogin();
    EXPECT_EQ(opened_.size(), 1u);
    std::optional<std::string> refusal;
    // An explicit sync during the exchange is refused, and the refusal comes back through the
    // result callback.
    account->synchronize(StudentSyncTrigger::explicitRequest,
                         [&](const StudentAccountSyncResult& result) { refusal = result.error; });
    EXPECT_EQ(refusal, "目前正在處理學員帳號，請等待完成後再同步。");
    EXPECT_EQ(account->handleLoginCallback(callback("state=" + query.at("state") + "&code=C0DE")),
              Outcome::noPendingLogin);
    gate->open();
    ASSERT_TRUE(settle(*account));

    const auto request = peer_.requests().at(0);
    EXPECT_EQ(request.target, "/api/quillora/token");
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body.at("code"), "C0DE");
    EXPECT_EQ(body.at("redirectUri"), "com.norvale.quillora.auth:/student-login");
    // The verifier sent in the exchange must hash to the challenge that was in the authorize URL.
    EXPECT_EQ(StudentLoginPKCE::challenge(body.at("codeVerifier").get<std::string>()), query.at("code_challenge"));

    ASSERT_TRUE(account->accountSession());
    EXPECT_EQ(account->accountSession()->account.displayName, "Ann");
    const auto item = store_->item(kService, "session");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, kSession);
    EXPECT_EQ(item->label, "Quillora 學員登入");
    // The state file is written in its exact compact form once the exchange succeeds.
    EXPECT_EQ(readFile(config() / "student-account-state.json"),
              R"({"pendingSetup":false,"syncEnabled":false,"conflicts":[]})");
    // The first sync run follows with the new session.
    ASSERT_EQ(peer_.requests().size(), 2u);
    EXPECT_EQ(peer_.requests()[1].target, "/api/quillora/bootstrap");
    EXPECT_EQ(peer_.requests()[1].headers.value("Authorization"), "Bearer tok-new");

    const std::string written = log();
    // None of the code, the token or the verifier may appear in the log.
    for (const char* secret : {"C0DE", "tok-new", body.at("codeVerifier").get_ref<const std::string&>().c_str()})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

TEST_F(SignInTest, PendingSetupFollowsTheProviderInUseTheAssistantAndTheOwnProvider) {
    struct Case {
        std::string credential;
        bool assistantAsks;
        bool ownProvider;
        bool pendingSetup;
    };
    // pendingSetup is cleared only when the user's own key is in use, the assistant does not ask
    // and an own provider is set. The hosted credential, an asking assistant or no own provider
    // each leave it set.
    const Case cases[] = {
        {"NORVALE_LEARN_API_KEY", false, true, true},
        {"OPENAI_API_KEY", true, true, true},
        {"OPENAI_API_KEY", false, false, true},
        {"OPENAI_API_KEY", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.credential + (c.assistantAsks ? " asked" : "") + (c.ownProvider ? " own" : ""));
        AppConfig local;
        local.openAi.credentialName = c.credential;
        writeSettings(local);
        assistantAsks_ = c.assistantAsks;
        ownProvider_ = c.ownProvider;
        peer_.replyOnce(200, kSession);
        auto account = make();
        account->login();
        // pendingState reads this pass's URL, because each pass calls login on a new coordinator.
        ASSERT_EQ(account->handleLoginCallback(callback("state=" + pendingState() + "&code=c")), Outcome::accepted);
        ASSERT_TRUE(settle(*account));
        EXPECT_EQ(account->state().pendingSetup, c.pendingSetup);
        EXPECT_EQ(StudentAccountLocalState::load(readFile(config() / "student-account-state.json")).pendingSetup,
                  c.pendingSetup);
    }
}

TEST_F(SignInTest, TimeOutCancelAndRefusalEndTheWaitWithTheirStatus) {
    auto account = make();
    account->login();
    // Each login schedules one time-out; firing it ends the wait.
    ASSERT_EQ(timeouts_.size(), 1u);
    timeouts_[0]();
    EXPECT_FALSE(account->isLoginPending());
    EXPECT_EQ(account->status(), "登入逾時，請重新登入。");
    EXPECT_EQ(account->handleLoginCallback(callback("state=x&code=c")), Outcome::noPendingLogin);
    EXPECT_EQ(account->status(), "沒有進行中的登入，請重新按「登入」。");

    // The time-out of an earlier sign-in leaves a newer one waiting.
    account->login();
    account->cancelLogin();
    EXPECT_EQ(account->status(), "登入已取消。");
    account->login();
    // Three sign-ins gave three time-outs. Firing the one from the cancelled second sign-in leaves
    // the third one waiting.
    ASSERT_EQ(timeouts_.size(), 3u);
    timeouts_[1]();
    EXPECT_TRUE(account->isLoginPending());
    EXPECT_EQ(account->status(), "請在瀏覽器完成學員登入。");

    // An error in the callback ends the sign-in as cancelled instead of exchanging a code.
    EXPECT_EQ(account->handleLoginCallback(callback("state=" + pendingState() + "&error=access_denied")),
              Outcome::cancelled);
    EXPECT_EQ(account->status(), "已取消學員登入。");
    EXPECT_FALSE(account->isLoginPending());
    // The last time-out fires after its sign-in has already ended and does not change the status.
    timeouts_[2]();
    EXPECT_EQ(account->status(), "已取消學員登入。");
    // No request reached the server in any of these endings.
    EXPECT_EQ(peer_.requests().size(), 0u);
}

TEST_F(SignInTest, SignInThatCannotBeginLeavesNothingPending) {
    struct Case {
        bool browserOpens;
        bool schemeClaimed;
        std::size_t browsers;
        std::string status;
    };
    // If the browser fails to open, the URL was still offered once. If the callback scheme is not
    // claimed, no browser is opened at all. In both cases no time-out is scheduled.
    const Case cases[] = {
        {false, true, 1, "無法開啟網站登入。"},
        {true, false, 0, "瀏覽器無法把登入結果送回 Quillora，未開始學員登入。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        opened_.clear();
        browserOpens_ = c.browserOpens;
        schemeClaimed_ = c.schemeClaimed;
        auto account = make();
        account->login();
        EXPECT_EQ(opened_.size(), c.browsers);
        EXPECT_FALSE(account->isLoginPending());
        EXPECT_EQ(account->status(), c.status);
        EXPECT_TRUE(timeouts_.empty());
    }
}

TEST_F(SignInTest, FailedExchangeKeepsWhatWasThereExceptAfterA401) {
    // A reply without expiresAt, which the exchange must reject as invalid.
    const std::string noExpiry = R"({"accessToken":"tok-new","account":{"id":"a1","displayName":"Ann","email":"a@x"}})";
    struct Case {
        std::string name;
        FakeReply reply;
        bool storeDown;
        std::string status; // empty: the store's own message
        bool earlierSessionKept;
        int failuresCounted;
    };
    // Only a 401 discards the earlier session, from memory and from the store alike, and it counts
    // no throttle failure. Every other failure keeps the earlier session and counts one failure.
    const Case cases[] = {
        {"401", FakeReply(401, R"({"message":"revoked"})"), false, "學員登入已到期或被撤銷，請重新登入。", false, 0},
        {"invalid_grant", FakeReply(400, R"({"error":"invalid_grant"})"), false, "登入代碼已失效或已使用，請重新登入。",
         true, 1},
        {"no expiresAt", FakeReply(200, noExpiry), false, "學員服務回應無效。", true, 1},
        {"store stopped", FakeReply(200, kSession), true, "", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass starts with a new store holding the earlier session, and with no state file.
        store_ = std::make_shared<test::InMemorySecretStore>();
        store_->put(kService, "session", kEarlierSession);
        std::filesystem::remove(config() / "student-account-state.json");
        peer_.replyOnce(c.reply);
        auto account = make();
        ASSERT_TRUE(account->accountSession());
        account->login();
        // The store becomes unavailable after login but before the callback starts the exchange.
        if (c.storeDown)
            store_->makeUnavailable();
        ASSERT_EQ(account->handleLoginCallback(callback("state=" + pendingState() + "&code=c")), Outcome::accepted);
        ASSERT_TRUE(settle(*account));

        if (c.storeDown) {
            EXPECT_NE(account->status().find("系統金鑰圈"), std::string::npos) << account->status();
        } else {
            EXPECT_EQ(account->status(), c.status);
        }
        EXPECT_EQ(account->accountSession().has_value(), c.earlierSessionKept);
        if (account->accountSession()) {
            EXPECT_EQ(account->accountSession()->accessToken, "tok-old");
        }
        const auto item = store_->item(kService, "session");
        EXPECT_EQ(item.has_value(), c.earlierSessionKept);
        if (item) {
            EXPECT_EQ(item->data, kEarlierSession);
        }
        EXPECT_EQ(account->throttle().failures, c.failuresCounted);
        // No failing case writes the state file.
        EXPECT_FALSE(std::filesystem::exists(config() / "student-account-state.json")) << "nothing half-written";
        EXPECT_EQ(log().find("tok-new"), std::string::npos);
    }
}

} // namespace
} // namespace quillora
