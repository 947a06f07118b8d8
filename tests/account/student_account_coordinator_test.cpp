/*
 * Tests StudentAccountCoordinator start-up without any network. It covers which origin an override
 * file and bundle identifier select, how the origin picks the secret service and state file name,
 * how the state file and stored session are read, the single timer that start schedules, early
 * refusals of synchronize, and which sign-in callback URLs are taken. Each test gets a fresh
 * temporary folder and an in-memory secret store shared by the fixture and every coordinator it
 * builds. Tests therefore seed files and secrets first, then construct the coordinator that reads
 * them.
 */
#include "account/student_account_coordinator.h"
#include "account/student_account_server.h"

#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// QCoreApplication keeps references to argc and argv, so they are static and outlive it. The
// instance is created once per process and never deleted, because Qt allows only one.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "account_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Dereferences the parse result unchecked, so it is only for literals known to parse.
Url url(const char* text) {
    return *Url::parse(text);
}

class AccountTest : public ::testing::Test {
protected:
    // localDir is the only path set; the override and state files are looked up in this temporary
    // folder.
    AccountTest() {
        ensureApplication();
        paths_.localDir = temp_.path();
    }
    void writeOverride(const std::string& json) { temp_.write("student-account-server.json", json); }
    // Defaults to the production origin and the release bundle identifier; tests change single
    // fields of the result before constructing.
    StudentAccountCoordinator::Options options(Url base = StudentAccountServer::production()) {
        StudentAccountCoordinator::Options options;
        options.paths = paths_;
        options.baseURL = std::move(base);
        options.bundleIdentifier = "com.kestrel42.Quillora";
        options.secretStore = store_;
        return options;
    }

    test::TempDir temp_;
    QuilloraPaths paths_;
    std::shared_ptr<test::InMemorySecretStore> store_ = std::make_shared<test::InMemorySecretStore>();
};

