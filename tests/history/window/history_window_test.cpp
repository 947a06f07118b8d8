/*
 * Tests the history window by writing run folders into a test configuration's recordings folder,
 * opening the real controller with the fixture's prompts, logger and fakes swapped in, and driving
 * its widgets by object name. The GUI thread is never blocked: `until` runs Qt events in short
 * slices while it polls, and `settle` waits for the controller's pending refresh, since activating
 * the window asks for one more load. Every status the controller emits is recorded, so a test can
 * check a message that a later refresh has already replaced. Some tests run real backends: a TLS
 * WebSocket peer for re-transcription, a private PulseAudio server, and xdotool keys sent through
 * the X session.
 */
#include "history/window/history_window_controller.h"

#include "ai/clients/client_test_support.h"
#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/request_executor.h"
#include "capture/pcm_wave.h"
#include "history/replay_fixture.h"
#include "os/linux/pulse_audio_player.h"
#include "support/eventually.h"
#include "support/fake_file_revealer.h"
#include "support/fake_http_peer.h"
#include "support/private_pulse.h"
#include "support/qt_x_app.h"
#include "support/spawned_process.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTextEdit>
#include <QToolTip>

#include <future>

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Waits on the GUI thread, running its events, until the predicate holds.
template <typename Predicate> bool until(Predicate predicate, std::chrono::milliseconds limit = 20s) {
    // The deadline is fixed once, so time spent inside the predicate or the event processing
    // counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        // Runs at most about 10 ms of events per pass, so queued signals, timers and results
        // posted from worker threads reach the widgets between checks.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One last check after the deadline, so a state reached during the final slice of events still
    // counts as success.
    return predicate();
}

// Players that only keep their place, for windows whose sound is not the point.
class SilentPlayback final : public AudioPlayback {
public:
    // The finished callback is dropped, so a player from here never reports reaching its end; the
    // samples are used only for their length.
    std::unique_ptr<AudioPlayer> openPlayer(std::vector<int16_t> samples, uint32_t rate, int channels,
                                            std::function<void()>) override {
        struct Player final : AudioPlayer {
            // `length` is fixed when the player is opened; `at` is the current place, starting at
            // zero.
            std::chrono::milliseconds length, at{0};
            bool playing = false;
            void play() override { playing = true; }
            void pause() override { playing = false; }
            // Seeking past the end stops at the end: with a length of 100 ms, seeking to 250 ms
            // leaves the position at 100 ms.
            void seek(std::chrono::milliseconds position) override { at = std::min(position, length); }
            std::chrono::milliseconds position() const override { return at; }
            std::chrono::milliseconds duration() const override { return length; }
            bool isPlaying() const override { return playing; }
        };
        auto player = std::make_unique<Player>();
        // Frames times 1000 over the rate, rounded down by integer division: 4410 mono samples at
        // 44100 Hz give 4410 × 1000 / 44100 = 100 ms.
        player->length = std::chrono::milliseconds(samples.size() / channels * 1000 / rate);
        return player;
    }
};

// A configuration folder whose recordings hold the runs a test makes, and the window over it.
class HistoryWindowTest : public ::testing::Test {
protected:
    // Makes sure the shared Qt application on the X display exists before any test creates a
    // widget.
    HistoryWindowTest() { test::QtXApp::instance(); }
    // Destroys the window first, while the prompt store and logger whose addresses it was given
    // still exist.
    ~HistoryWindowTest() override { controller_.reset(); }

    const QuilloraPaths& paths() const { return log_.paths(); }

    // One run folder as a dictation leaves it; `day` and `second` make the folder name (newest sorts first).
    fs::path run(int day, int second, const std::string& output, json extra = json::object(),
                 std::optional<std::string> audio = std::nullopt) {
        // With day 10 and second 1 the name is "20261210-100001-000": `%04d` pads the second to
        // four digits after the fixed "10", so a later second or a later day sorts after.
        char name[32];
        std::snprintf(name, sizeof name, "202612%02d-10%04d-000", day, second);
        const fs::path folder = paths().recordingsDir / name;
        fs::create_directories(folder);
        // Fields a finished dictation writes; the transcription is the output with a prefix, so a
        // test can tell the two copy buttons apart.
        json record{{"id", name},
                    {"createdAt", name},
                    {"archivePath", folder.string()},
                    {"outputText", output},
                    {"correctedText", ""},
                    {"transcriptionText", "轉寫：" + output},
                    {"durationSeconds", 3.14159},
                    {"promptName", "主提示詞 (" + paths().userPrompt.string() + ")"},
                    {"inputMode", "SimulatedKeyboard"},
                    {"injectionStatus", "typed"}};
        // Keys in `extra` replace the defaults at the top level, so a test can add a warning or
        // change any single field.
        record.update(extra);
        writeFileInPlace(folder / "history_entry.json", record.dump());
        // The default recording is 4410 samples of 1000 at 44100 Hz mono, which is 0.1 s.
        writeFileInPlace(folder / "audio.wav",
                         audio.value_or(buildPCM16Wave(std::vector<int16_t>(4410, 1000), 44100, 1)));
        return folder;
    }

