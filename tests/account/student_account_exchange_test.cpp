/*
 * Runs whole synchronisation passes of a signed-in coordinator against FakeStudentSite. The checks
 * cover what ends up in the config folder, the baseline file, the secret store and the site's
 * document set. The fixture signs in a1, turns sync on, answers provisioning and seeds USER.md and
 * SYSTEM.md. Each test then sets the cloud set and revision, builds a coordinator with account(),
 * and drives it with sync. The site's conflict counter and upload gate let a test step in between
 * a run's download and its upload. local() is recomputed on every call, so it follows edits to the
 * folder.
 */
#include "account/student_sync_documents.h"

#include "account_fixture.h"
#include "fake_student_site.h"

namespace quillora {
namespace {

using Outcome = StudentAccountSyncResult::Outcome;
using Documents = std::map<std::string, std::string>;

// A signed-in computer with automatic sync on, talking to the site's stand-in.
class ExchangeTest : public test::AccountFixture {
protected:
    // This setup must precede account(), whose coordinator reads the session and the state file
    // when it is built.
    ExchangeTest() {
        signedIn("tok-1", "a1");
        writeState(R"({"syncEnabled":true})");
        site_.setBootstrap(200, bootstrapJSON());
        writeConfig("USER.md", "Fix the text.\n");
        writeConfig("SYSTEM.md", "You are careful.\n");
    }

