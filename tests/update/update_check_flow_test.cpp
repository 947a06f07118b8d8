/*
 * Drives UpdateCheckFlow through its services, using fakes for the window, the manifest source,
 * downloads and the GUI thread. The flow does its loading off the test thread and posts results
 * through postToMain onto a MainQueue, which the test drains with runUntil or runPending. FakeUI
 * records alerts and keeps the prompt and no-update callbacks, so the test decides when a window
 * closes. The fixture builds the flow lazily from its fields. Each case then checks the UI record,
 * the fetch counters, the saved updater state and the log file, read back with timestamps cut off.
 */
#include "update/update_check_flow.h"

#include "credentials/core/quillora_error.h"
#include "support/temp_dir.h"
#include "update/main_queue.h"
#include "update/storage_peer.h"
#include "update/update_http.h"
#include "update/update_state.h"
#include "update/update_texts.h"
#include "util/cancellation.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// Records instead of showing: alerts in order, the last prompt with its notes, and the close
// callbacks. The callbacks are never cleared, so windowOpen stays true once a window has been
// presented; tests that need a fresh record start with a new FakeUI.
struct FakeUI final : UpdateUserInterface {
    std::vector<std::pair<std::string, std::string>> alerts;
    std::optional<AvailableUpdate> prompted;
    UpdateReleaseNotesDisplay promptNotes;
    std::function<void(UpdatePromptAction)> promptDone;
    std::optional<UpdateReleaseNotesDisplay> noUpdateNotes;
    std::function<void()> noUpdateDone;

    void showAlert(const std::string& title, const std::string& text) override { alerts.emplace_back(title, text); }
    void presentUpdatePrompt(const AvailableUpdate& update, const UpdateReleaseNotesDisplay& notes,
                             std::function<void(UpdatePromptAction)> done) override {
        prompted = update;
        promptNotes = notes;
        promptDone = std::move(done);
    }
    void presentNoUpdate(const UpdateReleaseNotesDisplay& notes, std::function<void()> done) override {
        noUpdateNotes = notes;
        noUpdateDone = std::move(done);
    }
    bool windowOpen() const { return promptDone || noUpdateDone; }
};

// The manifest source a test scripts; the notes it gives name where they came from.
struct FakeSource final : UpdateSource {
    // Scripted by each test. It receives the flow's stop token, so a script can wait for
    // cancellation. The counters are atomic so the test thread can read them wherever the loads
    // ran.
    std::function<UpdateManifest(std::stop_token)> manifest;
    std::atomic<int> notesFetched = 0;
    std::atomic<int> currentNotesFetched = 0;
    // Empty until the first load; afterwards it holds the URL as the flow passed it, after
    // trimming.
    std::string lastManifestURL;

    UpdateManifest loadManifest(const std::string& url, std::stop_token stop) override {
        lastManifestURL = url;
        return manifest(stop);
    }
    UpdateReleaseNotesDisplay loadReleaseNotes(const AvailableUpdate& update, std::stop_token) override {
        ++notesFetched;
        return {"notes of " + update.version, "https://downloads.norvalelearn.com/n.md", true, std::nullopt};
    }
    UpdateReleaseNotesDisplay loadCurrentVersionReleaseNotes(const std::string&, std::stop_token) override {
        ++currentNotesFetched;
        // Fixed text with a failure reason, so a no-update window's notes differ from any prompt's
        // notes.
        return {"current notes", std::nullopt, false, "Current version changelog request was cancelled."};
    }
};

// Minimal manifest for a version, with no notes URL; the fake source builds its notes from the
// version alone.
UpdateManifest manifestOf(const std::string& version) {
    UpdateManifest manifest;
    manifest.version = version;
    manifest.channel = "stable";
    manifest.platform = "linux-x86_64";
    manifest.packageKind = "linux-tar-gz";
    manifest.downloadURL = "https://downloads.norvalelearn.com/q.tar.gz";
    manifest.sha256 = std::string(64, 'a');
    return manifest;
}