    HistoryWindowController& open(HistoryWindowDependencies extra = {}) {
        // The fixture's paths, prompts and logger always replace the test's; the remaining
        // dependencies keep what the test set and fall back to fakes only when empty.
        extra.paths = paths();
        extra.prompts = &prompts_;
        extra.logger = &log_.logger();
        if (!extra.retranscription)
            extra.retranscription = retranscription([](auto&&...) { return std::string("新的文字"); });
        if (!extra.revealer)
            extra.revealer = revealer_;
        if (!extra.playback)
            extra.playback = std::make_shared<SilentPlayback>();
        // Each confirmation question is kept for inspection and answered with `answer_`, which a
        // test sets before clicking to pick the button.
        if (!extra.ask)
            extra.ask = [this](const HistoryQuestion& question) {
                questions_.push_back(question);
                return answer_;
            };
        controller_ = std::make_unique<HistoryWindowController>(std::move(extra));
        // Every status shown, in order: a refresh the window's activation asks for may replace one soon after.
        QObject::connect(controller_.get(), &HistoryWindowController::statusChanged,
                         [this](const QString& text) { statuses_.push_back(text.toStdString()); });
        controller_->show();
        // The window's activation reloads the list once more; let that happen before a test acts.
        until([&] { return controller_->window()->isActiveWindow(); }, 5s);
        settle();
        return *controller_;
    }

    // Wraps a transcribe operation in the real re-transcription service, reading `config` when
    // given and otherwise a configuration with the AI prompt and output conversion turned off.
    std::shared_ptr<HistoryRetranscriptionService>
    retranscription(HistoryRetranscriptionService::TranscribeOperation transcribe,
                    std::optional<AppConfig> config = {}) {
        HistoryRetranscriptionService::Dependencies dependencies;
        // The optional configuration is captured by value, so the loader returns the same settings
        // on every call.
        dependencies.configLoader = [config] {
            if (config)
                return *config;
            AppConfig plain;
            plain.aiPrompt.enabled = false;
            plain.outputConversion.enabled = false;
            return plain;
        };
        dependencies.transcribe = std::move(transcribe);
        // Any correction the service attempts fails with this message, so a test that expects no
        // correction would show it in the status.
        dependencies.correct = [](auto&&...) -> std::string { throw std::runtime_error("no correction here"); };
        // The service keeps the fixture's prompt store and logger, which therefore have to outlive
        // it.
        return std::make_shared<HistoryRetranscriptionService>(prompts_, log_.logger(), std::move(dependencies));
    }

    // Waits until the latest load has reached the window (and the throttle's trailing one, if any).
    void settle() {
        // Generous: the stale-load test's large records take a sanitizer build a long time to read.
        ASSERT_TRUE(until([&] { return !controller_->isRefreshPending(); }, 120s));
    }

