/*
 * Runs a complete browser sign-in against FakeStudentSite over HTTPS. The session is stored
 * through libsecret in a private Secret Service that is started once for the suite. The
 * coordinator "opens" URLs by recording them in opened_, and its main-thread work is queued in
 * posted_, which settle drains until no operation runs. browse plays the browser: it fetches the
 * authorize URL without following redirects and returns the Location, which the test hands to
 * handleLoginCallback. The test then checks the keyring contents, the requests the site saw, that
 * codes and tokens stay out of the log, and the behaviour after the keyring stops.
 */
#include "account/student_account_coordinator.h"
#include "account/student_account_server.h"
#include "ai/clients/http_client.h"
#include "os/linux/libsecret_secret_store.h"
#include "util/atomic_file.h"

#include "fake_student_site.h"
#include "support/eventually.h"
#include "support/private_secret_service.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace quillora {
namespace {

// The bundle identifier selects the server to resolve and also forms the start of the keyring
// service name built in the test.
constexpr const char* kDevelopmentBuild = "com.kestrel42.Quillora.dev";

// A whole browser sign-in against the site's stand-in, with the session kept in a private Secret Service.
class SignInWithSecretService : public ::testing::Test {
protected:
    // The service and store are static, so one Secret Service is shared by every test. A start
    // failure is stored rather than thrown, so that each test's SetUp reports it.
    static void SetUpTestSuite() {
        service_ = new test::PrivateSecretService();
        store_ = std::make_shared<linux::LibsecretSecretStore>();
        try {
            // The service counts as ready once a lookup returns any status other than unavailable;
            // a not-found answer is enough.
            service_->start([] {
                return store_->find("org.quillora.test.readiness", "probe").result.status !=
                       SecretStoreStatus::unavailable;
            });
        } catch (const std::exception& error) {
            startFailure_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        store_.reset();
    }

    void SetUp() override {
        // Fail, never skip: a Secret Service that cannot start here is a broken setup to be fixed.
        ASSERT_TRUE(startFailure_.empty()) << "private Secret Service could not start: " << startFailure_;
        // Logs go under the temporary directory so the test can read them afterwards.
        paths_.localDir = temp_.path();
        paths_.logFile = temp_.path() / "logs" / "quillora.log";
        // A development build naming the site's loopback stand-in.
        temp_.write("student-account-server.json",
                    R"({"baseURL":"https://localhost:)" + std::to_string(site_.port()) + R"(/"})");
        HttpClientOptions options;
        // The browser trusts the test certificate. It follows no redirects, so the 302 that points
        // at the app's callback scheme comes back to browse instead of being fetched.
        options.caFile = test::testCertificate().certificate;
        options.maxRedirects = 0;
        browser_ = std::make_unique<HttpClient>(options);
    }

    std::unique_ptr<StudentAccountCoordinator> make() {
        StudentAccountCoordinator::Options options;
        options.paths = paths_;
        options.bundleIdentifier = kDevelopmentBuild;
        // resolve is given paths_, where SetUp wrote the server file for this development build.
        options.baseURL = StudentAccountServer::resolve(paths_, options.bundleIdentifier);
        options.development = true;
        options.secretStore = store_;
        options.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.0");
        options.loadLocalSettings = [] { return AppConfig(); };
        options.openInBrowser = [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        };
        HttpClientOptions http;
        http.caFile = test::testCertificate().certificate;
        options.httpClient = StudentAccountTransport::make(http);
        // Work is only queued here, under mutex_, because settle drains the same deque while more
        // work may arrive.
        options.postToMainThread = [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        };
        // Scheduled work is dropped, so sign-in time-outs never fire in this test.
        options.scheduleAfter = [](std::chrono::seconds, std::function<void()>) {};
        return std::make_unique<StudentAccountCoordinator>(std::move(options));
    }

    // The browser: fetches the sign-in page and answers where its redirect points.
    std::string browse(const std::string& url) {
        HttpRequest request;
        request.url = url;
        const auto response = browser_->send(request, {});
        // Any answer other than a redirect fails the test; a missing Location yields an empty
        // string.
        EXPECT_EQ(response.status, 302) << response.body;
        return response.headers.value("Location").value_or("");
    }

    bool settle(StudentAccountCoordinator& account) {
        // Each poll takes queued items one at a time and runs each with the lock released, so work
        // that posts more work cannot deadlock. The poll succeeds once no operation is running and
        // gives up after 20 seconds.
        return test::eventually(
            [&] {
                for (;;) {
                    std::function<void()> next;
                    {
                        std::lock_guard lock(mutex_);
                        if (posted_.empty())
                            break;
                        next = std::move(posted_.front());
                        posted_.pop_front();
                    }
                    next();
                }
                return !account.isOperationRunning();
            },
            std::chrono::seconds(20));
    }

    std::string storedSession(const std::string& service) {
        const auto read = store_->find(service, "session");
        // A failed lookup gives an empty string, so the comparison fails instead of reading data
        // that is not there.
        return read.result.ok() ? std::string(read.data.begin(), read.data.end()) : std::string();
    }

    static inline test::PrivateSecretService* service_ = nullptr;
    static inline std::shared_ptr<linux::LibsecretSecretStore> store_;
    static inline std::string startFailure_;

    test::TempDir temp_;
    QuilloraPaths paths_;
    test::FakeStudentSite site_;
    std::unique_ptr<HttpClient> browser_;
    std::vector<std::string> opened_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

TEST_F(SignInWithSecretService, TheSessionLandsCompactInTheSecretServiceAndTheCodeWorksOnce) {
    auto account = make();
    // The service name is the build identifier, ".student-account." and the 16-character
    // namespace.
    EXPECT_EQ(account->serverNamespace().size(), 16u);
    const std::string service = std::string(kDevelopmentBuild) + ".student-account." + account->serverNamespace();

    account->login();
    ASSERT_EQ(opened_.size(), 1u);
    // rfind with position 0 is a prefix check: the opened URL must start at the site's authorize
    // path.
    EXPECT_EQ(opened_[0].rfind("https://localhost:" + std::to_string(site_.port()) + "/api/quillora/authorize?", 0),
              0u);
    const std::string callback = browse(opened_[0]);
    ASSERT_EQ(callback.rfind("com.norvale.quillora.dev.auth:/student-login?code=", 0), 0u) << callback;
    ASSERT_EQ(account->handleLoginCallback(callback), StudentLoginCallbackOutcome::accepted);
    ASSERT_TRUE(settle(*account));

    // The keyring holds the exact compact JSON of the session, with no added whitespace.
    EXPECT_EQ(storedSession(service),
              R"({"accessToken":"site-token-7f3a9c","expiresAt":"2031-05-01T00:00:00Z",)"
              R"("account":{"id":"acct-42","displayName":"林小明","email":"ming@example.test"}})");
    ASSERT_TRUE(account->accountSession());
    EXPECT_EQ(account->accountSession()->account.id, "acct-42");
    // The first sync run follows at once.
    const auto paths = site_.paths();
    // Exactly three requests in order: the authorize page fetched by browse, the code exchange,
    // and the bootstrap of the first sync.
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/quillora/authorize", "POST /api/quillora/token",
                                               "GET /api/quillora/bootstrap"}));
    EXPECT_TRUE(std::filesystem::exists(temp_ / StudentAccountCoordinator::stateFileName(account->serverNamespace())));

