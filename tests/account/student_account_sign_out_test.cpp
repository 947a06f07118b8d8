/*
 * Tests how the student account coordinator signs out and cleans up after itself. An offline
 * logout clears the local session and puts the user's own provider settings back. It also stores
 * the token in a JSON array under "pending-revocations", and a later sync sends a DELETE request
 * carrying that token. Other tests cover the queue stopping at a failure, tokens never being
 * queued twice, refusals while busy or signed out, and listing, deleting and revealing conflict
 * copies. Every check reads shared fixture state (store_, peer_, settings, log) only after
 * settle() or sync() has returned.
 */
#include "account_fixture.h"

namespace quillora {
namespace {

using test::FakeReply;

// Adds helpers to build a coordinator that cannot reach the service, and to read or seed the
// revocation queue as its raw JSON text.
class SignOutTest : public test::AccountFixture {
protected:
    // A coordinator whose requests find nobody listening, as when the computer is offline.
    std::unique_ptr<StudentAccountCoordinator> offline() {
        // Starting from the fixture's options keeps the store, paths and clock shared with
        // coordinators built by make(); only the HTTP client changes.
        auto options = this->options();
        HttpClientOptions http;
        // Pins the service host to port 1 on loopback, so every request is refused at once.
        http.connectTo = {"norvalelearn.com:443:127.0.0.1:1"};
        options.httpClient = StudentAccountTransport::make(http);
        return make(std::move(options));
    }
    // Returns the exact stored text, or nullopt when the item is absent, so tests can compare both
    // the order and the formatting of the array.
    std::optional<std::string> queue() const {
        const auto item = store_->item(kService, "pending-revocations");
        return item ? std::optional(item->data) : std::nullopt;
    }
    void queueTokens(const std::string& json) { store_->put(kService, "pending-revocations", json); }
};

TEST_F(SignOutTest, OfflineSignOutQueuesTheTokenAndALaterSyncRevokesIt) {
    signedIn("tok-1");
    AppConfig own;
    own.openAi.credentialName = "OPENAI_API_KEY";
    // The byok member holds the user's own provider config, while the hosted config is written as
    // the current settings; logout must swap back to the own one.
    writeState(R"({"syncEnabled":true,"pendingSetup":true,"conflicts":["c"],"byok":)" + encodeAppConfig(own).dump() +
               "}");
    AppConfig hosted;
    hosted.openAi.credentialName = "NORVALE_LEARN_API_KEY";
    writeSettings(hosted);
    auto account = offline();
    std::vector<std::string> statuses;
    // Records a status only when it differs from the last one recorded, so the expected list holds
    // just the two distinct messages: revoking, then revoking once back online.
    account->onChange = [&] {
        if (statuses.empty() || statuses.back() != account->status())
            statuses.push_back(account->status());
    };

    account->logout();
    // settle() waits for the background logout; ASSERT stops the test if it never finishes.
    ASSERT_TRUE(settle(*account));
    EXPECT_EQ(statuses, (std::vector<std::string>{"已從本機登出；正在撤銷網站登入憑證。",
                                                  "已從本機登出；恢復連線後會自動撤銷網站登入憑證。"}));
    EXPECT_FALSE(account->accountSession());
    EXPECT_FALSE(store_->item(kService, "session"));
    EXPECT_EQ(queue(), R"(["tok-1"])");
    EXPECT_EQ(store_->item(kService, "pending-revocations")->label, "Quillora 待撤銷登入");
    // Settings come back from byok, written exactly once.
    EXPECT_EQ(settings().openAi.credentialName, "OPENAI_API_KEY");
    EXPECT_EQ(settingsChanges_, 1);
    const auto state = savedState();
    // Only pendingSetup is cleared; the sync switch, the recorded conflicts and the saved own
    // config survive sign-out.
    EXPECT_FALSE(state.pendingSetup);
    EXPECT_TRUE(state.syncEnabled);
    EXPECT_EQ(state.conflicts, std::vector<std::string>{"c"});
    EXPECT_TRUE(state.byok);
    // The queued token must never reach the log.
    EXPECT_EQ(log().find("tok-1"), std::string::npos);

    // Back online: a request is accepted although nobody is signed in, and the queue goes.
    peer_.replyOnce(200);
    // make() with default options talks to peer_, the fake service, so the queued revocation can
    // now succeed.
    auto online = make();
    const auto result = sync(*online);
    EXPECT_EQ(result.outcome, StudentAccountSyncResult::Outcome::completed);
    EXPECT_EQ(online->status(), "已登出，網站登入憑證已撤銷。");
    // Only the revocation is sent; with nobody signed in no bootstrap or document request follows.
    EXPECT_EQ(targets(), std::vector<std::string>{"DELETE /api/quillora/session"});
    EXPECT_EQ(peer_.requests()[0].headers.value("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(queue());
    // The next sync is refused as signed out, which shows the first one completed only because of
    // the queue.
    EXPECT_EQ(sync(*online).error, "請先登入學員帳號。");
}

// The queue is processed in order. A 500 stops processing at t1 and keeps both tokens. Later, a
// 401 for t1 counts as already revoked and drops it, a 204 for t2 drops it too, and the item is
// removed.
TEST_F(SignOutTest, TheQueueStopsAtAFailureAndDropsTokensTheServiceNoLongerKnows) {
    queueTokens(R"(["t1","t2"])");
    peer_.replyOnce(500);
    auto account = make();
    EXPECT_EQ(sync(*account).error, "學員服務暫時無法使用（HTTP 500）。本機設定已保留。");
    // The failure at t1 means t2 is never sent in this run.
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(queue(), R"(["t1","t2"])");

    peer_.replyOnce(401).thenReply(204);
    // An hour passes, so the second run is not held back by the failure throttle.
    now_ += std::chrono::hours(1);
    EXPECT_EQ(sync(*account).outcome, StudentAccountSyncResult::Outcome::completed);
    ASSERT_EQ(peer_.requests().size(), 3u);
    EXPECT_EQ(peer_.requests()[1].headers.value("Authorization"), "Bearer t1");
    EXPECT_EQ(peer_.requests()[2].headers.value("Authorization"), "Bearer t2");
    EXPECT_FALSE(queue());
}

// Two offline logouts with different tokens append to the queue in the order of sign-out.
TEST_F(SignOutTest, TwoFailedSignOutsKeepEachTokenOnce) {
    signedIn("tok-1");
    writeState(R"({"syncEnabled":true})");
    auto first = offline();
    first->logout();
    ASSERT_TRUE(settle(*first));
    signedIn("tok-2");
    auto second = offline();
    second->logout();
    ASSERT_TRUE(settle(*second));
    EXPECT_EQ(queue(), R"(["tok-1","tok-2"])");

    // Reseeds the queue with tok-2 only; signing out the same token again must not add a second
    // copy.
    queueTokens(R"(["tok-2"])");
    signedIn("tok-2");
    auto again = offline();
    again->logout();
    ASSERT_TRUE(settle(*again));
    EXPECT_EQ(queue(), R"(["tok-2"])");
}

// logout() must be a no-op when nobody is signed in, and also while a login is still pending: no
// change notification, session kept, nothing queued.
TEST_F(SignOutTest, SignOutDoesNothingWhileBusyOrSignedOut) {
    auto signedOut = make();
    signedOut->logout();
    EXPECT_FALSE(signedOut->isOperationRunning());
    signedIn();
    auto waiting = make();
    waiting->login();
    const int changes = changes_;
    waiting->logout();
    EXPECT_EQ(changes_, changes);
    EXPECT_TRUE(waiting->accountSession());
    EXPECT_FALSE(queue());
}

// Only regular files directly inside sync-conflicts with a copy-style name count. The plain text
// file, the file under a directory named like a copy, and the symlink are all ignored, leaving 2.
TEST_F(SignOutTest, ConflictCopiesAreListedDeletedAndCounted) {
    signedIn();
    writeState(R"({"syncEnabled":true,"conflicts":["USER.md 有衝突"]})");
    writeConfig("sync-conflicts/USER (雲端版本 2024-01-01).md", "a");
    writeConfig("sync-conflicts/appsettings (本機版本).json", "{}");
    writeConfig("sync-conflicts/notes.txt", "not a copy");
    writeConfig("sync-conflicts/folder.md/inside.md", "a folder is not a copy");
    writeConfig("elsewhere.md", "target");
    std::filesystem::create_symlink(config() / "elsewhere.md", config() / "sync-conflicts/link.md");
    auto account = make();
    EXPECT_EQ(account->conflictCopies().size(), 2u);

    // While a login is pending, deletion is refused with a busy status and the copies stay.
    account->login();
    account->deleteConflictCopies();
    EXPECT_EQ(account->status(), "目前正在處理學員帳號，請等待完成後再刪除副本。");
    EXPECT_EQ(account->conflictCopies().size(), 2u);
    account->cancelLogin();

    account->deleteConflictCopies();
    // Signed in, so the message also says the copies on the cloud and on other computers go at the
    // next sync; the recorded conflicts are cleared too.
    EXPECT_EQ(account->status(), "已刪除 2 個同步副本，原檔不受影響。下次同步時，雲端與其他電腦上的這些副本也會移除。");
    EXPECT_TRUE(account->conflictCopies().empty());
    EXPECT_TRUE(savedState().conflicts.empty());
    // symlink_status checks the link itself rather than its target, so the link and the file it
    // points to must both survive.
    for (const char* kept :
         {"sync-conflicts/notes.txt", "sync-conflicts/folder.md/inside.md", "sync-conflicts/link.md", "elsewhere.md"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(config() / kept))) << kept;

    // Signed out: no word about the other computers.
    store_->remove(kService, "session");
    // A fresh coordinator with no session reports 0 because the copies are already gone, and its
    // message leaves out the cloud sentence.
    auto nobody = make();
    nobody->deleteConflictCopies();
    EXPECT_EQ(nobody->status(), "已刪除 0 個同步副本，原檔不受影響。");
}

// revealConflicts() must create the folder before passing it to the reveal callback, which the
// fixture records in revealed_.
TEST_F(SignOutTest, RevealingTheCopiesMakesTheirFolderFirst) {
    auto account = make();
    account->revealConflicts();
    EXPECT_TRUE(std::filesystem::is_directory(config() / "sync-conflicts"));
    EXPECT_EQ(revealed_, std::vector<std::filesystem::path>{config() / "sync-conflicts"});
}

} // namespace
} // namespace quillora