    // A missing widget records a non-fatal failure that names it, and the null pointer is
    // returned.
    template <typename Widget> Widget* find(const char* name) const {
        auto* widget = controller_->window()->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string status() const { return find<QLabel>("historyStatus")->text().toStdString(); }
    // Only entry rows are listed; date headers and the load-more row are skipped.
    std::vector<std::string> listedIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : controller_->rows())
            if (const auto* entry = std::get_if<HistoryEntry>(&row))
                ids.push_back(entry->id);
        return ids;
    }
    // The predicate receives each row variant, headers and the load-more row included.
    int count(auto predicate) const {
        return static_cast<int>(std::count_if(controller_->rows().begin(), controller_->rows().end(), predicate));
    }
    // Selects through the selection model, as a click would, replacing any earlier selection.
    void select(std::size_t row) {
        auto* list = find<QListView>("historyList");
        list->selectionModel()->select(list->model()->index(static_cast<int>(row), 0),
                                       QItemSelectionModel::ClearAndSelect);
    }
    // Returns the largest `size_t` when no entry has that ID.
    std::size_t rowOf(const std::string& id) const {
        for (std::size_t i = 0; i < controller_->rows().size(); ++i)
            if (const auto* entry = std::get_if<HistoryEntry>(&controller_->rows()[i]); entry && entry->id == id)
                return i;
        return static_cast<std::size_t>(-1);
    }
    // Each character is sent as a synthetic press and release carrying only its text, delivered
    // synchronously, so every key can start its own search or save.
    static void type(QWidget* widget, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }
    // Prefix match against every status shown since the window opened, not only the current one.
    bool shown(const std::string& prefix) const {
        return std::any_of(statuses_.begin(), statuses_.end(),
                           [&](const std::string& status) { return status.rfind(prefix, 0) == 0; });
    }
    bool selectionControlsEnabled() const {
        for (const char* name : {"historyRetranscribeButton", "historyRevealButton", "historyDeleteButton"})
            if (!find<QPushButton>(name)->isEnabled())
                return false;
        return find<QRadioButton>("historyGoodButton")->isEnabled() &&
               find<QComboBox>("historyCategoryPopup")->isEnabled() &&
               find<QComboBox>("historyPromptPopup")->isEnabled();
    }
    bool selectionControlsDisabled() const {
        for (const char* name : {"historyRetranscribeButton", "historyRevealButton", "historyDeleteButton"})
            if (find<QPushButton>(name)->isEnabled())
                return false;
        return !find<QRadioButton>("historyGoodButton")->isEnabled() &&
               !find<QRadioButton>("historyBadButton")->isEnabled() &&
               !find<QComboBox>("historyCategoryPopup")->isEnabled() &&
               !find<QComboBox>("historyPromptPopup")->isEnabled();
    }

    // Declared first because `prompts_` is built from its paths on the next line; member order
    // decides initialisation order.
    test::TestLog log_;
    PromptStore prompts_{log_.paths()};
    std::shared_ptr<test::FakeFileRevealer> revealer_ = std::make_shared<test::FakeFileRevealer>();
    std::vector<HistoryQuestion> questions_;
    std::vector<std::string> statuses_;
    // Starts at 1001, which the delete test treats as choosing "取消".
    int answer_ = 1001;
    std::unique_ptr<HistoryWindowController> controller_;
};

// An empty archive shows the no-matches message, lists no rows, disables every control tied to a
// run and opens at the default 1024 × 720 size.
TEST_F(HistoryWindowTest, AnEmptyArchiveSaysSoWithEveryRunControlDisabled) {
    paths().ensure();
    prompts_.ensureDefaults();
    open();
    EXPECT_EQ(status(), "沒有符合的歷史記錄。");
    EXPECT_TRUE(controller_->rows().empty());
    EXPECT_TRUE(selectionControlsDisabled());
    EXPECT_EQ(controller_->window()->size(), QSize(1024, 720));
    test::QtXApp::instance().screenshot(*controller_->window(), "history-empty");
    // The copy buttons stay usable and say what is missing.
    find<QPushButton>("historyCopyOutput")->click();
    EXPECT_EQ(status(), "請先選擇一筆歷史記錄。");
}