    // A fresh sign-in whose callback carries the spent code: the site refuses it, the session stays.
    account->login();
    ASSERT_EQ(opened_.size(), 2u);
    const std::string second = browse(opened_[1]);
    // Keeps the fresh state from the second redirect but pairs it with the first, already spent
    // code. The state check therefore passes, and only the site can refuse.
    const std::string state = second.substr(second.find("&state="));
    const std::string spent = site_.issuedCodes().at(0);
    ASSERT_EQ(account->handleLoginCallback("com.norvale.quillora.dev.auth:/student-login?code=" + spent + state),
              StudentLoginCallbackOutcome::accepted);
    ASSERT_TRUE(settle(*account));
    EXPECT_EQ(site_.refusedExchanges(), 1);
    EXPECT_EQ(account->status(), "登入代碼已失效或已使用，請重新登入。");
    // The refused exchange left the session from the first sign-in in place.
    EXPECT_EQ(account->accountSession()->accessToken, site_.accessToken());

    const std::string log = readFile(paths_.logFile);
    // Neither any issued code nor the access token may appear in the log.
    for (const auto& code : site_.issuedCodes())
        EXPECT_EQ(log.find(code), std::string::npos) << code;
    EXPECT_EQ(log.find(site_.accessToken()), std::string::npos);

    // The Secret Service goes away before the next exchange: it fails with the store's message, and the stored
    // session is neither replaced nor half-written.
    account->login();
    const std::string third = browse(opened_.at(2));
    // The keyring stops after the redirect has been fetched but before the callback starts the
    // exchange.
    service_->stopKeyring();
    ASSERT_EQ(account->handleLoginCallback(third), StudentLoginCallbackOutcome::accepted);
    ASSERT_TRUE(settle(*account));
    EXPECT_NE(account->status().find("系統金鑰圈"), std::string::npos) << account->status();
    EXPECT_EQ(account->accountSession()->accessToken, site_.accessToken());
}

} // namespace
} // namespace quillora