    // The same routing as the API test: the coordinator uses the production host name while its
    // requests land on the site. Calling this again gives a fresh coordinator over the same
    // folder.
    std::unique_ptr<StudentAccountCoordinator> account() {
        auto options = this->options();
        HttpClientOptions http;
        http.connectTo = {site_.connectTo("norvalelearn.com")};
        http.caFile = test::testCertificate().certificate;
        options.httpClient = StudentAccountTransport::make(http);
        return make(std::move(options));
    }
    // This computer's set as the sync reads it.
    Documents local() {
        // Built the way the sync builds its snapshot, so comparisons with the site's set use
        // exactly the documents an upload would carry.
        return StudentSyncDocuments::snapshot(
                   paths_, std::nullopt,
                   [this] { return AppConfig::loadLocalSettings(paths_, Environment{}, SecretAccess{}); })
            .documents;
    }
    // Any read failure, including a missing file, counts as no baseline.
    std::optional<std::string> baseline(const StudentAccountCoordinator& account, const std::string& id = "a1") {
        try {
            return readFile(account.baselineURL(id));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::string read(const std::string& name) { return readFile(config() / name); }

    test::FakeStudentSite site_;
};

TEST_F(ExchangeTest, AFirstSyncWithDifferentSetsAsksFirstThenFollowsTheChoice) {
    Documents cloud = local();
    cloud["USER.md"] = "Cloud prompt.\n";
    cloud["USER-cloud.md"] = "Only in the cloud.\n";
    writeConfig("USER-here.md", "Only here.\n");
    site_.setDocuments(cloud, 5);
    auto account = this->account();

    // The counts in the status are 1 differing (USER.md), 1 cloud-only (USER-cloud.md) and 1
    // local-only (USER-here.md). With no baseline and differing sets, the run touches no document
    // and uploads nothing, yet still commits the hosted key and saves the state.
    auto result = sync(*account);
    EXPECT_EQ(result.outcome, Outcome::deferred);
    ASSERT_TRUE(account->initialSyncComparison());
    EXPECT_EQ(account->status(),
              "雲端已有這個帳號的設定，與這台電腦不同（1 份內容不同、雲端獨有 1 份、這台電腦獨有 1 份）。"
              "第一次同步請選擇「以雲端為準」或「以這台電腦為準」；不想同步可關閉自動同步。");
    EXPECT_EQ(site_.count("PUT /api/quillora/documents"), 0);
    EXPECT_EQ(read("USER.md"), "Fix the text.\n");
    EXPECT_FALSE(baseline(*account));
    EXPECT_EQ(CredentialStore(KeychainSecretStore(store_, kKeyService), config() / "credentials.json")
                  .getSecret("NORVALE_LEARN_API_KEY"),
              "sk-hosted-key-000111")
        << "the provider is committed";
    EXPECT_EQ(savedState().lastAccountID, "a1") << "the state is saved";

    // The cloud wins: its texts replace these, this computer's own document goes, nothing is uploaded.
    account->setInitialSyncChoice(StudentInitialSyncChoice::cloud);
    result = sync(*account);
    EXPECT_EQ(result.outcome, Outcome::completed) << result.error.value_or("");
    EXPECT_EQ(site_.count("PUT /api/quillora/documents"), 0);
    EXPECT_EQ(read("USER.md"), "Cloud prompt.\n");
    EXPECT_EQ(read("USER-cloud.md"), "Only in the cloud.\n");
    EXPECT_FALSE(std::filesystem::exists(config() / "USER-here.md"));
    EXPECT_TRUE(baseline(*account));
    EXPECT_FALSE(account->initialSyncChoice());
    EXPECT_FALSE(account->initialSyncComparison());
    EXPECT_EQ(account->status(), "已登入，偏好設定與提示詞已同步。");
    EXPECT_TRUE(savedState().lastSync);
}

TEST_F(ExchangeTest, ChoosingThisComputerUploadsItsSetAtTheCloudsRevision) {
    Documents cloud = local();
    cloud["USER.md"] = "Cloud prompt.\n";
    cloud["USER-cloud.md"] = "Only in the cloud.\n";
    site_.setDocuments(cloud, 5);
    auto account = this->account();
    sync(*account);
    // The upload carries the cloud's revision 5, as a string and first in the body. The site
    // accepts it and moves to 6, so the baseline records revision 6 with the uploaded set, keys in
    // map order as ordered_json writes them.
    account->setInitialSyncChoice(StudentInitialSyncChoice::local);
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    ASSERT_EQ(site_.uploads().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(site_.uploads()[0]).at("revision"), "5");
    EXPECT_EQ(site_.uploads()[0].rfind(R"({"revision":"5","documents":{)", 0), 0u);
    EXPECT_EQ(site_.documents(), local());
    EXPECT_EQ(read("USER.md"), "Fix the text.\n");
    EXPECT_EQ(*baseline(*account),
              R"({"revision":"6","documents":)" + nlohmann::ordered_json(site_.documents()).dump() + "}");
}

TEST_F(ExchangeTest, ANewCloudGetsItsBaselineFirstAndAnUploadWithoutAQuestion) {
    // An empty set at revision 0 counts as a new cloud, so no question is asked.
    site_.setDocuments({}, 0);
    auto account = this->account();
    // The upload is held: by then the baseline of the new cloud is already written.
    auto gate = std::make_shared<test::Gate>();
    std::optional<std::string> baselineDuringUpload;
    // Runs on the site's thread while the upload waits; opening the gate lets the upload, and with
    // it sync, finish.
    site_.holdNextUpload(gate, [&] {
        baselineDuringUpload = baseline(*account);
        gate->open();
    });
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(baselineDuringUpload, R"({"revision":"0","documents":{}})");
    EXPECT_FALSE(account->initialSyncComparison());
    EXPECT_EQ(site_.documents(), local());
    EXPECT_EQ(nlohmann::json::parse(*baseline(*account)).at("revision"), "1");
}

TEST_F(ExchangeTest, IdenticalSetsWithoutBaselineNeedNoQuestionUploadOrApply) {
    // For identical sets, the run only records a baseline at the cloud's revision. No backup
    // folder appears and USER.md keeps its modification time, so nothing was rewritten.
    site_.setDocuments(local(), 3);
    const auto before = std::filesystem::last_write_time(config() / "USER.md");
    auto account = this->account();
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(site_.count("PUT /api/quillora/documents"), 0);
    EXPECT_FALSE(std::filesystem::exists(config() / "account-sync-backups"));
    EXPECT_EQ(std::filesystem::last_write_time(config() / "USER.md"), before);
    EXPECT_EQ(nlohmann::json::parse(*baseline(*account)).at("revision"), "3");
}

TEST_F(ExchangeTest, UploadConflictsAreReMergedTwiceThenGiveUp) {
    site_.setDocuments({}, 0);
    auto account = this->account();
    // Each 409 makes the run download and re-merge before trying again. Two conflicts give three
    // GETs and three uploads, the third accepted. Three conflicts use up all three attempts, so
    // the run fails with the retry-later message, keeping the local edit and leaving the cloud
    // without it.
    site_.conflictNextUploads(2);
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(site_.count("GET /api/quillora/documents"), 3);
    EXPECT_EQ(site_.uploads().size(), 3u);
    EXPECT_EQ(site_.documents(), local());

    writeConfig("USER.md", "Edited again.\n");
    site_.conflictNextUploads(3);
    const auto result = sync(*account);
    EXPECT_EQ(result.error, "其他裝置正在更新設定，稍後會自動重試。本機內容已保留。");
    EXPECT_EQ(site_.uploads().size(), 6u);
    EXPECT_EQ(read("USER.md"), "Edited again.\n");
    EXPECT_NE(site_.documents().at("USER.md"), "Edited again.\n");
}

TEST_F(ExchangeTest, AnEditDuringTheUploadSurvivesTheSecondMerge) {
    site_.setDocuments(local(), 1);
    auto account = this->account();
    const auto first = sync(*account); // the baseline
    ASSERT_EQ(first.outcome, Outcome::completed) << first.status;
    ASSERT_TRUE(baseline(*account));
    writeConfig("USER.md", "First edit.\n");
    auto gate = std::make_shared<test::Gate>();
    // The edit lands after the upload body was sent, so the cloud gets "First edit." while the
    // file keeps the later text. The second merge must not overwrite the file with the uploaded
    // version.
    site_.holdNextUpload(gate, [&] {
        writeConfig("USER.md", "Edited while uploading.\n");
        gate->open();
    });
    const auto edited = sync(*account);
    EXPECT_EQ(edited.outcome, Outcome::completed) << edited.status << edited.error.value_or("");
    EXPECT_EQ(site_.documents().at("USER.md"), "First edit.\n");
    EXPECT_EQ(read("USER.md"), "Edited while uploading.\n");

    // The next run takes the edit to the cloud.
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(site_.documents().at("USER.md"), "Edited while uploading.\n");
}

TEST_F(ExchangeTest, ACloudDocumentHoldingAKnownSecretFailsBeforeAnythingIsWritten) {
    CredentialStore keys(KeychainSecretStore(store_, kKeyService), config() / "credentials.json");
    keys.saveSecret("MY_OWN_KEY", "OpenAI", "plainly-my-own-key-value");
    keys.saveSecret("NORVALE_LEARN_API_KEY", "諾維教育訓練", "stored-hosted-key-value");
    // The four secrets are the hosted key from the provisioning answer, the stored hosted key, the
    // session token and the user's own key. A copy of any of them in a cloud document must stop
    // the run before a file, baseline or upload is written, and the status must not quote it.
    for (const std::string secret :
         {"sk-hosted-key-000111", "stored-hosted-key-value", "tok-1", "plainly-my-own-key-value"}) {
        SCOPED_TRACE(secret);
        Documents cloud = local();
        cloud["USER-leak.md"] = "Use " + secret + " please.\n";
        site_.setDocuments(cloud, 2);
        // A fresh coordinator per case, so one case's failed run cannot affect the next.
        auto account = this->account();
        const auto result = sync(*account);
        EXPECT_TRUE(result.error);
        EXPECT_FALSE(std::filesystem::exists(config() / "USER-leak.md"));
        EXPECT_FALSE(baseline(*account));
        EXPECT_EQ(site_.count("PUT /api/quillora/documents"), 0);
        EXPECT_EQ(account->status().find(secret), std::string::npos);
    }
}

TEST_F(ExchangeTest, AnAccountSwitchTakesTheNewCloudUnlessLocalFilesChangedMeanwhile) {
    site_.setDocuments(local(), 1);
    auto first = account();
    // The first run records the baseline; after USER-mine.md appears, the second uploads it.
    sync(*first);
    writeConfig("USER-mine.md", "Mine.\n");
    sync(*first);

    // Another account signs in on this computer; its cloud replaces the local set.
    signedIn("tok-2", "b2");
    site_.setBootstrap(200, bootstrapJSON("b2"));
    Documents other = local();
    other.erase("USER-mine.md");
    other["USER.md"] = "B's prompt.\n";
    site_.setDocuments(other, 9);
    auto gate = std::make_shared<test::Gate>();
    // An upload arrives during b2's first run; the file edited while it is held makes the switch
    // defer and keep the local text.
    site_.holdNextUpload(gate, [&] {
        writeConfig("USER.md", "Touched during the switch.\n");
        gate->open();
    });
    auto second = account();
    auto result = sync(*second);
    EXPECT_EQ(result.outcome, Outcome::deferred);
    EXPECT_EQ(second->status(), "帳號切換時本機文件有變動，稍後重新下載套用。");
    EXPECT_EQ(read("USER.md"), "Touched during the switch.\n");

    // Unchanged during the run: the new account's documents land here.
    result = sync(*second);
    EXPECT_EQ(result.outcome, Outcome::completed) << result.error.value_or("");
    EXPECT_EQ(read("USER.md"), "B's prompt.\n");
    EXPECT_FALSE(std::filesystem::exists(config() / "USER-mine.md"));
    EXPECT_EQ(savedState().lastAccountID, "b2");
}

TEST_F(ExchangeTest, ARunWithoutProvisioningKeepsAPortableSettingItReceived) {
    site_.setDocuments(local(), 1);
    auto account = this->account();
    sync(*account);

    // The hosted key is unavailable, so the run has no provisioning answer; another computer changed a
    // portable correction setting meanwhile.
    site_.setBootstrap(409, R"({"error":"student_api_key_unavailable"})");
    auto cloud = site_.documents();
    auto settingsDocument = nlohmann::json::parse(cloud.at("appsettings.json"));
    settingsDocument["AiPrompt"]["Temperature"] = 0.9;
    // canonicalJSON keeps the text in the form the sync itself writes, so the temperature is the
    // only difference. The revision is bumped as another computer's upload would bump it.
    cloud["appsettings.json"] = StudentSyncDocuments::canonicalJSON(settingsDocument);
    site_.setDocuments(cloud, site_.revision() + 1);
    const auto uploadsBefore = site_.uploads().size();
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(settings().aiPrompt.temperature, 0.9);
    EXPECT_GT(settingsChanges_, 0);
    // The documents still synchronise; the notice follows the status.
    EXPECT_EQ(account->status(), "已登入，偏好設定與提示詞已同步。\n學員金鑰無法取得或建立，請到網站檢查金鑰狀態。");

    // The second run finds nothing new on either side: there is no upload and the received
    // temperature stays in force.
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(site_.uploads().size(), uploadsBefore) << "nothing to upload";
    EXPECT_EQ(settings().aiPrompt.temperature, 0.9);
}

TEST_F(ExchangeTest, LaterRunsRefreshTheHostedKeyWithoutTouchingTheSettings) {
    site_.setDocuments(local(), 1);
    // pendingSetup makes the first run configure the provider from the hosted key.
    writeState(R"({"syncEnabled":true,"pendingSetup":true})");
    site_.setBootstrap(200, bootstrapJSON("a1", "sk-first-hosted-key"));
    auto account = this->account();
    ASSERT_EQ(sync(*account).outcome, Outcome::completed);
    ASSERT_EQ(settings().openAi.credentialName, "NORVALE_LEARN_API_KEY");
    const std::string written = readFile(paths_.localSettings);
    const int changes = settingsChanges_;

    // The same key again raises no settings-change notification.
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(settingsChanges_, changes) << "the same key changes nothing";

    // The new key is saved to the secret store and counted as one settings change. The local
    // settings file stays byte-for-byte the same, and the provider is not configured again.
    site_.setBootstrap(200, bootstrapJSON("a1", "sk-second-hosted-key"));
    EXPECT_EQ(sync(*account).outcome, Outcome::completed);
    EXPECT_EQ(settingsChanges_, changes + 1);
    EXPECT_EQ(CredentialStore(KeychainSecretStore(store_, kKeyService), config() / "credentials.json")
                  .getSecret("NORVALE_LEARN_API_KEY"),
              "sk-second-hosted-key");
    EXPECT_EQ(readFile(paths_.localSettings), written);
    EXPECT_EQ(providerConfigured_, 1);
}

} // namespace
} // namespace quillora