TEST_F(HistoryWindowTest, RunsOfThreeDaysPageByTwentyUnderTheirDays) {
    paths().ensure();
    prompts_.ensureDefaults();
    // 21 runs spread with `i % 3` over days 10, 11 and 12, so the first page of 20 spans three
    // days, and the day-9 run only arrives after loading more.
    for (int i = 0; i < 21; ++i)
        run(10 + i % 3, i, "第 " + std::to_string(i) + " 次聽寫的文字，測試一下");
    run(9, 1, "有警告的那一筆", {{"warning", "AI 校正失敗，已保留原始轉錄。"}});
    open();
    const auto headers = [](const HistoryRowItem& row) { return std::holds_alternative<HistoryDateHeaderRow>(row); };
    const auto more = [](const HistoryRowItem& row) { return std::holds_alternative<HistoryLoadMoreRow>(row); };
    EXPECT_EQ(listedIDs().size(), 20u);
    EXPECT_EQ(count(headers), 3);
    EXPECT_TRUE(std::holds_alternative<HistoryDateHeaderRow>(controller_->rows().front()));
    EXPECT_TRUE(more(controller_->rows().back()));
    ASSERT_TRUE(controller_->selectedEntry());
    EXPECT_EQ(controller_->selectedEntry()->id, listedIDs().front());
    EXPECT_TRUE(selectionControlsEnabled());
    // Nine bytes, because each of the three characters takes three bytes in UTF-8; the duration of
    // 3.14159 is shown with one decimal place.
    EXPECT_EQ(find<QTextEdit>("historyMetadata")->toPlainText().toStdString().substr(0, 9), "時間：");
    EXPECT_NE(find<QTextEdit>("historyMetadata")->toPlainText().indexOf("時長：3.1 秒"), -1);
    test::QtXApp::instance().screenshot(*controller_->window(), "history-selected");

    // Headers and the load-more row cannot be selected; the load-more row shows everything.
    auto* list = find<QListView>("historyList");
    // Row 0 is the first day header.
    EXPECT_FALSE(list->model()->flags(list->model()->index(0, 0)) & Qt::ItemIsSelectable);
    const int loadMoreRow = static_cast<int>(controller_->rows().size()) - 1;
    // The load-more row is last, so the list is scrolled until the row is on screen and has a
    // visual rectangle to click.
    list->scrollToBottom();
    QApplication::processEvents();
    const QPoint centre = list->visualRect(list->model()->index(loadMoreRow, 0)).center();
    // A real press and release at the row's centre go through the view's own mouse handling, not
    // the selection model.
    QMouseEvent pressEvent(QEvent::MouseButtonPress, centre, list->viewport()->mapToGlobal(centre), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &pressEvent);
    QMouseEvent releaseEvent(QEvent::MouseButtonRelease, centre, list->viewport()->mapToGlobal(centre), Qt::LeftButton,
                             Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &releaseEvent);
    ASSERT_TRUE(until([&] { return listedIDs().size() == 22u; }));
    settle();
    EXPECT_EQ(count(more), 0);
    // Day 9 adds a fourth header once all 22 entries are shown.
    EXPECT_EQ(count(headers), 4);

    // The last listed entry is the oldest, the day-9 run carrying the warning.
    select(rowOf(listedIDs().back()));
    ASSERT_TRUE(until([&] { return find<QTextEdit>("historyMetadata")->toPlainText().contains("警告：AI 校正失敗"); }));
    auto* details = find<QTextEdit>("historyMetadata");
    // Scrolls the details to their end so the screenshot shows the warning line.
    details->verticalScrollBar()->setValue(details->verticalScrollBar()->maximum());
    test::QtXApp::instance().screenshot(*controller_->window(), "history-warning");
}

TEST_F(HistoryWindowTest, TypingASearchQuicklyEndsWithTheListMatchingTheField) {
    paths().ensure();
    prompts_.ensureDefaults();
    run(10, 1, "蘋果");
    run(10, 2, "蘋果派");
    run(10, 3, "香蕉");
    open();
    auto* search = find<QLineEdit>("historySearchField");
    search->setFocus();
    // Each character starts its own search; only the list for the full text "蘋果派" may remain, and
    // it matches just the second run.
    type(search, "蘋果派");
    ASSERT_TRUE(
        until([&] { return listedIDs() == std::vector<std::string>{"20261210-100002-000"} && status() == ""; }));
    // Appending "x" makes the field "蘋果派x", which matches nothing.
    type(search, "x");
    ASSERT_TRUE(until([&] { return listedIDs().empty() && status() == "沒有符合的歷史記錄。"; }));
}

TEST_F(HistoryWindowTest, CopyAndRevealActOnTheSelectedRun) {
    paths().ensure();
    prompts_.ensureDefaults();
    // The output is wrapped in a code fence, so the two copy buttons can be told apart by what
    // reaches the clipboard.
    const fs::path folder = run(10, 1, "```\n程式碼\n```");
    open();
    find<QPushButton>("historyCopyOutput")->click();
    EXPECT_EQ(status(), "已複製最終輸出。");
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "程式碼"); // the fence is not copied
    find<QPushButton>("historyCopyTranscription")->click();
    EXPECT_EQ(status(), "已複製原始轉寫。");
    // The transcription is copied as stored, fence and prefix included.
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "轉寫：```\n程式碼\n```");
    find<QPushButton>("historyRevealButton")->click();
    EXPECT_EQ(revealer_->revealed(), std::vector<fs::path>{folder});
}