class UpdateCheckFlowTest : public ::testing::Test {
protected:
    // Logs and updater state live in the temporary directory. The configured URL carries blanks
    // and a newline so tests can see the flow trim it, and the default source offers 1.3.0 against
    // the current 1.2.0.
    UpdateCheckFlowTest() {
        PathsEnvironment environment;
        environment.configBase = dir.path();
        paths = QuilloraPaths::discover(environment);
        logger = std::make_shared<QuilloraLogger>(paths, std::string("1.2.0"));
        config.update.manifestURL = " https://downloads.norvalelearn.com/m.json \n";
        source->manifest = [](std::stop_token) { return manifestOf("1.3.0"); };
    }

    // Built on first use, so a test sets fields first and resets flow_ to rebuild. The lambdas
    // capture this, so they read offline, configError, config and failDownload at each call.
    // source and ui, however, are copied as pointers at build time, so replacing them takes effect
    // only after a rebuild.
    UpdateCheckFlow& flow() {
        if (!flow_) {
            UpdateCheckServices services;
            services.paths = paths;
            services.logger = logger;
            services.offlineSetting = [this] { return offline; };
            services.loadConfig = [this] {
                if (configError)
                    throw QuilloraError("appsettings.Local.json is not JSON");
                return config;
            };
            services.currentVersion = "1.2.0";
            // realSource wins when set, putting an HTTP-backed source behind the flow.
            services.source = realSource ? realSource : std::shared_ptr<UpdateSource>(source);
            services.ui = ui;
            services.postToMain = [this](std::function<void()> work) { main.post(std::move(work)); };
            // Records the version only if failDownload has not thrown. It returns a path without
            // creating a file, and handlePackage only records that path.
            services.download = [this](const AvailableUpdate& update, std::stop_token) {
                if (failDownload)
                    failDownload();
                downloads.push_back(update.version);
                return dir / "pkg.tar.gz";
            };
            services.handlePackage = [this](const std::filesystem::path& package, const AvailableUpdate&) {
                handled.push_back(package);
            };
            services.cancelInstall = [this] { ++installsCancelled; };
            // A fixed clock, so the time stored with a skipped version is exact.
            services.now = [] { return std::chrono::sys_days{std::chrono::December / 14 / 2026} + 6h; };
            flow_.emplace(std::move(services));
        }
        return *flow_;
    }

    // Starts a check and runs the GUI thread until it waits on a window or has ended.
    void check(bool manual) {
        // runUntil fails after 20 s with nothing posted; a failed ASSERT here leaves only this
        // helper, not the calling test.
        flow().startUpdateCheck(manual);
        ASSERT_TRUE(main.runUntil([&] { return !flow().isCheckingUpdate() || ui->windowOpen(); }));
    }

    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(paths.logFile);
        for (std::string line; std::getline(in, line);) {
            // Everything before the first " [" is the timestamp. Cutting it lets lines be matched
            // from the level tag on, and lines without the tag are kept whole.
            auto bracket = line.find(" [");
            lines.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
        }
        return lines;
    }
    bool logged(const std::string& prefix) const {
        // Prefix match over the whole file, which also holds the lines from earlier checks in the
        // same test.
        for (const auto& line : log())
            if (line.starts_with(prefix))
                return true;
        return false;
    }

    test::TempDir dir;
    QuilloraPaths paths;
    std::shared_ptr<QuilloraLogger> logger;
    AppConfig config;
    bool configError = false;
    std::string offline;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<UpdateSource> realSource; // in place of `source` when set
    std::shared_ptr<FakeUI> ui = std::make_shared<FakeUI>();
    test::MainQueue main;
    std::vector<std::string> downloads;
    std::function<void()> failDownload; // set: how each download fails
    std::vector<std::filesystem::path> handled;
    int installsCancelled = 0;
    std::optional<UpdateCheckFlow> flow_;
};

