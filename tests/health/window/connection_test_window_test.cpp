/*
 * Drives ConnectionTestWindowController on the GUI thread against ScriptedRuns. ScriptedRuns takes
 * the runner's place: each run waits on a condition variable for snapshots the test sends it,
 * reports them through onUpdate, and ends on a final snapshot or on its stop token. Counters for
 * started, taken, delivered and stopped runs let the test thread wait for each stage with
 * pumpUntil. The fixture wires in a recording revealer, a folder-opener lambda and a close
 * counter. The tests check labels, colors, row reuse, details selection, superseded runs, closing,
 * and the log button. An end-to-end test runs runSystemHealthCheck for real, and a last test
 * covers the opener's one-panel lifecycle.
 */
#include "health/window/connection_test_window_controller.h"

#include "config/fake_secrets.h"
#include "health/health_test_support.h"
#include "health/window/connection_test_window_opener.h"
#include "health/window/health_check_row_view.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"
#include "ui/dark_theme.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quillora {
namespace {

using test::QtXApp;
using S = HealthCheckStatus;

// Runs the test scripts: each run takes the snapshots sent for it, in order, and reports them; a snapshot
// marked final ends it, a stop ends it aborted. A snapshot sent `held` is taken but reported only once the
// test releases it, whatever happened meanwhile: the late report of a run already superseded.
class ScriptedRuns {
public:
    // Each call numbers its run from started_ under the lock and then consumes only items sent for
    // that number, oldest first. Because the loop rechecks the queue before checking the stop, a
    // run that was stopped still delivers anything already queued for it. This is how a superseded
    // run's late snapshot reaches the controller.
    HealthCheckRunner runner() {
        return [this](const HealthCheckUpdate& onUpdate, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            const int run = started_++;
            changed_.notify_all();
            while (true) {
                // The stop-token overload returns as soon as a stop is requested, even with
                // nothing queued, so the second hasItemFor check tells a stop from a new item.
                changed_.wait(lock, stop, [&] { return hasItemFor(run); });
                if (!hasItemFor(run)) {
                    ++stopped_;
                    changed_.notify_all();
                    // A stop with nothing queued ends the run with a finished, aborted, otherwise
                    // empty state.
                    HealthCheckState aborted;
                    aborted.overallFinished = true;
                    aborted.aborted = true;
                    return aborted;
                }
                auto item = takeItemFor(run);
                // A final snapshot becomes the run's return value and never goes through onUpdate.
                if (item.final)
                    return item.state;
                // A held item is counted as taken, then waits for release() with no stop token, so
                // stopping or superseding the run meanwhile cannot cut the wait short. released_
                // is never reset, so later held items pass straight through.
                if (item.held) {
                    ++taken_;
                    changed_.notify_all();
                    changed_.wait(lock, [&] { return released_; });
                }
                // The lock is dropped around onUpdate so the controller's handling cannot block
                // send() or the counters on other threads.
                lock.unlock();
                onUpdate(item.state);
                lock.lock();
                // Counts onUpdate calls over all runs; final items and aborted ends are not
                // included.
                ++delivered_;
                changed_.notify_all();
            }
        };
    }
    void send(int run, HealthCheckState state, bool final = false, bool held = false) {
        std::lock_guard lock(mutex_);
        items_.push_back({run, std::move(state), final, held});
        changed_.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    int delivered() const {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    struct Item {
        int run;
        HealthCheckState state;
        bool final;
        bool held;
    };
    // Searches all runs' items, so items for a later run wait in the deque behind earlier ones
    // without blocking them.
    bool hasItemFor(int run) const {
        return std::any_of(items_.begin(), items_.end(), [run](const Item& item) { return item.run == run; });
    }
    Item takeItemFor(int run) {
        // Called only after hasItemFor held under the same lock, so find_if always finds an item.
        const auto it = std::find_if(items_.begin(), items_.end(), [run](const Item& item) { return item.run == run; });
        Item item = std::move(*it);
        items_.erase(it);
        return item;
    }

    // Mutable so the const counter getters can lock it.
    mutable std::mutex mutex_;
    // condition_variable_any is needed for the wait overload that takes a std::stop_token.
    std::condition_variable_any changed_;
    std::deque<Item> items_;
    int started_ = 0;
    int stopped_ = 0;
    int delivered_ = 0;
    int taken_ = 0;
    bool released_ = false;
};

class RecordingRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    std::vector<std::filesystem::path> revealed;
};

HealthCheckItem item(std::string name, S status, std::optional<std::string> error = std::nullopt,
                     std::optional<std::string> warning = std::nullopt) {
    // The id is "id-" plus the name, so items with equal names compare equal across snapshots.
    return {"id-" + name, std::move(name), status, std::move(error), std::move(warning)};
}

HealthCheckState stateOf(S pref, S prompt, std::vector<HealthCheckItem> rows, bool finished = false,
                         bool aborted = false) {
    HealthCheckState state;
    state.prefStatus = pref;
    state.promptStatus = prompt;
    state.profileItems = std::move(rows);
    state.overallFinished = finished;
    state.aborted = aborted;
    return state;
}

// Pumps the GUI thread until `done` holds; false after a generous limit.
template <typename Predicate> bool pumpUntil(Predicate done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QColor textColor(const QWidget* widget) {
    // The palette's WindowText color, which the status and row labels are checked by.
    return widget->palette().color(QPalette::WindowText);
}

class ConnectionTestWindowTest : public ::testing::Test {
protected:
    ConnectionTestWindowTest() : app_(QtXApp::instance()) {
        // localDir is the temporary folder, and logFile is set under logs/ without being created,
        // so the log button first finds no file.
        paths_.localDir = folder_.path();
        paths_.logFile = folder_ / "logs" / "quillora.log";
        controller_ = std::make_unique<ConnectionTestWindowController>(
            ConnectionTestWindowController::Dependencies{
                paths_, runs_.runner(), revealer_,
                [this](const std::filesystem::path& folder) { openedFolders_.push_back(folder); }},
            [this] { ++closes_; });
    }
    // The controller is destroyed first, while runs_, which its running runner waits on and
    // reports into, still exists.
    ~ConnectionTestWindowTest() override { controller_.reset(); }

    ConnectionTestWindowController& controller() { return *controller_; }
    QWidget& window() { return *controller_->window(); }
    template <typename T> T* child(const char* name) { return window().findChild<T*>(name); }
    // Waits until the GUI thread has handled everything queued so far.
    void drainQueuedCalls() {
        bool reached = false;
        QMetaObject::invokeMethod(
            controller_.get(), [&] { reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(pumpUntil([&] { return reached; }));
    }
    void showAndStart() {
        window().show();
        controller().startHealthCheck();
        ASSERT_TRUE(pumpUntil([&] { return runs_.started() == 1; }));
    }
    // Waits until the controller shows exactly this state; for a final snapshot it also waits
    // until the run has ended, since final snapshots come back as return values.
    void sendAndWait(int run, const HealthCheckState& state, bool final = false) {
        runs_.send(run, state, final);
        ASSERT_TRUE(pumpUntil([&] { return controller().currentHealthState() == state; }));
        if (final) {
            ASSERT_TRUE(pumpUntil([&] { return !controller().isRunning(); }));
        }
    }

    QtXApp& app_;
    test::TempDir folder_;
    QuilloraPaths paths_;
    ScriptedRuns runs_;
    std::shared_ptr<RecordingRevealer> revealer_ = std::make_shared<RecordingRevealer>();
    std::vector<std::filesystem::path> openedFolders_;
    int closes_ = 0;
    std::unique_ptr<ConnectionTestWindowController> controller_;
};

TEST_F(ConnectionTestWindowTest, TheEmptyStateShowsThreePendingRows) {
    showAndStart();
    EXPECT_EQ(window().windowTitle(), "Quillora - 系統健檢與連線測試");
    // The panel opens at 720×540 with a minimum of 640×460, as a tool window that stays on top.
    EXPECT_EQ(window().size(), QSize(720, 540));
    EXPECT_EQ(window().minimumSize(), QSize(640, 460));
    EXPECT_TRUE(window().windowFlags() & Qt::Tool);
    EXPECT_TRUE(window().windowFlags() & Qt::WindowStaysOnTopHint);
    for (auto* row : {controller().prefRowView(), controller().promptRowView(), controller().apiSectionRowView()}) {
        EXPECT_EQ(row->symbolLabel()->text(), "○");
        EXPECT_EQ(textColor(row->symbolLabel()), dark_theme::tertiaryText());
        EXPECT_EQ(row->messageLabel()->text(), "");
    }
    EXPECT_EQ(controller().prefRowView()->nameLabel()->text(), "本機偏好設定健康檢查");
    EXPECT_EQ(controller().promptRowView()->nameLabel()->text(), "使用者提示詞檔案解析診斷");
    EXPECT_EQ(controller().apiSectionRowView()->nameLabel()->text(), "轉錄／AI 提示詞 API 連線健檢");
    EXPECT_TRUE(controller().profileRowViews().empty());
    EXPECT_EQ(child<QTextEdit>("details")->toPlainText(), "診斷詳情：目前沒有錯誤或警告。");
    EXPECT_EQ(child<QLabel>("status")->text(), "⏳ 正在進行系統健檢與設定診斷，請稍候...");
    // Retry stays disabled while the first run is still going.
    EXPECT_FALSE(child<DarkActionButton>("retry")->isEnabled());
    app_.screenshot(window(), "health-check-empty");
}

// States are fed straight to updateState, without going through the runner, to check the summary
// API row, the status line's text and color, and the retry button.
TEST_F(ConnectionTestWindowTest, RowsApiRowAndStatusLineFollowEachState) {
    showAndStart();
    struct Case {
        std::string name;
        HealthCheckState state;
        std::string apiSymbol;
        std::string status;
        QColor statusColor;
    };
    const QColor red = QColor::fromRgbF(1.0f, 0.3f, 0.3f);
    const QColor orange = QColor::fromRgbF(1.0f, 0.7f, 0.15f);
    const QColor green = QColor::fromRgbF(0.1f, 0.8f, 0.3f);
    const Case cases[] = {
        {"prompt files checked, no rows", stateOf(S::success, S::warning, {}), "●",
         "⏳ 正在進行系統健檢與設定診斷，請稍候...", dark_theme::secondaryText()},
        {"aborted without failures", stateOf(S::success, S::success, {item("a", S::success)}, true, true), "⚠️",
         "⏸ 健檢已中斷，尚有項目未完成測試。請點擊「再測試一次」。", orange},
        {"settings failed, rows passed", stateOf(S::failed, S::success, {item("a", S::success)}, true), "✔",
         "✘ 健檢完成但發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。", red},
        {"a warning row", stateOf(S::success, S::success, {item("a", S::warning, std::nullopt, "w")}, true), "⚠️",
         "⚠️ 健檢完成，但發現提示詞設定警告；API 連線檢查已完成。", orange},
        {"a failed row while aborted", stateOf(S::success, S::success, {item("a", S::failed, "x")}, true, true), "✘",
         "✘ 健檢已中斷，且已檢查的項目發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。", red},
        {"all good", stateOf(S::success, S::success, {item("a", S::success)}, true), "✔",
         "✔ 健康檢查完成：您的本機設定與各提示詞 API 連線完全正常！", green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller().updateState(c.state);
        EXPECT_EQ(controller().apiSectionRowView()->symbolLabel()->text().toStdString(), c.apiSymbol);
        EXPECT_EQ(child<QLabel>("status")->text().toStdString(), c.status);
        EXPECT_EQ(textColor(child<QLabel>("status")), c.statusColor);
        // The retry button's enabled state follows the snapshot's finished flag.
        EXPECT_EQ(child<DarkActionButton>("retry")->isEnabled(), c.state.overallFinished);
    }
}

TEST_F(ConnectionTestWindowTest, MessagesShowTheirFirstLineAndKeepEveryLineInTheToolTips) {
    showAndStart();
    // The first error is padded and spans two lines. The second error holds only blanks, next to a
    // warning. The third has an empty error and a warning containing markup characters.
    sendAndWait(0, stateOf(S::success, S::success,
                           {item("甲", S::failed, "  第一行錯誤  \n第二行"), item("乙", S::failed, " \n ", "不顯示"),
                            item("丙", S::warning, "", "注意<b>這</b>")}));
    const auto& rows = controller().profileRowViews();
    ASSERT_EQ(rows.size(), 3u);
    const QColor red = QColor::fromRgbF(1.0f, 0.3f, 0.3f);
    EXPECT_EQ(rows[0]->nameLabel()->text(), "└─ 甲");
    // The label shows the first line, trimmed, while the tooltips on both the row and the label
    // keep every line.
    EXPECT_EQ(rows[0]->messageLabel()->text(), "第一行錯誤");
    EXPECT_EQ(textColor(rows[0]->messageLabel()), red);
    for (const QWidget* holder :
         {static_cast<const QWidget*>(rows[0]), static_cast<const QWidget*>(rows[0]->messageLabel())}) {
        EXPECT_TRUE(holder->toolTip().contains("第一行錯誤"));
        EXPECT_TRUE(holder->toolTip().contains("第二行"));
    }
    // A failed row whose error is only blanks shows an empty message, still in red, and its
    // warning is not shown.
    EXPECT_EQ(rows[1]->messageLabel()->text(), "");
    EXPECT_EQ(textColor(rows[1]->messageLabel()), red);
    // An empty error falls back to the warning, shown as raw text in the label.
    EXPECT_EQ(rows[2]->messageLabel()->text(), "注意<b>這</b>");
    EXPECT_TRUE(rows[2]->toolTip().contains("注意&lt;b&gt;這&lt;/b&gt;")); // shown as written, never as markup
    EXPECT_EQ(textColor(rows[2]->messageLabel()), QColor::fromRgbF(1.0f, 0.7f, 0.15f));
    app_.screenshot(window(), "health-check-running");
}

// Row views are kept by position: a shorter list drops the tail and a longer one appends, while
// the first view stays the same object.
TEST_F(ConnectionTestWindowTest, ProfileRowsAreReusedAndOnlyTheTailChanges) {
    showAndStart();
    sendAndWait(0,
                stateOf(S::success, S::success, {item("a", S::pending), item("b", S::pending), item("c", S::pending)}));
    auto* first = controller().profileRowViews().at(0);
    sendAndWait(0, stateOf(S::success, S::success, {item("a", S::checking)}));
    ASSERT_EQ(controller().profileRowViews().size(), 1u);
    EXPECT_EQ(controller().profileRowViews()[0], first);
    sendAndWait(0, stateOf(S::success, S::success, {item("a", S::success), item("b", S::checking)}));
    ASSERT_EQ(controller().profileRowViews().size(), 2u);
    EXPECT_EQ(controller().profileRowViews()[0], first);
    EXPECT_EQ(first->symbolLabel()->text(), "✔");
    EXPECT_EQ(controller().profileRowViews()[1]->symbolLabel()->text(), "●");
}

TEST_F(ConnectionTestWindowTest, AnEqualSnapshotKeepsTheSelectionInTheDetails) {
    showAndStart();
    const auto state = stateOf(S::failed, S::success, {item("a", S::failed, "boom")});
    auto withPref = state;
    withPref.prefError = "設定檔壞了";
    sendAndWait(0, withPref);
    auto* details = child<QTextEdit>("details");
    // The details text lists the settings error and each failed row's name and error, under a
    // heading.
    EXPECT_EQ(details->toPlainText(), "診斷詳情（可捲動及選取複製）\n\n本機偏好設定\n設定檔壞了\n\na\nboom");
    QTextCursor cursor(details->document());
    cursor.setPosition(2);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    details->setTextCursor(cursor);
    auto changedRow = withPref;
    // Only a status changes, so the details text is equal and is not reset, and the user's
    // selection from 2 to 8 survives.
    changedRow.profileItems[0].status = S::checking; // the details text stays the same
    sendAndWait(0, changedRow);
    EXPECT_EQ(details->textCursor().selectionStart(), 2);
    EXPECT_EQ(details->textCursor().selectionEnd(), 8);
}

TEST_F(ConnectionTestWindowTest, ASupersededRunChangesNothingAndRetryWaitsForTheEnd) {
    showAndStart();
    sendAndWait(0, stateOf(S::success, S::checking, {}));
    // A held snapshot for run 0: the runner takes it but reports it only after release(), by which
    // time run 1 has started.
    runs_.send(0, stateOf(S::failed, S::failed, {item("late", S::failed)}), false, true);
    ASSERT_TRUE(pumpUntil([&] { return runs_.taken() == 1; }));
    // Starting again during a run stops run 0, starts run 1 and clears the shown state.
    controller().startHealthCheck(); // the opener again, during the run
    ASSERT_TRUE(pumpUntil([&] { return runs_.started() == 2; }));
    EXPECT_EQ(controller().currentHealthState(), HealthCheckState{});

    // The first run still delivers a snapshot before it notices the stop: it is dropped.
    runs_.release();
    // delivered reaches 2, counting the earlier snapshot, when run 0 reports the late one; the
    // controller drops it and its aborted end, so the state stays empty.
    ASSERT_TRUE(pumpUntil([&] { return runs_.delivered() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return runs_.stopped() == 1; }));
    drainQueuedCalls();
    EXPECT_EQ(controller().currentHealthState(), HealthCheckState{});

    // Retry does nothing while the second run goes on.
    child<DarkActionButton>("retry")->click();
    controller().retryHealthCheck();
    drainQueuedCalls();
    EXPECT_EQ(runs_.started(), 2);

    const auto done = stateOf(S::success, S::success, {item("a", S::success)}, true);
    sendAndWait(1, done, true);
    EXPECT_TRUE(child<DarkActionButton>("retry")->isEnabled());
    child<DarkActionButton>("retry")->click();
    // Once run 1 has finished, retry starts a new run and clears the state again.
    ASSERT_TRUE(pumpUntil([&] { return runs_.started() == 3; }));
    EXPECT_EQ(controller().currentHealthState(), HealthCheckState{});
}

TEST_F(ConnectionTestWindowTest, ClosingDuringARunStopsItAndLeavesThePanelAlone) {
    showAndStart();
    sendAndWait(0, stateOf(S::success, S::checking, {}));
    runs_.send(0, stateOf(S::failed, S::failed, {item("late", S::failed)}), false, true);
    ASSERT_TRUE(pumpUntil([&] { return runs_.taken() == 1; }));
    // Closing hides the panel and calls the close callback once, while the run still has a held
    // snapshot to deliver.
    child<DarkActionButton>("close")->click();
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(closes_, 1);
    runs_.release();
    ASSERT_TRUE(pumpUntil([&] { return runs_.delivered() == 2 && runs_.stopped() == 1; }));
    drainQueuedCalls();
    // The late snapshot and the aborted end leave the last state shown before closing unchanged.
    EXPECT_EQ(controller().currentHealthState(), stateOf(S::success, S::checking, {}));
    window().close();
    // Closing a panel already closed does not call the close callback again.
    EXPECT_EQ(closes_, 1);
}

TEST_F(ConnectionTestWindowTest, ControlWClosesThePanelAndStopsItsRun) {
    showAndStart();
    window().activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &window(); }));
    // A real key press through the X server, as the user's keyboard gives it.
    auto keys = app_.session().startClient({"xdotool", "key", "ctrl+w"});
    ASSERT_TRUE(pumpUntil([&] { return closes_ == 1; }));
    EXPECT_FALSE(window().isVisible());
    ASSERT_TRUE(pumpUntil([&] { return runs_.stopped() == 1; }));
    // Lets the xdotool process finish before the test ends.
    keys->wait(5000);
}

TEST_F(ConnectionTestWindowTest, TheLogButtonRevealsTheLogOrOpensTheFolder) {
    showAndStart();
    // With no log file on disk, the button opens localDir instead of revealing the file.
    child<DarkActionButton>("openLog")->click();
    EXPECT_TRUE(revealer_->revealed.empty());
    EXPECT_EQ(openedFolders_, std::vector<std::filesystem::path>{paths_.localDir});
    folder_.write("logs/quillora.log", "line\n");
    child<DarkActionButton>("openLog")->click();
    // Once the file exists, the button reveals logFile itself.
    EXPECT_EQ(revealer_->revealed, std::vector<std::filesystem::path>{paths_.logFile});
}

TEST_F(ConnectionTestWindowTest, ScreenshotsOfTheFinishedPanel) {
    showAndStart();
    auto failed = stateOf(S::success, S::warning,
                          {item("主提示詞", S::success),
                           item("會議記錄", S::failed, "不能在 front matter 定義原始 API 金鑰：API_KEY"),
                           item("翻譯", S::warning, std::nullopt, "未知或廢棄的 YAML 欄位：Foo")},
                          true);
    failed.promptWarning = "翻譯: 未知或廢棄的 YAML 欄位：Foo";
    failed.promptError = "會議記錄: 不能在 front matter 定義原始 API 金鑰：API_KEY";
    failed.promptStatus = S::failed;
    sendAndWait(0, failed, true);
    app_.screenshot(window(), "health-check-finished-failure");

    // A second run on the same panel after a finished one ends with the all-clear status line.
    controller().startHealthCheck();
    ASSERT_TRUE(pumpUntil([&] { return runs_.started() == 2; }));
    sendAndWait(1, stateOf(S::success, S::success, {item("主提示詞", S::success), item("翻譯", S::success)}, true),
                true);
    EXPECT_EQ(child<QLabel>("status")->text(), "✔ 健康檢查完成：您的本機設定與各提示詞 API 連線完全正常！");
    app_.screenshot(window(), "health-check-finished-ok");
}

// The real run against the loopback cloud, in a private configuration folder with two prompts, one of
// which defines a raw key in its front matter.
TEST(ConnectionTestWindowEndToEnd, ARealRunEndsWithTheBrokenDocumentNamed) {
    auto& app = QtXApp::instance();
    test::CloudFakes cloud;
    auto paths = cloud.log.paths();
    paths.bundleSettings = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "appsettings.json";
    writeFileAtomically(paths.localSettings,
                        R"({"OpenAI": {"ApiBase": "https://api.openai.com/v1", "CredentialName": "my-openai"},
                            "Transcription": {"Model": "whisper-1"}, "AiPrompt": {"EnableStructuredOutput": false},
                            "OutputConversion": {"Enabled": false}})");
    writeFileAtomically(paths.localDir / "USER.md", "Fix the text.\n");
    writeFileAtomically(paths.localDir / "USER-會議.md", "---\nAPI_KEY: sk-raw-secret\n---\nNotes.\n");
    // Two replies: the main prompt's transcription and its correction. 會議 fails its document check
    // and sends nothing, as the request count below confirms.
    cloud.peer.replyOnce(200, R"({"text":"這是一段測試。"})").thenReply(200, test::chatReply("ok"));
    test::FakeSecrets secrets;
    secrets.managed["my-openai"] = "sk-managed-0123456789";
    const PromptStore prompts(paths);
    const SystemHealthCheckServices services{
        .paths = paths,
        .prompts = prompts,
        .clients = cloud.clients(),
        .realtimeSessions = cloud.realtimeSessions({}),
        .logger = cloud.log.logger(),
        .loadLocalSettings = [&] { return AppConfig::loadLocalSettings(paths, Environment{}, secrets.access()); },
        .apiKeyLookup = [](const std::string&) { return std::optional<std::string>(); },
        .now = {},
        .sleeper = nullptr,
    };
    int closes = 0;
    ConnectionTestWindowController controller({paths,
                                               [&services](const HealthCheckUpdate& onUpdate, std::stop_token stop) {
                                                   return runSystemHealthCheck(services, onUpdate, stop);
                                               },
                                               nullptr, nullptr},
                                              [&] { ++closes; });
    controller.window()->show();
    controller.startHealthCheck();
    ASSERT_TRUE(pumpUntil([&] { return controller.currentHealthState().overallFinished && !controller.isRunning(); }));

    const auto& rows = controller.profileRowViews();
    ASSERT_EQ(rows.size(), 2u);
    // Profile rows are named "└─ " plus the profile name, and the main prompt is shown as 主提示詞.
    EXPECT_EQ(rows[0]->nameLabel()->text(), "└─ 主提示詞");
    EXPECT_EQ(rows[0]->symbolLabel()->text(), "✔");
    EXPECT_EQ(rows[1]->nameLabel()->text(), "└─ 會議");
    EXPECT_EQ(rows[1]->symbolLabel()->text(), "✘");
    EXPECT_EQ(rows[1]->messageLabel()->text(), "不能在 front matter 定義原始 API 金鑰：API_KEY");
    EXPECT_EQ(controller.promptRowView()->messageLabel()->text(),
              "會議: 不能在 front matter 定義原始 API 金鑰：API_KEY");
    auto* status = controller.window()->findChild<QLabel*>("status");
    EXPECT_EQ(status->text(), "✘ 健檢完成但發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。");
    EXPECT_EQ(textColor(status), QColor::fromRgbF(1.0f, 0.3f, 0.3f));
    // The raw key from 會議's front matter must not appear in the details text.
    EXPECT_FALSE(controller.window()->findChild<QTextEdit*>("details")->toPlainText().contains("sk-raw-secret"));
    EXPECT_EQ(cloud.peer.requests().size(), 2u);
    EXPECT_EQ(cloud.log.linesStartingWith("INFO Transcription request starting.").size(), 1u);
    EXPECT_EQ(cloud.log.linesStartingWith("INFO Prompt correction request starting.").size(), 1u);
    app.screenshot(*controller.window(), "health-check-real-run");
    // closeWindow calls the close callback once.
    controller.closeWindow();
    EXPECT_EQ(closes, 1);
}

TEST(ConnectionTestWindowOpener, OneOpenPanelEveryOpeningARunAndANewPanelAfterClosing) {
    QtXApp::instance();
    // Declared before the opener, so it is destroyed after the opener and the runs it joins.
    ScriptedRuns runs;
    test::TempDir folder;
    int built = 0;
    // built counts how many times the opener asks for dependencies, which is once per new panel.
    ConnectionTestWindowOpener opener([&] {
        ++built;
        QuilloraPaths paths;
        paths.localDir = folder.path();
        return ConnectionTestWindowController::Dependencies{paths, runs.runner(), nullptr, nullptr};
    });
    EXPECT_FALSE(opener.isVisible());
    opener.open();
    ASSERT_TRUE(pumpUntil([&] { return runs.started() == 1; }));
    QPointer<ConnectionTestWindowController> first = opener.controller();
    EXPECT_TRUE(opener.isVisible());

    opener.open(); // again, during the run: the same panel, a new run, the old one stopped
    ASSERT_TRUE(pumpUntil([&] { return runs.started() == 2 && runs.stopped() == 1; }));
    EXPECT_EQ(opener.controller(), first.data());
    EXPECT_EQ(built, 1);

    // Closing the window detaches the controller from the opener at once; the controller itself
    // goes on a later event-loop turn, after its run has stopped.
    first->window()->close();
    EXPECT_EQ(opener.controller(), nullptr);
    EXPECT_FALSE(opener.isVisible());
    ASSERT_TRUE(pumpUntil([&] { return first.isNull() && runs.stopped() == 2; }));

    opener.open();
    ASSERT_TRUE(pumpUntil([&] { return runs.started() == 3; }));
    // A new panel is built only after the previous one was closed.
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(opener.isVisible());
    QPointer<ConnectionTestWindowController> reopened = opener.controller();
    opener.close();
    EXPECT_FALSE(opener.isVisible());
    // The closed panel goes once the event loop turns, joining its stopped run; that run still reports to
    // `runs`, which must outlive it.
    ASSERT_TRUE(pumpUntil([&] { return reopened.isNull() && runs.stopped() == 3; }));
}

} // namespace
} // namespace quillora