// Ctrl+W closes the window (Ctrl+Shift+W does not); a window moved before it closed opens where it was left.
TEST_F(HistoryWindowTest, ControlWClosesAndTheFrameIsRemembered) {
    paths().ensure();
    prompts_.ensureDefaults();
    // Window frames go to an INI file in the local folder, read again by the second window opened
    // below.
    QSettings frames(QString::fromStdString((paths().localDir / "windows.ini").string()), QSettings::IniFormat);
    HistoryWindowDependencies dependencies;
    dependencies.frames = &frames;
    open(std::move(dependencies));
    QWidget* window = controller_->window();
    // The frame is saved from the move itself; the test waits for the stored `x` to change.
    window->move(123, 45); // the whole window on this 1280 × 800 screen
    ASSERT_TRUE(until([&] { return frames.value("QuilloraHistoryWindowFrame").toMap().value("x").toInt() == 123; }));
    ASSERT_TRUE(until([&] { return window->isActiveWindow(); }));
    auto* search = find<QLineEdit>("historySearchField");
    search->setFocus();
    const auto keys = [&](const char* chord) {
        // Keys go through the X session with xdotool, after clearing any held modifiers; a zero
        // exit status within 20 s counts as sent.
        auto xdotool = test::QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", chord});
        return xdotool->wait(20000) == 0;
    };
    ASSERT_TRUE(keys("ctrl+shift+w"));
    ASSERT_TRUE(keys("a"));
    // The "a" reaching the field after the chord shows the chord was delivered first and did not
    // close the window.
    ASSERT_TRUE(until([&] { return search->text() == "a"; })); // both keys have arrived
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(keys("ctrl+w"));
    ASSERT_TRUE(until([&] { return !window->isVisible(); }));

    // A new controller over the same settings file has to come up where the old window was left.
    controller_.reset();
    open([&] {
        HistoryWindowDependencies again;
        again.frames = &frames;
        return again;
    }());
    EXPECT_EQ(controller_->window()->pos(), QPoint(123, 45));
}

// A load overtaken by a newer one before its result arrives changes nothing: the older query's list never
// shows, not even for a moment before the newer one.
TEST_F(HistoryWindowTest, AStaleLoadIsDropped) {
    paths().ensure();
    prompts_.ensureDefaults();
    run(10, 1, "好的一筆");
    run(10, 2, "壞的一筆");
    // The first search's list waits on the loader until the second search has been asked for.
    const auto gate = std::make_shared<test::Gate>();
    const auto held = std::make_shared<std::atomic<bool>>(false);
    // Opens the gate on every way out of the test, so a failed assertion does not leave the loader
    // blocked for up to 120 s.
    const auto openGate = qScopeGuard([&] { gate->open(); });
    HistoryWindowDependencies holding;
    holding.listRead = [gate, held](const std::string& query) {
        if (query != "好的")
            return;
        *held = true;
        gate->wait(120s);
    };
    open(std::move(holding));
    std::vector<std::vector<std::string>> shownLists;
    // Connected after `open`, so only lists applied from this point on are recorded.
    QObject::connect(controller_.get(), &HistoryWindowController::historyLoadApplied,
                     [&] { shownLists.push_back(listedIDs()); });
    // Counts the loading statuses, one per load the controller starts.
    const auto loadsStarted = [&] { return std::count(statuses_.begin(), statuses_.end(), "載入歷史記錄中…"); };

    auto* search = find<QLineEdit>("historySearchField");
    search->setText("好的");
    ASSERT_TRUE(until([&] { return held->load(); }));
    const auto before = loadsStarted();
    search->setText("壞的");
    // The newer load must have started before the gate opens, or the older result would not yet be
    // stale.
    ASSERT_TRUE(until([&] { return loadsStarted() > before; })); // past the throttle: the newer load is asked for
    gate->open();
    settle();
    // Exactly one list was applied, the one matching "壞的"; the older query's result left no trace.
    EXPECT_EQ(shownLists, std::vector<std::vector<std::string>>{{"20261210-100002-000"}});
    EXPECT_EQ(listedIDs(), std::vector<std::string>{"20261210-100002-000"});
}

TEST_F(HistoryWindowTest, RatingUnderHideRatedSelectsTheNeighbourAndANoteKeepsEveryCharacter) {
    paths().ensure();
    prompts_.ensureDefaults();
    run(10, 1, "一");
    run(10, 2, "二");
    run(10, 3, "三");
    open();
    // Index 1 of the rating filter hides rated runs, so rating the selected run takes it out of
    // the list.
    find<QComboBox>("historyRatingFilter")->setCurrentIndex(1);
    settle();
    select(rowOf("20261210-100002-000"));
    find<QRadioButton>("historyGoodButton")->click();
    ASSERT_TRUE(until([&] { return shown("評分與註記已儲存。") && status() != "載入歷史記錄中…"; }));
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"20261210-100003-000", "20261210-100001-000"}));
    // The selection moves to the run that followed the rated one, the older neighbour below it.
    EXPECT_EQ(controller_->selectedEntry()->id, "20261210-100001-000");
    EXPECT_EQ(HistoryService(paths().recordingsDir).entry("20261210-100002-000")->feedback->rating,
              HistoryRating::good);

    find<QComboBox>("historyRatingFilter")->setCurrentIndex(0);
    settle();
    auto* note = find<QTextEdit>("historyNote");
    note->setFocus();
    // Typed one character at a time, so each keystroke may save; the note must end with all five
    // characters.
    type(note, "你好，世界");
    ASSERT_TRUE(until([&] {
        const auto entry = HistoryService(paths().recordingsDir).entry("20261210-100001-000");
        return entry->feedback && entry->feedback->note == "你好，世界" && status() != "載入歷史記錄中…";
    }));
    EXPECT_EQ(note->toPlainText(), "你好，世界");
    // Position 5 is the end of the five characters, so the saves and reloads did not reset the
    // cursor.
    EXPECT_EQ(note->textCursor().position(), 5);
}

