/*
 * Provides the shared setup for student-account tests: a fixture that builds a
 * StudentAccountCoordinator whose outside effects land in fields the test can set or inspect. The
 * hooks passed in through options read those fields when called, so a test may change them after
 * make and before it acts. Results posted by workers wait in MainQueue and run only when settle
 * drains it, so a test drives an operation by starting it and then calling settle or sync. Other
 * helpers seed the secret store and settings files, and read back the saved state, the log and the
 * requests the fake peer saw.
 */
#pragma once

#include "account/student_account_coordinator.h"
#include "account/student_account_server.h"
#include "ai/clients/http_client.h"
#include "config/app_config_json.h"
#include "config/secret_access.h"
#include "util/atomic_file.h"

#include "support/eventually.h"
#include "support/fake_http_peer.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

namespace quillora::test {

// The GUI thread's queue: workers post here, the test runs what arrived.
class MainQueue {
public:
    // May be called from any thread; only the deque is guarded.
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    // Each item runs with the lock released, so it may post more work, which this same call runs
    // before it returns on an empty deque.
    void drain() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (work_.empty())
                    return;
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

// Query parameters of url by name; a repeated name keeps its last value, and a name without a
// value maps to an empty string.
inline std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> items;
    const auto parsed = Url::parse(url)->queryItems().value_or(std::vector<UrlQueryItem>{});
    for (const auto& item : parsed)
        items[item.name] = item.value.value_or("");
    return items;
}

// A coordinator of the production origin whose requests reach a TLS peer on 127.0.0.1, with an in-memory
// secret store, a credential store over it, the user's settings file in a temporary configuration folder,
// and a browser, a GUI-thread queue and a time-out the test controls.
class AccountFixture : public ::testing::Test {
protected:
    // signedIn stores the session under this service; the credential store keeps keys under
    // kKeyService.
    static constexpr const char* kService = "com.kestrel42.Quillora.student-account";
    static constexpr const char* kKeyService = "com.kestrel42.Quillora.api-key";

    // temp_ is declared before paths_, so the temporary folder exists when paths_ is discovered
    // under it.
    AccountFixture()
        : paths_(QuilloraPaths::discover({temp_.path(), "com.kestrel42.Quillora", QUILLORA_TEST_RESOURCES})) {}

    // The configuration folder, and a file written into it.
    std::filesystem::path config() const { return paths_.localDir; }
    std::filesystem::path writeConfig(const std::string& name, const std::string& text) const {
        return temp_.write("Quillora/" + name, text);
    }

    // Builds fresh options on each call; a test may edit the copy before passing it to make.
    StudentAccountCoordinator::Options options() {
        StudentAccountCoordinator::Options options;
        options.paths = paths_;
        options.baseURL = StudentAccountServer::production();
        options.bundleIdentifier = "com.kestrel42.Quillora";
        options.secretStore = store_;
        options.credentialStore.emplace(KeychainSecretStore(store_, kKeyService), config() / "credentials.json");
        options.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.0");
        // Each hook captures this and reads or records a fixture field at the time it is called.
        options.ownProviderConfigured = [this] { return ownProvider_; };
        options.studentProviderRequested = [this] { return assistantAsks_; };
        options.canApply = [this] { return canApply_; };
        options.onSettingsChanged = [this] { ++settingsChanges_; };
        options.onStudentProviderConfigured = [this] { ++providerConfigured_; };
        options.onProviderWarning = [this](const std::string& text) { warnings_.push_back(text); };
        // Setting settingsUnreadable_ makes loading throw, as an unreadable settings file would.
        options.loadLocalSettings = [this] {
            if (settingsUnreadable_)
                throw std::runtime_error("設定檔無法讀取。");
            return AppConfig::loadLocalSettings(paths_, Environment{}, SecretAccess{});
        };
        options.openInBrowser = [this](const std::string& url) {
            opened_.push_back(url);
            return browserOpens_;
        };
        options.openFolder = [this](const std::filesystem::path& folder) { revealed_.push_back(folder); };
        options.claimCallbackScheme = [this](const std::string&) { return schemeClaimed_; };
        HttpClientOptions http;
        // Requests for the production host go to the fake peer, and its test certificate serves as
        // the CA file.
        http.connectTo = {peer_.connectTo("norvalelearn.com")};
        http.caFile = testCertificate().certificate;
        options.httpClient = StudentAccountTransport::make(http);
        options.postToMainThread = [this](std::function<void()> work) { queue_.post(std::move(work)); };
        // Every scheduled delay must be 600 seconds. The callback is stored, not run, so a test
        // fires the time-out by calling the entry in timeouts_.
        options.scheduleAfter = [this](std::chrono::seconds delay, std::function<void()> fire) {
            EXPECT_EQ(delay, std::chrono::seconds(600));
            timeouts_.push_back(std::move(fire));
        };
        // Time stands still unless a test moves now_.
        options.now = [this] { return now_; };
        return options;
    }