TEST_F(AccountTest, OnlyADevelopmentBuildHonoursALoopbackOrTestOriginOverride) {
    const std::string production = *StudentAccountServer::production().toString();
    const std::string internalTest = *StudentAccountServer::internalTest().toString();
    const std::string testHost = StudentAccountServer::internalTest().lowercasedHost();
    struct Case {
        std::optional<std::string> bundle;
        std::string file; // empty: no override file
        std::string expected;
    };
    // Only the exact ".dev" bundle honours the file; release, missing or differently cased bundles
    // get production. Even then, only an http loopback origin with no path (a trailing slash is
    // dropped), or the internal test host over https, is taken. Any other host, a path, an extra
    // member, a non-object file, or the test host over http falls back to production. An explicit
    // :443 on https disappears from the result.
    const Case cases[] = {
        {"com.kestrel42.Quillora", R"({"baseURL":"http://127.0.0.1:3000"})", production},
        {std::nullopt, R"({"baseURL":"http://127.0.0.1:3000"})", production},
        {"com.kestrel42.Quillora.dev", "", production},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"http://127.0.0.1:3000/"})", "http://127.0.0.1:3000"},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"http://localhost:5173"})", "http://localhost:5173"},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"http://127.0.0.1:3000/api"})", production},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"https://example.org"})", production},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"https://)" + testHost + R"(:443/"})", internalTest},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"http://)" + testHost + R"("})", production},
        {"com.kestrel42.Quillora.dev", R"({"baseURL":"http://127.0.0.1:3000","other":1})", production},
        {"com.kestrel42.Quillora.dev", R"(["http://127.0.0.1:3000"])", production},
        {"com.kestrel42.Quillora.DEV", R"({"baseURL":"http://127.0.0.1:3000"})", production},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.bundle.value_or("(none)"));
        // Removed before each case so that an empty file field really means no override.
        std::filesystem::remove(temp_ / "student-account-server.json");
        if (!c.file.empty())
            writeOverride(c.file);
        EXPECT_EQ(StudentAccountServer::resolve(paths_, c.bundle).toString(), c.expected);
    }
}

TEST_F(AccountTest, NamespaceSeparatesTheSecretServiceAndTheStateFileOfOtherOrigins) {
    // The production origin keeps the plain names. Every other origin gets a 16-character
    // lowercase hex suffix that is stable for one origin and changes with the port.
    EXPECT_EQ(StudentAccountServer::namespaceFor(StudentAccountServer::production()), "");
    const std::string local = StudentAccountServer::namespaceFor(url("http://127.0.0.1:3000"));
    ASSERT_EQ(local.size(), 16u);
    EXPECT_EQ(local.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(StudentAccountServer::namespaceFor(url("http://127.0.0.1:3000")), local);
    EXPECT_NE(StudentAccountServer::namespaceFor(url("http://127.0.0.1:3001")), local);

    // Each origin reads its own state file and its own session item.
    temp_.write("student-account-state.json", R"({"syncEnabled":true,"lastAccountID":"prod"})");
    // The suffix goes before .json, so the production and local state files never overwrite each
    // other.
    temp_.write("student-account-state-" + local + ".json", R"({"syncEnabled":true,"lastAccountID":"local"})");
    StudentAccountCoordinator production(options());
    EXPECT_EQ(production.secrets().service(), "com.kestrel42.Quillora.student-account");
    EXPECT_EQ(production.state().lastAccountID, "prod");
    auto localOptions = options(url("http://127.0.0.1:3000"));
    // Even without a bundle identifier, the service name keeps the same prefix and adds the
    // origin's suffix.
    localOptions.bundleIdentifier = std::nullopt;
    StudentAccountCoordinator development(std::move(localOptions));
    EXPECT_EQ(development.secrets().service(), "com.kestrel42.Quillora.student-account." + local);
    EXPECT_EQ(development.state().lastAccountID, "local");
    EXPECT_EQ(development.status(), StudentAccountCoordinator::kInitialStatus);
}

TEST_F(AccountTest, StateFileIsReadMemberByMemberAndFallsBackToTheFreshComputer) {
    struct Case {
        std::string file; // empty: no file
        bool syncEnabled;
        bool pendingSetup;
        std::vector<std::string> conflicts;
    };
    // A missing, unparseable or non-object file gives the fresh-computer state with sync off.
    // Inside an object, each member is read on its own. So "{}" turns sync on by default, a
    // wrongly typed syncEnabled keeps that default while pendingSetup and conflicts still load,
    // and a non-array conflicts becomes empty.
    const Case cases[] = {
        {"", false, false, {}},
        {"{}", true, false, {}},
        {"[1,2]", false, false, {}},
        {"{not json", false, false, {}},
        {R"({"syncEnabled":"yes","pendingSetup":true,"conflicts":["a"]})", true, true, {"a"}},
        {R"({"syncEnabled":false,"conflicts":3})", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove(temp_ / "student-account-state.json");
        if (!c.file.empty())
            temp_.write("student-account-state.json", c.file);
        StudentAccountCoordinator coordinator(options());
        EXPECT_EQ(coordinator.state().syncEnabled, c.syncEnabled);
        EXPECT_EQ(coordinator.state().pendingSetup, c.pendingSetup);
        EXPECT_EQ(coordinator.state().conflicts, c.conflicts);
        EXPECT_FALSE(coordinator.state().lastAccountID);
    }
    // Reading writes nothing.
    std::filesystem::remove(temp_ / "student-account-state.json");
    // Constructing with no state file must not create one.
    StudentAccountCoordinator coordinator(options());
    EXPECT_FALSE(std::filesystem::exists(temp_ / "student-account-state.json"));
}

TEST_F(AccountTest, SessionIsRestoredFromTheSecretStoreOnlyWhenItDecodes) {
    const std::string service = "com.kestrel42.Quillora.student-account";
    // The expiry lies in the past, yet the session is expected to be restored, so the time is not
    // checked on restore.
    store_->put(
        service, "session",
        R"({"accessToken":"t","expiresAt":"2020-01-01T00:00:00Z","account":{"id":"a1","displayName":"Ann","email":"a@x"}})");
    {
        StudentAccountCoordinator coordinator(options());
        ASSERT_TRUE(coordinator.accountSession());
        EXPECT_EQ(coordinator.accountSession()->account.id, "a1");
    }
    // A session without expiresAt and plain text both fail to decode. The coordinator then starts
    // signed out but leaves the stored item in place.
    for (const std::string bad :
         {R"({"accessToken":"t","account":{"id":"a1","displayName":"Ann","email":"a@x"}})", "not a session"}) {
        store_->put(service, "session", bad);
        StudentAccountCoordinator coordinator(options());
        EXPECT_FALSE(coordinator.accountSession()) << bad;
        EXPECT_TRUE(store_->item(service, "session")) << "the item is kept";
    }
    // An unreachable store also yields no session, and construction still succeeds.
    store_->makeUnavailable();
    StudentAccountCoordinator unreachable(options());
    EXPECT_FALSE(unreachable.accountSession());
}

TEST_F(AccountTest, StartSchedulesOneTimerAndSynchronisationRefusesWithoutASession) {
    StudentAccountCoordinator coordinator(options());
    EXPECT_FALSE(coordinator.isTimerScheduled());
    // Two start calls must still leave exactly one timer child, firing every 60000 ms.
    coordinator.start();
    coordinator.start();
    EXPECT_TRUE(coordinator.isTimerScheduled());
    EXPECT_EQ(coordinator.findChildren<QTimer*>().size(), 1u);
    EXPECT_EQ(coordinator.findChildren<QTimer*>().front()->interval(), 60000);

    std::vector<StudentAccountSyncResult> results;
    // Without a session, the callback runs before synchronize returns, the status is left alone,
    // and no state file is written.
    coordinator.synchronize(StudentSyncTrigger::explicitRequest,
                            [&](const StudentAccountSyncResult& result) { results.push_back(result); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "請先登入學員帳號。");
    EXPECT_EQ(coordinator.status(), StudentAccountCoordinator::kInitialStatus);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "student-account-state.json"));
}

TEST_F(AccountTest, SignedInWithSyncOffIsAskedToEnableIt) {
    // With this session restored but no state file, the refusal is the sync-off one, not the
    // sign-in one.
    store_->put("com.kestrel42.Quillora.student-account", "session",
                R"({"accessToken":"t","expiresAt":"x","account":{"id":"a1","displayName":"Ann","email":"a@x"}})");
    StudentAccountCoordinator coordinator(options()); // no state file: sync off, nothing pending
    std::optional<std::string> error;
    coordinator.synchronize(StudentSyncTrigger::explicitRequest,
                            [&](const StudentAccountSyncResult& result) { error = result.error; });
    EXPECT_EQ(error, "請先啟用帳號同步。");
}

TEST_F(AccountTest, OnlySignInCallbacksAreTakenAndNoneIsPending) {
    StudentAccountCoordinator release(options());
    int changes = 0;
    release.onChange = [&] { ++changes; };
    // Other schemes, a missing scheme, and the development scheme in a release build are all
    // refused without calling onChange.
    for (const char* other : {"quillora://history", "quillora:/student-login?code=x", "no scheme at all",
                              "com.norvale.quillora.dev.auth:/student-login?code=x&state=y"})
        EXPECT_FALSE(release.handleLoginCallback(other)) << other;
    EXPECT_EQ(changes, 0);
    // The release scheme with the sign-in path is taken even without code or state and in any
    // letter case. With no login started, each gives noPendingLogin, sets the status and calls
    // onChange once.
    EXPECT_EQ(release.handleLoginCallback("com.norvale.quillora.auth:/student-login?code=x&state=y"),
              StudentLoginCallbackOutcome::noPendingLogin);
    EXPECT_EQ(release.handleLoginCallback("COM.Norvale.Quillora.Auth:/student-login"),
              StudentLoginCallbackOutcome::noPendingLogin);
    EXPECT_EQ(release.status(), "沒有進行中的登入，請重新按「登入」。");
    EXPECT_EQ(changes, 2);
    // A callback with no pending login leaves no presentation window.
    EXPECT_EQ(release.presentationWindow(), nullptr);

    auto developmentOptions = options();
    // The development bundle swaps the callback scheme: the release scheme is refused and only the
    // dev one is taken.
    developmentOptions.bundleIdentifier = "com.kestrel42.Quillora.dev";
    StudentAccountCoordinator development(std::move(developmentOptions));
    EXPECT_FALSE(development.handleLoginCallback("com.norvale.quillora.auth:/student-login?code=x"));
    EXPECT_EQ(development.handleLoginCallback("com.norvale.quillora.dev.auth:/student-login?code=x"),
              StudentLoginCallbackOutcome::noPendingLogin);
}

} // namespace
} // namespace quillora