TEST_F(HistoryWindowTest, DeletingAsksFirstAndSelectsTheNeighbour) {
    paths().ensure();
    prompts_.ensureDefaults();
    run(10, 1, "一");
    const fs::path middle = run(10, 2, "二");
    run(10, 3, "三");
    open();
    select(rowOf("20261210-100002-000"));
    // Answered with the second button, so nothing is deleted and the list keeps all three runs.
    answer_ = 1001; // 取消
    find<QPushButton>("historyDeleteButton")->click();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].title, "刪除歷史記錄");
    EXPECT_EQ(questions_[0].buttons, (std::vector<std::string>{"刪除", "取消"}));
    EXPECT_TRUE(fs::exists(middle));
    EXPECT_EQ(listedIDs().size(), 3u);

    answer_ = 1000; // 刪除
    find<QPushButton>("historyDeleteButton")->click();
    ASSERT_TRUE(until([&] { return shown("已刪除歷史記錄。"); }));
    EXPECT_FALSE(fs::exists(middle));
    EXPECT_EQ(controller_->selectedEntry()->id, "20261210-100001-000");

    // Removed behind the window's back, so the next delete reaches the service for a run that no
    // longer exists and shows its error.
    fs::remove_all(paths().recordingsDir / "20261210-100001-000"); // gone under the window
    find<QPushButton>("historyDeleteButton")->click();
    EXPECT_EQ(status(), "刪除失敗：History entry does not exist: 20261210-100001-000");
}

// The window's re-transcription through the program's own replay: a real realtime session against the scripted
// peer, which holds its answer until the test has looked at the running state.
TEST_F(HistoryWindowTest, RetranscriptionRunsOneAtATimeAndOpensTheNewRun) {
    paths().ensure();
    prompts_.ensureDefaults();
    // 4800 samples at 24 kHz mono, which is 0.2 s in the wire format.
    run(10, 1, "舊的", json::object(), buildPCM16Wave(test::rampSamples(4800), 24000, 1));
    std::promise<void> released;
    auto gate = released.get_future().share();
    test::WebSocketPeer peer(test::WebSocketPeer::Transport::tls);
    test::MaiReceived received;
    // Each peer connection waits for the shared future, so the run stays in progress until the
    // test releases it.
    peer.then([&, gate](test::PeerConnection& connection) {
        gate.wait();
        test::maiTranscribes("重新轉錄的文字", received)(connection);
    });
    HttpClient http;
    CurlHttp2Uploader curl;
    test::FakeSleeper requestSleeper;
    test::ManualClock clock;
    // The real request stack with fake sleepers and a manual clock, so no retry wait takes real
    // time.
    RequestExecutor requests(http, curl, requestSleeper, clock);
    OpenAiClients clients(requests, http, log_.logger());
    auto config = test::maiConfig();
    config.aiPrompt.enabled = false;
    config.outputConversion.enabled = false;
    HistoryWindowDependencies dependencies;
    dependencies.retranscription = retranscription(
        HistoryRetranscriptionService::transcribeWith(
            clients, RealtimeReplay({test::peerSessions(peer), std::make_shared<test::FakeSleeper>()}), log_.logger()),
        config);
    open(std::move(dependencies));
    // Narrows the list to the old run; after completion the search and rating filter are reset, so
    // the new run shows as well.
    find<QLineEdit>("historySearchField")->setText("舊");
    settle();
    auto* button = find<QPushButton>("historyRetranscribeButton");
    button->click();
    EXPECT_TRUE(controller_->isRetranscribing());
    EXPECT_EQ(button->text(), "重新轉錄中…");
    EXPECT_TRUE(selectionControlsDisabled());
    EXPECT_EQ(status().rfind("正在使用「主提示詞」提示詞重新轉錄…", 0), 0u) << status();
    // The button is enabled by hand only for this click, so the controller's own guard is what
    // refuses a second run.
    button->setEnabled(true);
    button->click(); // a second press while one runs starts nothing
    button->setEnabled(false);
    released.set_value();
    ASSERT_TRUE(until([&] { return shown("重新轉錄完成，已開啟新紀錄。"); }, 60s));
    ASSERT_TRUE(peer.waitUntilIdle());
    // One connection shows the second press started no second replay.
    EXPECT_EQ(peer.connectionCount(), 1u);
    EXPECT_EQ(find<QLineEdit>("historySearchField")->text(), "");
    EXPECT_EQ(find<QComboBox>("historyRatingFilter")->currentIndex(), 0);
    EXPECT_EQ(controller_->selectedEntry()->outputText, "重新轉錄的文字");
    EXPECT_EQ(listedIDs().size(), 2u);
    EXPECT_EQ(button->text(), "重新轉錄");
    EXPECT_TRUE(selectionControlsEnabled());
}