    std::unique_ptr<StudentAccountCoordinator> make() { return make(options()); }
    std::unique_ptr<StudentAccountCoordinator> make(StudentAccountCoordinator::Options options) {
        auto coordinator = std::make_unique<StudentAccountCoordinator>(std::move(options));
        // Counts change notifications in changes_.
        coordinator->onChange = [this] { ++changes_; };
        return coordinator;
    }

    // Runs posted continuations until the coordinator's operation has ended.
    bool settle(StudentAccountCoordinator& coordinator) {
        // True once the operation has ended within 20 seconds; each poll first runs whatever the
        // workers posted.
        return eventually(
            [&] {
                queue_.drain();
                return !coordinator.isOperationRunning();
            },
            std::chrono::seconds(20));
    }
    // A sync request run to its end; its result.
    StudentAccountSyncResult sync(StudentAccountCoordinator& coordinator,
                                  StudentSyncTrigger trigger = StudentSyncTrigger::explicitRequest) {
        // The completion writes this local, so it must arrive before settle returns; if it does
        // not, a default result comes back after the failed expectation.
        std::optional<StudentAccountSyncResult> result;
        coordinator.synchronize(trigger, [&](const StudentAccountSyncResult& r) { result = r; });
        EXPECT_TRUE(settle(coordinator));
        EXPECT_TRUE(result) << "no completion";
        return result.value_or(StudentAccountSyncResult{});
    }

    // Seeds the secret store as a saved sign-in would, with the given token and account id.
    void signedIn(const std::string& token = "tok-1", const std::string& id = "a1") {
        store_->put(kService, "session",
                    R"({"accessToken":")" + token + R"(","expiresAt":"2030-01-01T00:00:00Z","account":{"id":")" + id +
                        R"(","displayName":"Ann","email":"a@x"}})");
    }
    void writeState(const std::string& json) { writeConfig("student-account-state.json", json); }
    StudentAccountLocalState savedState() const {
        return StudentAccountLocalState::load(readFile(config() / "student-account-state.json"));
    }
    void writeSettings(const AppConfig& config) { config.write(paths_.localSettings); }
    // Reads the settings file back into a fresh AppConfig.
    AppConfig settings() const {
        AppConfig config;
        config.mergeJSONFile(paths_.localSettings);
        return config;
    }
    // A bootstrap reply body for the fake peer; tests vary the account, hosted key and API base.
    static std::string bootstrapJSON(const std::string& id = "a1", const std::string& key = "sk-hosted-key-000111",
                                     const std::string& apiBase = "https://api.norvalelearn.com/v1") {
        return R"({"account":{"id":")" + id + R"(","displayName":"Ann","email":"a@x"},"apiKey":")" + key +
               R"(","apiBase":")" + apiBase + R"(","transcriptionModel":"other-model","aiPromptModel":"norvale-chat"})";
    }
    // Returns an empty string when the log file cannot be read.
    std::string log() const {
        try {
            return readFile(paths_.logFile);
        } catch (const std::exception&) {
            return {};
        }
    }
    // One "METHOD target" string for each request the peer received.
    std::vector<std::string> targets() const {
        std::vector<std::string> list;
        for (const auto& request : peer_.requests())
            list.push_back(request.method + " " + request.target);
        return list;
    }

    TempDir temp_;
    QuilloraPaths paths_;
    std::shared_ptr<InMemorySecretStore> store_ = std::make_shared<InMemorySecretStore>();
    FakeHttpPeer peer_{FakeHttpPeer::Transport::https};
    MainQueue queue_;
    ContinuousClock::time_point now_ = ContinuousClock::time_point(std::chrono::hours(1000));
    std::vector<std::string> opened_;
    std::vector<std::filesystem::path> revealed_;
    // Pending time-out callbacks, one for each scheduleAfter call.
    std::vector<std::function<void()>> timeouts_;
    std::vector<std::string> warnings_;
    // Values the hooks return; tests flip them to make the browser fail to open, the callback
    // scheme go unclaimed, and so on.
    bool browserOpens_ = true;
    bool schemeClaimed_ = true;
    bool ownProvider_ = true;
    bool assistantAsks_ = false;
    bool canApply_ = true;
    bool settingsUnreadable_ = false;
    // Counters the callbacks increment, for assertions on how often each one fired.
    int changes_ = 0;
    int settingsChanges_ = 0;
    int providerConfigured_ = 0;
};

} // namespace quillora::test