// Each gate must end the check at once: nothing posted, no check running, and an alert only for
// manual checks, while automatic ones stay silent and only log. One flow serves every row, because
// the offline value, the config error and the config are read at each start. Both "TRUE" with
// blanks and "1" count as offline.
TEST_F(UpdateCheckFlowTest, Gates) {
    struct Case {
        std::string name, offline;
        bool configError, checkOnStartup, manual;
        std::optional<std::pair<std::string, std::string>> alert;
        std::string logLine;
    };
    const std::pair<std::string, std::string> offlineAlert{"Quillora 更新", "目前已啟用離線模式，因此不會檢查更新。"};
    const std::pair<std::string, std::string> configAlert{
        "Quillora 更新失敗", "無法讀取目前設定，因此無法檢查更新。\n\n錯誤：appsettings.Local.json is not JSON"};
    const Case cases[] = {
        {"offline TRUE", "  TRUE \n", false, true, true, offlineAlert,
         "[INFO] Update check skipped because QUILLORA_OFFLINE is enabled."},
        {"offline 1, automatic", "1", false, true, false, std::nullopt,
         "[INFO] Update check skipped because QUILLORA_OFFLINE is enabled."},
        {"unreadable settings", "", true, true, true, configAlert,
         "[WARN] Update check skipped because config could not be loaded. error=appsettings.Local.json is not JSON"},
        {"unreadable settings, automatic", "", true, true, false, std::nullopt,
         "[WARN] Update check skipped because config could not be loaded."},
        {"start-up check off", "", false, false, false, std::nullopt,
         "[INFO] Update check skipped because Update.CheckOnStartup is false."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui->alerts.clear();
        offline = c.offline;
        configError = c.configError;
        config.update.checkOnStartup = c.checkOnStartup;
        flow().startUpdateCheck(c.manual);
        EXPECT_FALSE(flow().isCheckingUpdate());
        // An empty queue shows the gate acted before any background step.
        EXPECT_EQ(main.pending(), 0u);
        ASSERT_EQ(ui->alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            EXPECT_EQ(ui->alerts[0], *c.alert);
        }
        EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
    // No row reached the manifest source.
    EXPECT_EQ(source->lastManifestURL, "");
    // Start-up checks off still lets the user check by hand; the blank-trimmed address is used.
    offline = "0";
    // An offline value of "0" counts as off.
    configError = false;
    check(true);
    EXPECT_EQ(source->lastManifestURL, "https://downloads.norvalelearn.com/m.json");
}

TEST_F(UpdateCheckFlowTest, ARunningCheckRefusesASecondOneUntilItsWindowCloses) {
    // An automatic check that finds a newer version presents the prompt and stays running while
    // the prompt is open.
    check(false);
    ASSERT_TRUE(ui->prompted);
    // Refused with an alert even though it is manual, because the first check is still running.
    flow().startUpdateCheck(true);
    EXPECT_EQ(ui->alerts,
              (std::vector<std::pair<std::string, std::string>>{{"Quillora 更新", "Quillora 正在檢查更新，請稍候。"}}));
    EXPECT_TRUE(logged("[INFO] Update check ignored because one is already running."));
    // Remind later ends the check without writing the updater state file.
    ui->promptDone(UpdatePromptAction::remindLater);
    EXPECT_FALSE(flow().isCheckingUpdate());
    EXPECT_TRUE(logged("[INFO] Update prompt postponed without changing skipped version. version=1.3.0"));
    EXPECT_FALSE(std::filesystem::exists(paths.updaterState));
}

// Each row rebuilds the source, UI and flow and rewrites the state file, then checks which single
// outcome happened and how many notes were fetched. Versions compare by number: "v1.3" equals
// 1.3.0 and "v1.2" equals 1.2.0, while "1.2.0-rc.1" is older than 1.2.0. A skipped version
// silences automatic and unattended checks but not manual ones. Unattended install follows only an
// automatic check and fetches no notes. The no-update window appears only for manual checks and
// fetches the current version's notes.
TEST_F(UpdateCheckFlowTest, Decisions) {
    enum class Outcome { prompt, noUpdateWindow, download, nothing };
    struct Case {
        std::string name, offered;
        std::optional<std::string> skipped;
        bool manual, autoInstall;
        Outcome outcome;
        int notes;
    };
    const Case cases[] = {
        {"newer, automatic", "1.3.0", std::nullopt, false, false, Outcome::prompt, 1},
        {"newer, manual", "1.3.0", std::nullopt, true, false, Outcome::prompt, 1},
        {"newer, unattended", "1.3.0", std::nullopt, false, true, Outcome::download, 0},
        {"newer, unattended only at start-up", "1.3.0", std::nullopt, true, true, Outcome::prompt, 1},
        {"skipped, automatic", "1.3.0", "v1.3", false, false, Outcome::nothing, 0},
        {"skipped, unattended", "1.3.0", "1.3.0", false, true, Outcome::nothing, 0},
        {"skipped, manual", "1.3.0", "1.3.0", true, false, Outcome::prompt, 1},
        {"newer than skipped", "1.3.1", "1.3.0", false, false, Outcome::prompt, 1},
        {"same version, automatic", "1.2.0", std::nullopt, false, false, Outcome::nothing, 0},
        {"same version, manual", "v1.2", std::nullopt, true, false, Outcome::noUpdateWindow, 0},
        {"older, manual", "1.2.0-rc.1", std::nullopt, true, false, Outcome::noUpdateWindow, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = std::make_shared<FakeUI>();
        source = std::make_shared<FakeSource>();
        source->manifest = [offered = c.offered](std::stop_token) { return manifestOf(offered); };
        flow_.reset();
        downloads.clear();
        handled.clear();
        std::filesystem::remove(paths.updaterState);
        if (c.skipped)
            saveUpdateState({c.skipped, c.skipped, std::nullopt}, paths.updaterState);
        config.update.autoDownloadAndInstall = c.autoInstall;
        check(c.manual);
        if (c.outcome == Outcome::download) {
            // The check ends before the download does, so the queue keeps running until the
            // package reaches handlePackage.
            ASSERT_TRUE(main.runUntil([&] { return !handled.empty(); }));
        }
        EXPECT_EQ(ui->prompted.has_value(), c.outcome == Outcome::prompt);
        EXPECT_EQ(ui->noUpdateNotes.has_value(), c.outcome == Outcome::noUpdateWindow);
        EXPECT_EQ(downloads.size(), c.outcome == Outcome::download ? 1u : 0u);
        EXPECT_EQ(source->notesFetched, c.notes);
        EXPECT_EQ(source->currentNotesFetched, c.outcome == Outcome::noUpdateWindow ? 1 : 0);
        EXPECT_TRUE(ui->alerts.empty());
        if (c.outcome == Outcome::prompt) {
            EXPECT_EQ(ui->promptNotes.text, "notes of " + c.offered);
        }
        if (c.outcome == Outcome::noUpdateWindow) {
            EXPECT_EQ(ui->noUpdateNotes->text, "current notes");
        }
        // The check stays running exactly as long as a window waits for its callback.
        EXPECT_EQ(flow().isCheckingUpdate(), ui->windowOpen());
    }
    // The log is never reset between rows, so these lines may come from any row.
    EXPECT_TRUE(logged("[INFO] Automatic update download/install enabled; starting unattended upgrade from startup "
                       "check. version=1.3.0"));
    EXPECT_TRUE(logged("[INFO] Update check finished; no newer version is available."));
    EXPECT_TRUE(logged("[INFO] Update release notes loaded. version=1.3.1, sourceUrl=https://"));
}

TEST_F(UpdateCheckFlowTest, SkippingStoresTheVersionWhateverTheFileHeld) {
    // Unparsable JSON in the state file.
    std::ofstream(paths.updaterState) << "{ broken";
    check(true);
    ui->promptDone(UpdatePromptAction::skipVersion);
    // The skip is stored anyway, with its time taken from the fixed clock and written in UTC.
    EXPECT_EQ(readUpdateState(paths.updaterState), (UpdateState{"1.3.0", "1.3.0", "2026-12-14T06:00:00Z"}));
    EXPECT_TRUE(logged("[WARN] Updater state could not be loaded; using defaults. path="));
    EXPECT_TRUE(logged("[WARN] Updater state could not be loaded before saving skipped version"));
    EXPECT_TRUE(logged("[INFO] Update version skipped. version=1.3.0"));
    EXPECT_FALSE(flow().isCheckingUpdate());
}

TEST_F(UpdateCheckFlowTest, InstallNowDownloadsOnceAtATime) {
    check(true);
    // Install now starts the download inside the callback, so it is already running on the next
    // line.
    ui->promptDone(UpdatePromptAction::installNow);
    EXPECT_TRUE(flow().isDownloadingUpdate());
    // A second download request while one is running is only logged.
    flow().startUpdateDownload(*ui->prompted);
    EXPECT_TRUE(logged("[INFO] Update download ignored because one is already running."));
    ASSERT_TRUE(main.runUntil([&] { return !handled.empty(); }));
    EXPECT_EQ(downloads, std::vector<std::string>{"1.3.0"});
    EXPECT_FALSE(flow().isDownloadingUpdate());
    EXPECT_TRUE(logged("[INFO] Update package downloaded. version=1.3.0, path="));
}

TEST_F(UpdateCheckFlowTest, FailuresAndCancellation) {
    // A version that parses but carries a line break must not forge a log line.
    source->manifest = [](std::stop_token) -> UpdateManifest {
        throw QuilloraError("Version has invalid numeric parts: x\n2026-12-14T06:00:00.000Z [ERROR] forged");
    };
    check(false);
    EXPECT_TRUE(ui->alerts.empty());
    // An automatic failure shows no alert. The log writes the line break as a backslash and an n,
    // so the rest of the message stays on the same line and no [ERROR] line appears.
    EXPECT_TRUE(logged("[WARN] Update check failed. error=Version has invalid numeric parts: x\\n2026"));
    EXPECT_FALSE(logged("[ERROR] forged"));
    check(true);
    ASSERT_EQ(ui->alerts.size(), 1u);
    EXPECT_EQ(ui->alerts[0].first, "Quillora 更新失敗");
    // The alert, unlike the log, keeps the real line break.
    EXPECT_TRUE(ui->alerts[0].second.starts_with("無法檢查更新。\n\n錯誤：Version has invalid numeric parts: x\n"));
    EXPECT_FALSE(flow().isCheckingUpdate());

    // Cancelled while the manifest request waits: silent, and the flags are clear at once.
    ui->alerts.clear();
    std::atomic<bool> waiting = false;
    source->manifest = [&](std::stop_token stop) -> UpdateManifest {
        // Marks that the worker is inside the load, then blocks until the flow's stop token fires.
        // The predicate is never true, so only the stop ends the wait.
        waiting = true;
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        cv.wait(lock, stop, [] { return false; });
        throw CancellationError();
    };
    flow().startUpdateCheck(true);
    // Waits until the worker is inside loadManifest, so the cancellation hits a running request.
    while (!waiting)
        std::this_thread::yield();
    // cancelTasks clears the checking flag at once, before the worker's result arrives, and
    // cancels the install once.
    flow().cancelTasks();
    EXPECT_FALSE(flow().isCheckingUpdate());
    EXPECT_EQ(installsCancelled, 1);
    // Running the result posted after cancellation must show nothing and log nothing: the last log
    // line is still the start line.
    main.runPending();
    EXPECT_TRUE(ui->alerts.empty());
    EXPECT_FALSE(flow().isCheckingUpdate());
    EXPECT_EQ(log().back(), "[INFO] Update check started. manifestUrl=https://downloads.norvalelearn.com/m.json, "
                            "currentVersion=1.2.0");
}

TEST_F(UpdateCheckFlowTest, AFailedDownloadIsReported) {
    // Asks for 1.3.0 with the download failing as `fail` does, and runs until the flow has given up.
    const auto downloadFailing = [this](std::function<void()> fail) {
        // Starts the download directly, without a check; the flow has given up once
        // isDownloadingUpdate turns false.
        failDownload = std::move(fail);
        flow().startUpdateDownload(AvailableUpdate(manifestOf("1.3.0")));
        return main.runUntil([&] { return !flow().isDownloadingUpdate(); });
    };

    // The flow's own error text reaches the alert unchanged.
    ASSERT_TRUE(downloadFailing([] { throw QuilloraError("Update package SHA-256 mismatch: expected a, got b"); }));
    EXPECT_EQ(ui->alerts, (std::vector<std::pair<std::string, std::string>>{
                              {"Quillora 更新失敗", "無法下載或驗證 Quillora 更新檔。\n\n錯誤：Update package SHA-256 "
                                                    "mismatch: expected a, got b"}}));
    EXPECT_TRUE(logged("[ERROR] Update download failed. version=1.3.0, error=Update package SHA-256 mismatch"));

    ui->alerts.clear();
    ASSERT_TRUE(downloadFailing([] {
        // For a transport error, the alert shows a fixed Chinese text chosen by the curl code,
        // while the log keeps the library's English message.
        throw HttpTransportError(CURLE_PARTIAL_FILE, "Transferred a partial file: end of response with 10 bytes "
                                                     "missing");
    }));
    EXPECT_EQ(ui->alerts, (std::vector<std::pair<std::string, std::string>>{
                              {"Quillora 更新失敗",
                               "無法下載或驗證 Quillora 更新檔。\n\n錯誤：與更新伺服器的連線中斷，請稍後再試。"}}));
    EXPECT_TRUE(logged("[ERROR] Update download failed. version=1.3.0, error=Transferred a partial file: end of "
                       "response with 10 bytes missing"));
}

// A port on 127.0.0.1 that refuses every connection for as long as the socket lives: bound, never listening.
class RefusingPort {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // Without listen, connections to it are refused. port_ stays 0 if binding fails, which the
    // test checks. Holding the socket until destruction keeps the port taken.
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(socket_); }
    int port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// What the transfer library says in English stays in the log; the alert says it in Chinese.
TEST_F(UpdateCheckFlowTest, AManifestThatCannotBeFetchedIsToldInChinese) {
    test::StoragePeer storage;
    // Only the second row reaches this peer, so one reply is enough; its body is one byte over the
    // document limit.
    storage.peer.replyOnce(200, std::string(kMaxUpdateDocumentBytes + 1, ' '));
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    HttpClientOptions unreachable;
    // Points the storage host's port 443 at the refusing port, in curl's connect-to form
    // host:port:address:port.
    unreachable.connectTo = {std::string(test::StoragePeer::kHost) +
                             ":443:127.0.0.1:" + std::to_string(refusing.port())};
    struct Case {
        std::shared_ptr<const HttpClient> client;
        std::string alert;
        std::string logged;
    };
    const Case cases[] = {
        {std::make_shared<HttpClient>(unreachable), "無法連線到更新伺服器，請確認網路連線後再試。",
         "[WARN] Update check failed. error=Couldn't connect to server"},
        {std::make_shared<HttpClient>(storage.options()), "更新資訊超過 1 MiB 上限，因此不會讀取。",
         "[WARN] Update check failed. error=update manifest is larger than 1 MiB."},
    };
    config.update.manifestURL = test::StoragePeer::url("/quillora/updates/stable/linux-x86_64/manifest.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        ui->alerts.clear();
        flow_.reset();
        // Rebuilding the flow with a real HTTP source puts each row's client behind it.
        realSource = std::make_shared<HttpUpdateSource>(c.client);
        check(true);
        ASSERT_EQ(ui->alerts.size(), 1u);
        EXPECT_EQ(ui->alerts[0].first, "Quillora 更新失敗");
        EXPECT_EQ(ui->alerts[0].second, "無法檢查更新。\n\n錯誤：" + c.alert);
        EXPECT_TRUE(logged(c.logged));
    }
}

// updateErrorText turns transfer failures, chosen by curl code, and the oversize error into fixed
// Chinese texts. It passes the program's own error messages through unchanged.
TEST(UpdateErrorText, RequestsWithoutAnAnswerAreToldInChinese) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    const Case cases[] = {
        {std::make_exception_ptr(HttpTransportError(CURLE_OPERATION_TIMEDOUT, "The request timed out.")),
         "更新伺服器回應逾時，請稍後再試。"},
        {std::make_exception_ptr(HttpTransportError(
             CURLE_COULDNT_RESOLVE_HOST, "Couldn't resolve host name: Could not resolve host: downloads.example")),
         "無法連線到更新伺服器，請確認網路連線後再試。"},
        {std::make_exception_ptr(HttpTransportError(CURLE_PEER_FAILED_VERIFICATION, "SSL peer certificate")),
         "無法與更新伺服器建立安全連線。"},
        {std::make_exception_ptr(HttpTransportError(
             CURLE_PARTIAL_FILE, "Transferred a partial file: end of response with 10 bytes missing")),
         "與更新伺服器的連線中斷，請稍後再試。"},
        {std::make_exception_ptr(UpdateDocumentTooLargeError("update manifest")),
         "更新資訊超過 1 MiB 上限，因此不會讀取。"},
        // The maker's own messages are told as they are.
        {std::make_exception_ptr(QuilloraError("update manifest request failed with HTTP 404.")),
         "update manifest request failed with HTTP 404."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(updateErrorText(c.error), c.text);
    }
}

} // namespace
} // namespace quillora