// The brightest pixel of a widget as it paints itself.
int brightest(QWidget* widget) {
    // Averages red, green and blue for each pixel of the widget's own painting and keeps the
    // highest value.
    const QImage image = widget->grab().toImage();
    int result = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            result = std::max(result, (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3);
        }
    return result;
}

// Without a recording to play (no run selected, or a run whose recording is gone) the player looks as unavailable
// as it is and shows no time; with one it is bright and shows the recording's length.
TEST_F(HistoryWindowTest, ThePlayerLooksAvailableOnlyWithARecording) {
    paths().ensure();
    prompts_.ensureDefaults();
    open();
    auto* play = find<QPushButton>("historyPlayButton");
    auto* time = find<QLabel>("historyAudioTime");
    EXPECT_FALSE(play->isEnabled());
    EXPECT_EQ(time->text(), "");
    EXPECT_LT(brightest(play), 150);

    // Runs are added after the window opened; `show` below makes it reload the list.
    run(10, 1, "沒有錄音的一筆");
    fs::remove(paths().recordingsDir / "20261210-100001-000" / "audio.wav");
    // 44100 × 3 samples at 44100 Hz is exactly 3 s, shown as "0:03".
    run(10, 2, "有錄音的一筆", json::object(), buildPCM16Wave(std::vector<int16_t>(44100 * 3, 500), 44100, 1));
    controller_->show();
    // The newest run, the one with a recording, is selected after the reload.
    ASSERT_TRUE(until([&] { return listedIDs().size() == 2u && play->isEnabled(); }));
    EXPECT_EQ(time->text(), "0:00 / 0:03");
    EXPECT_GT(brightest(play), 200);
    select(rowOf("20261210-100001-000"));
    ASSERT_TRUE(until([&] { return !play->isEnabled(); }));
    EXPECT_EQ(time->text(), "");
    EXPECT_LT(brightest(play), 150);
    test::QtXApp::instance().screenshot(*controller_->window(), "history-no-recording");
}

// A long error of several lines keeps the status line one line high, so the cards keep their sizes; the whole
// text stays available as the line's tooltip.
TEST_F(HistoryWindowTest, ALongErrorStaysOnOneStatusLine) {
    paths().ensure();
    prompts_.ensureDefaults();
    run(10, 1, "舊的");
    // Several lines with a long unbroken run of letters, so the status label must cut the text
    // rather than grow.
    const std::string message = "Realtime transcription failed after 4 attempts:\n"
                                "close 1011 (the server had an internal error)\n"
                                "第三行：伺服器說明了很長很長的一段原因，" +
                                std::string(40, 'x') + "\n最後一行";
    HistoryWindowDependencies dependencies;
    dependencies.retranscription =
        retranscription([message](auto&&...) -> std::string { throw std::runtime_error(message); });
    open(std::move(dependencies));
    auto* label = find<QLabel>("historyStatus");
    auto* output = find<QTextEdit>("historyOutput");
    const QSize outputBefore = output->size();
    find<QPushButton>("historyRetranscribeButton")->click();
    ASSERT_TRUE(until([&] { return shown("重新轉錄失敗："); }));
    settle();
    QApplication::processEvents();
    EXPECT_EQ(label->text().toStdString(), "重新轉錄失敗：" + message);
    // Allows four pixels over one line of the label's font.
    EXPECT_LE(label->height(), label->fontMetrics().height() + 4);
    EXPECT_EQ(output->size(), outputBefore);
    // The line is cut within the window, and its tooltip holds every line.
    EXPECT_LE(label->mapTo(controller_->window(), QPoint(label->width(), 0)).x(), controller_->window()->width());
    // A tooltip help event at the label's top-left corner, as hovering would send.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(label, &help);
    EXPECT_NE(QToolTip::text().indexOf("最後一行"), -1);
    EXPECT_NE(QToolTip::text().indexOf("close 1011"), -1);
    test::QtXApp::instance().screenshot(*controller_->window(), "history-long-error");
    // Hides the tooltip so it does not linger into later tests.
    QToolTip::hideText();
}

TEST_F(HistoryWindowTest, AFailedRetranscriptionShowsItsErrorWithoutTheKey) {
    paths().ensure();
    prompts_.ensureDefaults();
    run(10, 1, "舊的");
    HistoryWindowDependencies dependencies;
    dependencies.retranscription = retranscription([](auto&&...) -> std::string {
        throw std::runtime_error("WebSocket to wss://example.com/v1/realtime?key=SECRET123 closed without a reply");
    });
    open(std::move(dependencies));
    find<QPushButton>("historyRetranscribeButton")->click();
    ASSERT_TRUE(until([&] { return shown("重新轉錄失敗："); }));
    // The key's value must be missing from every status shown, not only from the final one.
    for (const auto& text : statuses_)
        EXPECT_EQ(text.find("SECRET123"), std::string::npos) << text;
    // The value is replaced by a URL-encoded placeholder, while the rest of the message is kept.
    EXPECT_TRUE(shown("重新轉錄失敗：WebSocket to wss://example.com/v1/realtime?key=%3Credacted%3E"));
    EXPECT_EQ(listedIDs().size(), 1u);
    EXPECT_TRUE(selectionControlsEnabled());
}

TEST_F(HistoryWindowTest, PlaysTheRecordingOnTheSoundServerAndReportsOneThatDoesNotDecode) {
    test::PrivatePulse pulse;
    pulse.start();
    paths().ensure();
    prompts_.ensureDefaults();
    // A file that starts like a WAVE file but cannot be decoded.
    run(10, 1, "壞掉的錄音", json::object(), std::string("RIFF not a wave"));
    run(10, 2, "可以播放", json::object(), buildPCM16Wave(std::vector<int16_t>(44100 * 3, 500), 44100, 1));
    HistoryWindowDependencies dependencies;
    dependencies.playback = std::make_shared<PulseAudioPlayback>(pulse.server());
    open(std::move(dependencies));
    auto* play = find<QPushButton>("historyPlayButton");
    auto* time = find<QLabel>("historyAudioTime");
    auto* slider = find<QSlider>("historyAudioSlider");
    // A paused stream stays on the sound server as a corked sink input rather than being removed.
    const auto corked = [&] { return pulse.pactl({"list", "sink-inputs"}).find("Corked: yes") != std::string::npos; };
    ASSERT_TRUE(play->isEnabled());
    EXPECT_EQ(time->text(), "0:00 / 0:03");
    play->click();
    ASSERT_TRUE(until([&] { return time->text() == "0:01 / 0:03"; }));
    play->click(); // pause: the stream stays, corked
    ASSERT_TRUE(until(corked));
    // 2500 on the slider reads as "0:02"; the release signal is emitted by hand because setting
    // the value does not emit it.
    slider->setValue(2500);
    emit slider->sliderReleased();
    EXPECT_EQ(time->text(), "0:02 / 0:03"); // a paused player moves at once
    EXPECT_TRUE(corked());
    play->click();
    // At the end the player stands at the start again.
    ASSERT_TRUE(until([&] { return time->text() == "0:00 / 0:03" && slider->value() == 0; }));
    // Closing the window has to remove the stream from the sound server.
    controller_->window()->close();
    EXPECT_TRUE(until([&] { return pulse.pactl({"list", "short", "sink-inputs"}).empty(); }));

    controller_->show();
    select(rowOf("20261210-100001-000"));
    // The undecodable run shows a message naming its folder, and its text still shows.
    ASSERT_TRUE(until([&] { return find<QLabel>("historyAudioMessage")->isVisible(); }));
    EXPECT_TRUE(find<QLabel>("historyAudioMessage")->text().startsWith("無法播放錄音："));
    EXPECT_NE(find<QLabel>("historyAudioMessage")->text().indexOf("20261210-100001-000"), -1);
    EXPECT_EQ(find<QTextEdit>("historyOutput")->toPlainText(), "壞掉的錄音");
}

} // namespace
} // namespace quillora
