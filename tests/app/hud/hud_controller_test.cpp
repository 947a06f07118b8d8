/*
 * Drives the HUD controller inside a running Qt application and checks what it shows and keeps in
 * each state: recording, transcribing, correcting, completed and notice. It also covers ratings,
 * saved position, hover, clicks and keys, resize animation, font release and live microphone
 * levels. MemoryFeedbackStore keeps ratings in a map, so a test can seed an earlier rating, read
 * back what was saved, or make saves throw. Two tests use the history-backed store over run
 * folders in the temporary directory instead. Each test gets a fresh controller over an INI
 * settings file in its own temp dir. settle() pumps events until the controller's own resize ends,
 * so sizes and pixels are compared on final frames.
 */
#include "app/hud/audio_level_binding.h"
#include "app/hud/history_feedback_store.h"
#include "app/hud/hud_controller.h"
#include "app/hud/hud_waveform_view.h"
#include "capture/microphone_capture_service.h"
#include "support/eventually.h"
#include "support/fake_audio_system.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace quillora {
namespace {

using test::QtXApp;

// Keeps feedback per entry ID in the public map, which tests seed and inspect directly; failSaves
// turns every later save into an exception.
class MemoryFeedbackStore final : public HudFeedbackStore {
public:
    // Returns a copy of the stored feedback, or nullopt for an ID that was never seeded or saved.
    std::optional<HistoryFeedback> feedback(const std::string& entryID) override {
        auto it = saved.find(entryID);
        return it == saved.end() ? std::nullopt : std::optional(it->second);
    }
    void saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) override {
        // The throw comes before the assignment, so a failed save leaves any earlier value for
        // that entry exactly as it was.
        if (failSaves) throw std::runtime_error("disk full");
        saved[entryID] = feedback;
    }
    std::map<std::string, HistoryFeedback> saved;
    bool failSaves = false;
};

// Resident kB of the font files the process has mapped, from /proc/self/smaps.
struct FontFileMappings {
    // Number of mapping header lines whose path ends in a font extension; several mappings of one
    // file each count.
    int count = 0;
    // Sum of the Rss lines that follow those font headers.
    long residentKilobytes = 0;
};

// Reads smaps as a run of mapping header lines, each followed by its attribute lines; the font
// flag remembers whether the latest header named a font file, so only the Rss lines under it are
// added.
FontFileMappings fontFileMappings() {
    std::ifstream smaps("/proc/self/smaps");
    FontFileMappings mappings;
    bool font = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto space = line.find(' ');
        // A header starts with an address range, so its first dash comes before its first space;
        // for an attribute line such as "Rss:  128 kB" find('-') gives npos, which is never below
        // the space position.
        if (space != std::string::npos && line.find('-') < space) {
            // For a header the last dot falls in the pathname's extension; anonymous or bracketed
            // mappings with no dot give an empty extension and reset the flag.
            const auto dot = line.rfind('.');
            const std::string extension = dot == std::string::npos ? "" : line.substr(dot);
            font = extension == ".ttc" || extension == ".ttf" || extension == ".otf";
            mappings.count += font ? 1 : 0;
        } else if (font && line.rfind("Rss:", 0) == 0) {
            // substr(4) drops "Rss:", and stol skips the leading blanks and stops at " kB", so
            // "Rss:   128 kB" adds 128.
            mappings.residentKilobytes += std::stol(line.substr(4));
        }
    }
    return mappings;
}

class HudControllerTest : public ::testing::Test {
protected:
    // Lets the HUD finish its own resize, so the panel has its final frame.
    void settle() {
        // Waits at least 20 ms even when no layout is running yet, and gives up after 5 s; the
        // assertion after the loop then records the failure instead of letting a mid-animation
        // frame be compared silently.
        QElapsedTimer timer;
        timer.start();
        while ((hud_.isLayouting() || timer.elapsed() < 20) && timer.elapsed() < 5000) QtXApp::pump(20);
        ASSERT_FALSE(hud_.isLayouting());
    }

    // Members initialise in declaration order: dir_ must exist before settings_ builds its path
    // inside it, and hud_ comes last because it takes store_ and settings_.
    HudControllerTest()
        : app_(QtXApp::instance()),
          settings_(QString::fromStdString((dir_.path() / "hud.ini").string()), QSettings::IniFormat),
          store_(std::make_shared<MemoryFeedbackStore>()), hud_(store_, settings_) {}

    QtXApp& app_;
    test::TempDir dir_;
    QSettings settings_;
    std::shared_ptr<MemoryFeedbackStore> store_;
    HudController hud_;
};

// Walks one controller through every mode; recording is 430×64 and transcribing, completed and
// notice all settle at 560×190.
TEST_F(HudControllerTest, EveryModeOnScreen) {
    hud_.show("会议记录\n草稿"); // Simplified, two lines: shown in Traditional on one line
    // 0.5 + 0.45·sin stays between 0.05 and 0.95, so all 36 levels are positive and visibly
    // different.
    for (int i = 0; i < 36; ++i) hud_.pushLevel(0.5 + 0.45 * std::sin(i * 0.7));
    QtXApp::pump();
    ASSERT_TRUE(hud_.panel()->isVisible());
    EXPECT_EQ(hud_.panel()->size(), QSize(430, 64));
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::recording);
    // Only the first seconds digit is checked, so the expectation holds for any elapsed time under
    // ten seconds.
    EXPECT_TRUE(hud_.metricsText().startsWith("錄音中 00:0"));
    const auto before = hud_.waveform()->levels();
    app_.screenshot(*hud_.panel(), "hud_recording_1");
    // Eight falling levels from 0.9 to 0.2 must shift the waveform away from the snapshot taken
    // before.
    for (int i = 0; i < 8; ++i) hud_.pushLevel(0.9 - 0.1 * i);
    EXPECT_NE(hud_.waveform()->levels(), before);
    app_.screenshot(*hud_.panel(), "hud_recording_2");

    hud_.updateRealtimeTranscription("這段不會顯示");
    hud_.showTranscribing();
    settle();
    EXPECT_EQ(hud_.panel()->size(), QSize(560, 190));
    EXPECT_TRUE(hud_.metricsText().endsWith("轉錄中"));
    EXPECT_FALSE(hud_.metricsText().contains("字"));
    app_.screenshot(*hud_.panel(), "hud_transcribing");

    hud_.showCorrectedText({"今天下午三點開會，\n請大家準時出席並帶上筆記型電腦。", "entry-1", false, false});
    hud_.showCompleted(3000);
    EXPECT_EQ(hud_.hudMode(), HudMode::completed);
    // The key is accepted only because the corrected text carried an entry ID; the rating lands in
    // the store under that ID.
    EXPECT_TRUE(hud_.applyFeedbackKey(HistoryRating::good));
    ASSERT_TRUE(store_->saved.count("entry-1"));
    EXPECT_EQ(store_->saved["entry-1"].rating, HistoryRating::good);
    EXPECT_EQ(hud_.feedbackPromptText(), "已標記：好");
    settle();
    app_.screenshot(*hud_.panel(), "hud_completed_rating");

    hud_.hide();
    // A fresh show after hide, so the notice below counts only this session's realtime text.
    hud_.show("預設");
    hud_.updateRealtimeTranscription("你好 世界");
    hud_.showNotice("沒有偵測到語音，已略過這次錄音。", 3000);
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::notice);
    // The expected 5 matches the realtime text's five characters, the space included.
    EXPECT_TRUE(hud_.metricsText().endsWith("5字 · 略過")) << hud_.metricsText().toStdString();
    settle();
    EXPECT_EQ(hud_.panel()->size(), QSize(560, 190));
    app_.screenshot(*hud_.panel(), "hud_error");
    hud_.hide();
    EXPECT_FALSE(hud_.panel()->isVisible());
}

// Without a compositing manager the transparent corners would show black over a light window: the panel is cut
// to its rounded body then, and left whole when one runs.
TEST_F(HudControllerTest, CornersAreClearOverALightWindowWithoutACompositor) {
    // Runs the same scene once with the probe reporting no compositing manager and once reporting
    // one.
    for (const bool compositing : {false, true}) {
        SCOPED_TRACE(compositing);
        hud_.setCompositingProbe([compositing] { return compositing; });
        // A frameless window that bypasses the window manager and covers the whole primary screen
        // gives a white background behind the panel.
        QWidget backdrop(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        backdrop.setStyleSheet("background: white;");
        backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
        backdrop.show();
        hud_.show("light window behind");
        ASSERT_TRUE(hud_.panel()->isVisible());
        hud_.panel()->raise();
        const QRect frame = hud_.panel()->geometry();
        const auto cornerAndMiddle = [&] {
            // grabWindow(0) grabs the whole screen, so the pixels include the backdrop behind the
            // panel's corners.
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            // Samples one pixel just inside the top-left corner and one at the top centre two
            // pixels down.
            return std::pair{qGray(shot.pixel(frame.topLeft() + QPoint(1, 1))),
                             qGray(shot.pixel(frame.center().x(), frame.top() + 2))};
        };
        if (!compositing) {
            // Painted: the corner shows the white window, the body is dark.
            QElapsedTimer timer;
            timer.start();
            // Polls for up to 5 s because the X server draws asynchronously; the EXPECTs after it
            // report the values actually seen.
            while (!(cornerAndMiddle().first > 200 && cornerAndMiddle().second < 80) && timer.elapsed() < 5000)
                QtXApp::pump(20);
            EXPECT_GT(cornerAndMiddle().first, 200);
            EXPECT_LT(cornerAndMiddle().second, 80);
            // The mask leaves out the corner pixel but keeps the top centre, so only the rounded
            // body is drawn.
            EXPECT_FALSE(hud_.panel()->mask().contains(QPoint(0, 0)));
            EXPECT_TRUE(hud_.panel()->mask().contains(QPoint(frame.width() / 2, 1)));
            app_.screenshot(backdrop, "hud_recording_no_compositor");
        } else {
            // An empty mask means the panel is not cut at all.
            EXPECT_TRUE(hud_.panel()->mask().isEmpty());
        }
        hud_.hide();
    }
}

TEST_F(HudControllerTest, RatingNeedsAnEntryAndAFailedSaveChangesNothing) {
    hud_.show("預設");
    hud_.showTranscription("转写中的文字");
    EXPECT_FALSE(hud_.applyFeedbackKey(HistoryRating::bad)); // no history entry yet
    // The preview shows the Simplified input converted to Traditional characters.
    EXPECT_EQ(hud_.previewText(), "轉寫中的文字");

    // Seeds feedback with no rating, a category padded with blanks and a newline, and a note.
    store_->saved["entry-2"] = HistoryFeedback{std::nullopt, std::string("  錯字 \n"), "原本的備註", ""};
    hud_.showCorrectedText({"結果", "entry-2", false, false});
    EXPECT_TRUE(hud_.applyFeedbackKey(HistoryRating::bad));
    // Saving a rating trims the earlier category and keeps the earlier note, so the save merges
    // into the stored record.
    EXPECT_EQ(store_->saved["entry-2"].category, "錯字");
    EXPECT_EQ(store_->saved["entry-2"].note, "原本的備註");
    EXPECT_EQ(hud_.feedbackPromptText(), "已標記：不好");
    EXPECT_EQ(hud_.hudMode(), HudMode::correcting); // the delivering HUD stays

    store_->failSaves = true;
    // The key still counts as handled, but after the throw the prompt keeps the label from the
    // last successful save.
    EXPECT_TRUE(hud_.applyFeedbackKey(HistoryRating::good));
    EXPECT_EQ(hud_.feedbackPromptText(), "已標記：不好");

    hud_.setRatingDisabled(true);
    // With rating disabled the same key is refused outright.
    EXPECT_FALSE(hud_.applyFeedbackKey(HistoryRating::good));
}

// Hiding closes the fonts, their faces' tables and their files' mappings with them; the next show opens them again
// and draws the same pixels.
TEST_F(HudControllerTest, HidingLetsGoOfTheFontsAndTheNextShowDrawsTheSame) {
    // Replays the full sequence up to a settled completed HUD and returns its rendered pixels, so
    // both runs are compared under the same steps.
    const auto showCompleted = [&] {
        hud_.show("預設");
        hud_.showTranscribing();
        hud_.showCorrectedText({"今天下午三點開會，\n請大家準時出席並帶上筆記型電腦。", "entry-fonts", false, false});
        hud_.showCompleted(3000);
        settle();
        return hud_.panel()->grab().toImage();
    };
    const QImage before = showCompleted();
    // Guards the later check: at least one font file must have been mapped and resident while the
    // HUD showed.
    ASSERT_GT(fontFileMappings().residentKilobytes, 0);

    hud_.hide();
    // Pumping inside the poll lets deferred deletions run before the mappings are counted again.
    EXPECT_TRUE(test::eventually([] {
        QtXApp::pump(20);
        return fontFileMappings().count == 0;
    })) << fontFileMappings().count
        << " font files still open";

    const QImage after = showCompleted();
    EXPECT_GT(fontFileMappings().residentKilobytes, 0);
    // QImage equality compares every pixel, so any change in glyph rendering after reopening the
    // fonts fails here.
    EXPECT_TRUE(after == before) << "the HUD drew differently after its fonts were closed";
    app_.screenshot(*hud_.panel(), "hud_completed_after_font_release");
    hud_.hide();
}

TEST_F(HudControllerTest, BlankResultOrZeroDurationHides) {
    hud_.show("預設");
    // Text that is only blanks and newlines counts as empty, so completing with it hides the HUD
    // instead of showing nothing.
    hud_.showCorrectedText({" \n ", "entry-3", false, false});
    hud_.showCompleted(3000);
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::none);
    hud_.show("預設");
    // A zero duration hides the notice at once.
    hud_.showNotice("錯誤", 0);
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::none);
    EXPECT_FALSE(hud_.panel()->isVisible());
}

TEST_F(HudControllerTest, PositionIsSavedAndKeptOnTheRecordingScreen) {
    hud_.show("預設");
    QtXApp::pump(50);
    const QRect frame = hud_.panel()->geometry();
    // Settings hold the panel's top centre: X is the left edge plus half the width, Y is the top
    // edge.
    EXPECT_EQ(settings_.value("QuilloraHUDTopCenterX").toInt(), frame.x() + frame.width() / 2);
    EXPECT_EQ(settings_.value("QuilloraHUDTopCenterY").toInt(), frame.y());
    hud_.hide();
    settings_.setValue("QuilloraHUDTopCenterX", 300);
    settings_.setValue("QuilloraHUDTopCenterY", 400);
    hud_.show("預設");
    // With a stored centre of 300 and width 430, the left edge is 300 − 215 = 85, and the top is
    // the stored 400.
    EXPECT_EQ(hud_.panel()->geometry(), QRect(85, 400, 430, 64));
    hud_.hide();
    settings_.setValue("QuilloraHUDTopCenterX", 99999); // on no screen: back to the top centre
    hud_.show("預設");
    // A centre on no screen is replaced, and the new top centre is written back to settings.
    EXPECT_NE(settings_.value("QuilloraHUDTopCenterX").toInt(), 99999);
    hud_.hide();
}

TEST_F(HudControllerTest, PointerRestingOnACompletedHUDKeepsIt) {
    // The injected locator lets the test move a virtual pointer; it starts far off every screen.
    QPoint pointer(-500, -500);
    hud_.setPointerLocator([&] { return pointer; });
    hud_.showCorrectedText({"會議記錄已送出", "entry-hover", false, false});
    hud_.showCompleted(3000);
    QtXApp::pump(60);
    ASSERT_TRUE(hud_.panel()->isVisible());
    EXPECT_TRUE(hud_.isHoverMonitoring());
    EXPECT_TRUE(hud_.isHideTimerRunning());
    // While the countdown runs and nothing hovers, the completed panel sits at 0.86 opacity.
    EXPECT_NEAR(hud_.panel()->windowOpacity(), 0.86, 0.005);

    pointer = hud_.panel()->frameGeometry().center();
    // 120 ms gives the hover monitor time to see the pointer on the panel; hovering stops the
    // countdown and restores full opacity.
    QtXApp::pump(120);
    EXPECT_TRUE(hud_.isPointerHoveringCompletedHUD());
    EXPECT_FALSE(hud_.isHideTimerRunning());
    EXPECT_DOUBLE_EQ(hud_.panel()->windowOpacity(), 1.0);

    pointer = QPoint(-500, -500);
    QtXApp::pump(120);
    EXPECT_FALSE(hud_.isPointerHoveringCompletedHUD());
    EXPECT_TRUE(hud_.isHideTimerRunning()) << "leaving restarts the countdown";
    EXPECT_NEAR(hud_.panel()->windowOpacity(), 0.86, 0.005);

    // Without rating there is no hover keeping: the countdown runs even with the pointer on the panel.
    hud_.setRatingDisabled(true);
    hud_.showCorrectedText({"第二次", "entry-hover-2", true, false});
    hud_.showCompleted(3000);
    pointer = hud_.panel()->frameGeometry().center();
    QtXApp::pump(120);
    EXPECT_FALSE(hud_.isHoverMonitoring());
    EXPECT_TRUE(hud_.isHideTimerRunning());
    // A notice is never kept by hovering either.
    hud_.setRatingDisabled(false);
    // Rating is enabled again, so this case shows that a notice alone keeps hover monitoring off.
    hud_.showNotice("沒有偵測到語音", 3000);
    QtXApp::pump(120);
    EXPECT_FALSE(hud_.isHoverMonitoring());
    EXPECT_TRUE(hud_.isHideTimerRunning());
}

TEST_F(HudControllerTest, ClicksAndKeysDismissOrKeepTheHUD) {
    using Input = HudController::UserInput;
    // Each row sets up one HUD state, sends one input at one place and states the expected return
    // value, visibility and quiet-stop count.
    enum class Setup { recordingDegraded, recording, completed, correcting };
    enum class Where { inside, outside, none };
    struct Case {
        const char* name;
        Setup setup;
        Input input;
        Where where;
        bool consumed, visibleAfter, quietStop;
    };
    // Only a click on a degraded recording is swallowed, and only it asks for a quiet realtime
    // stop; every other row passes the input on.
    const Case cases[] = {
        {"degraded recording, click on it", Setup::recordingDegraded, Input::mouseDown, Where::inside, true, true, true},
        {"degraded recording, click elsewhere", Setup::recordingDegraded, Input::mouseDown, Where::outside, false, true,
         false},
        {"degraded recording, click without place", Setup::recordingDegraded, Input::mouseDown, Where::none, false, true,
         false},
        {"healthy recording, click on it", Setup::recording, Input::mouseDown, Where::inside, false, true, false},
        {"recording, key", Setup::recording, Input::keyDown, Where::none, false, true, false},
        {"completed, click on it", Setup::completed, Input::mouseDown, Where::inside, false, true, false},
        {"completed, click elsewhere", Setup::completed, Input::mouseDown, Where::outside, false, false, false},
        {"completed, key", Setup::completed, Input::keyDown, Where::none, false, false, false},
        {"completed, modifier change", Setup::completed, Input::modifiersChanged, Where::none, false, false, false},
        {"correcting, key", Setup::correcting, Input::keyDown, Where::none, false, true, false},
        {"correcting, click without place", Setup::correcting, Input::mouseDown, Where::none, false, false, false},
    };
    int quietStops = 0;
    hud_.onRequestQuietRealtimeStop = [&] { ++quietStops; };
    // The pointer stays off the panel, so hover keeping never holds a completed HUD here.
    hud_.setPointerLocator([] { return QPoint(-500, -500); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter reset and hide at the start of each row keep one case's state from leaking
        // into the next.
        quietStops = 0;
        hud_.hide();
        switch (c.setup) {
        case Setup::recordingDegraded:
        case Setup::recording:
            hud_.show("預設");
            hud_.setConnectionDegraded(c.setup == Setup::recordingDegraded);
            break;
        case Setup::completed:
            hud_.showCorrectedText({"結果文字", "entry-click", false, false});
            hud_.showCompleted(3000);
            break;
        case Setup::correcting: hud_.showCorrectedText({"結果文字", "entry-click", false, false}); break;
        }
        QtXApp::pump(30);
        ASSERT_TRUE(hud_.panel()->isVisible());
        std::optional<QPoint> location;
        // Inside is the frame's centre, outside is 40 px beyond its bottom-right corner, and none
        // passes nullopt.
        if (c.where == Where::inside) location = hud_.panel()->frameGeometry().center();
        if (c.where == Where::outside) location = hud_.panel()->frameGeometry().bottomRight() + QPoint(40, 40);
        EXPECT_EQ(hud_.hideCompletedForUserInput(c.input, location), c.consumed);
        EXPECT_EQ(hud_.panel()->isVisible(), c.visibleAfter);
        EXPECT_EQ(quietStops, c.quietStop ? 1 : 0);
        // A completed HUD that survives a click on it must also have stopped its countdown and
        // returned to full opacity.
        if (c.setup == Setup::completed && c.visibleAfter) {
            EXPECT_FALSE(hud_.isHideTimerRunning()) << "a click into the HUD holds the countdown";
            EXPECT_DOUBLE_EQ(hud_.panel()->windowOpacity(), 1.0);
        }
    }
}

// The on-device result shows while the run waits for the cloud, with what Return would do; it never replaces a
// recording or a finished HUD.
TEST_F(HudControllerTest, LocalAssistPreviewWhileWaitingForTheCloud) {
    struct Case {
        const char* name;
        std::string text;
        LocalAssistPreviewKind kind;
        QString title, metricsEnd, preview;
    };
    const Case cases[] = {
        {"transcript, correcting", "本地转写\n结果", LocalAssistPreviewKind::transcript(true, false), "裝置端轉錄",
         "校正中", "本地轉寫 結果"},
        {"transcript, waiting, Return accepts", "本地结果", LocalAssistPreviewKind::transcript(false, true),
         "裝置端轉錄", "等待雲端 · Enter 直接輸出", "本地結果"},
        {"corrected", "第一行\n第二行", LocalAssistPreviewKind::corrected(false), "裝置端校正完成", "等待雲端確認",
         "第一行\n第二行"},
        {"corrected, Return accepts", "已校正", LocalAssistPreviewKind::corrected(true), "裝置端校正完成",
         "等待雲端確認 · Enter 直接輸出", "已校正"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hud_.show("預設");
        // The first call comes while recording and must leave the mode unchanged; only after
        // transcribing does the preview switch the HUD to correcting.
        hud_.showLocalAssistPreview(c.text, c.kind);
        EXPECT_EQ(hud_.hudMode(), HudMode::recording) << "a recording HUD ignores it";
        hud_.showTranscribing();
        hud_.showLocalAssistPreview(c.text, c.kind);
        EXPECT_EQ(hud_.hudMode(), HudMode::correcting);
        EXPECT_EQ(hud_.titleText(), c.title);
        EXPECT_TRUE(hud_.metricsText().endsWith(c.metricsEnd)) << hud_.metricsText().toStdString();
        EXPECT_EQ(hud_.previewText(), c.preview);
        // The waveform is hidden while a preview shows.
        EXPECT_FALSE(hud_.waveform()->isVisible());
        settle();
        EXPECT_EQ(hud_.panel()->size(), QSize(560, 190));
        if (c.kind.kind == LocalAssistPreviewKind::Kind::corrected && c.kind.acceptsEnter)
            app_.screenshot(*hud_.panel(), "hud_local_assist_corrected");
        if (c.kind.kind == LocalAssistPreviewKind::Kind::transcript && c.kind.acceptsEnter)
            app_.screenshot(*hud_.panel(), "hud_local_assist_transcript");
    }
    // Its text is what a later notice counts; once completed, a late preview changes nothing.
    hud_.showCorrectedText({"雲端結果", "entry-local", false, false});
    hud_.showCompleted(3000);
    hud_.showLocalAssistPreview("太晚了", LocalAssistPreviewKind::transcript(false, true));
    EXPECT_EQ(hud_.hudMode(), HudMode::completed);
    EXPECT_EQ(hud_.previewText(), "雲端結果");
    hud_.hide();
}

// A visible panel glides to its new frame and only then stops counting its moves as its own; a recording start
// and a hidden panel take their frame at once.
TEST_F(HudControllerTest, ResizesOfAVisiblePanelAreAnimated) {
    hud_.show("預設");
    // Showing a hidden panel takes its frame at once, with no animation.
    EXPECT_FALSE(hud_.isLayouting());
    const QRect recording = hud_.panel()->geometry();
    EXPECT_EQ(recording.size(), QSize(430, 64));
    QtXApp::pump(30);

    hud_.showTranscribing();
    EXPECT_TRUE(hud_.isLayouting());
    // Right after the mode change the frame is still the recording frame; only the pumped
    // animation moves it.
    EXPECT_EQ(hud_.panel()->geometry(), recording) << "the frame moves over the animation, not at once";
    std::vector<QSize> seen;
    QElapsedTimer timer;
    timer.start();
    // Records the size every 10 ms until layout ends, capped at 5 s.
    while (hud_.isLayouting() && timer.elapsed() < 5000) {
        QtXApp::pump(10);
        seen.push_back(hud_.panel()->size());
    }
    EXPECT_FALSE(hud_.isLayouting());
    EXPECT_EQ(hud_.panel()->size(), QSize(560, 190));
    EXPECT_EQ(hud_.panel()->geometry().center().x(), recording.center().x()) << "the top centre stays";
    EXPECT_EQ(hud_.panel()->geometry().top(), recording.top());
    // At least one sampled width strictly between 430 and 560 proves that intermediate frames were
    // drawn.
    const bool inBetween = std::any_of(seen.begin(), seen.end(), [](QSize size) {
        return size.width() > 430 && size.width() < 560;
    });
    EXPECT_TRUE(inBetween);

    // Hidden mid-animation, then a new recording: the recording frame holds, nothing moves it afterwards.
    hud_.setRatingDisabled(true);
    hud_.showTranscribing();
    // Hiding mid-animation must end layout at once, so no stale animation can act on the next
    // show.
    hud_.hide();
    EXPECT_FALSE(hud_.isLayouting());
    hud_.show("預設");
    // 250 ms of pumping would let any leftover animation tick; the recording frame must still be
    // unchanged.
    QtXApp::pump(250);
    EXPECT_EQ(hud_.panel()->geometry(), recording);
    hud_.hide();
}

// The rating row over the run folders of the history: a press saves "history_feedback.json" into the run's
// folder, and the next HUD showing that run reads the rating back.
TEST_F(HudControllerTest, RatingSavesIntoTheRunFolderAndReadsBack) {
    const std::string id = "20261214-013000-000";
    // Each run folder holds a history_entry.json; this one gives the entry an output text matching
    // the HUD's text.
    dir_.write("recordings/" + id + "/history_entry.json",
               R"({"id":")" + id + R"(","createdAt":"2026-12-14T01:30:00Z","archivePath":"","outputText":"會議結論",)"
               R"("correctedText":"","transcriptionText":""})");
    auto store = std::make_shared<HistoryFeedbackStore>(HistoryService(dir_ / "recordings"));
    {
        // The scope destroys this controller before the file is read back, so the check sees only
        // what reached disk.
        HudController hud(store, settings_);
        hud.showCorrectedText({"會議結論", id, false, false});
        hud.showCompleted(3000);
        QtXApp::pump(60);
        QPushButton* bad = nullptr;
        // Finds the rating button by its label, then clicks it the way a user would.
        for (auto* button : hud.panel()->findChildren<QPushButton*>())
            if (button->text() == "不好") bad = button;
        ASSERT_NE(bad, nullptr);
        ASSERT_TRUE(bad->isVisible()) << "the row shows once a store is there";
        bad->click();
        EXPECT_EQ(hud.feedbackPromptText(), "已標記：不好");
        // The chosen button gains a check mark in front of its label.
        EXPECT_EQ(bad->text(), "✓ 不好");
    }
    // A new HistoryService reads straight from disk, so the rating is not taken from the store's
    // memory.
    const auto saved = HistoryService(dir_ / "recordings").entry(id);
    ASSERT_TRUE(saved && saved->feedback);
    EXPECT_EQ(saved->feedback->rating, HistoryRating::bad);
    // updatedAt must be a timestamp in the same format as createdAt, judged by its length.
    EXPECT_EQ(saved->feedback->updatedAt.size(), std::string("2026-12-14T01:30:00Z").size());

    HudController again(store, settings_);
    again.showCorrectedText({"會議結論", id, false, false});
    // A second controller over the same store shows the earlier rating as soon as it shows that
    // entry.
    EXPECT_EQ(again.feedbackPromptText(), "已標記：不好");
    EXPECT_TRUE(again.applyFeedbackKey(HistoryRating::good));
    EXPECT_EQ(HistoryService(dir_ / "recordings").entry(id)->feedback->rating, HistoryRating::good);

    // A run whose folder is gone: the save fails and the label stays.
    again.showCorrectedText({"另一筆", "20261214-013100-000", false, false});
    EXPECT_TRUE(again.applyFeedbackKey(HistoryRating::bad));
    EXPECT_EQ(again.feedbackPromptText(), "這次結果如何？");
    // A failed save must not create the missing run folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "recordings" / "20261214-013100-000"));
    again.hide();
}

// A run whose earlier rating file does not read keeps that file as it is: the rating key is refused with a word on
// the HUD instead of replacing it (a FIFO would otherwise become a regular file).
TEST_F(HudControllerTest, AnUnreadableEarlierRatingIsKeptAndTheHUDSaysSo) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
    };
    // Wraps fixed bytes into a maker that writes them with writeFileAtomically.
    const auto text = [](std::string bytes) {
        return [bytes](const fs::path& file) { writeFileAtomically(file, bytes); };
    };
    const Case cases[] = {
        {"invalid JSON", text(R"({"rating": "good", "note": )")},
        {"wrong types", text(R"({"rating": 5, "note": [], "updatedAt": true})")},
        {"deep nesting", text(R"({"note": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}")},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [](const fs::path& file) {
             ASSERT_EQ(::mkfifo((file.parent_path() / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", file);
         }},
    };
    auto store = std::make_shared<HistoryFeedbackStore>(HistoryService(dir_ / "recordings"));
    HudController hud(store, settings_);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // n starts at 0, so the cases get suffixes 10, 11, 12 and so on, each its own run folder.
        const std::string id = "20261214-0131" + std::to_string(10 + n++) + "-000";
        dir_.write("recordings/" + id + "/history_entry.json",
                   R"({"id":")" + id +
                       R"(","createdAt":"2026-12-14T01:31:00Z","archivePath":"","outputText":"會議結論",)"
                       R"("correctedText":"","transcriptionText":""})");
        const auto file = dir_ / "recordings" / id / "history_feedback.json";
        c.make(file);
        // symlink_status does not follow links, so the link case records a symlink, not the FIFO
        // behind it.
        const auto type = fs::symlink_status(file).type();
        // Only regular files are read for comparison; opening a FIFO for reading would block with
        // no writer.
        const auto bytes = fs::is_regular_file(file) ? readFile(file) : std::string();

        hud.showCorrectedText({"會議結論", id, false, false});
        hud.showCompleted(3000);
        // The key is accepted, but the HUD reports that the earlier rating could not be read and
        // that nothing new was saved.
        EXPECT_TRUE(hud.applyFeedbackKey(HistoryRating::good));
        EXPECT_EQ(hud.feedbackPromptText(), "原有評分無法讀取，未儲存新評分");
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        if (!bytes.empty()) {
            EXPECT_EQ(readFile(file), bytes);
        }
        EXPECT_FALSE(fs::is_regular_file(dir_ / "recordings" / id / "pipe"));
        // Only the first case, invalid JSON, is captured on screen.
        if (n == 1) {
            QtXApp::pump(60);
            app_.screenshot(*hud.panel(), "hud_rating_kept");
        }
        hud.hide();
    }
}

// The microphone's levels reach the waveform of a recording HUD through the capture, on the GUI thread; once
// the HUD shows something else they are dropped.
TEST_F(HudControllerTest, CaptureLevelsMoveTheRecordingWaveform) {
    test::FakeAudioSystem audio;
    // Declared before the capture so it outlives it, as the application object does.
    QObject receiver; // outlives the capture, as the application object does
    MicrophoneCaptureService capture(audio, [] { return std::string(); }, nullptr);
    auto hud = std::make_shared<HudController>(store_, settings_);
    // Routes the capture's level updates to the controller on the GUI thread through the receiver.
    bindAudioLevels(capture, &receiver, hud);
    const auto sine = [](double amplitude) {
        // 480 interleaved stereo frames with both channels equal, scaled by the amplitude.
        std::vector<float> block(2 * 480);
        for (size_t i = 0; i < block.size(); i += 2)
            block[i] = block[i + 1] = float(amplitude * std::sin(double(i) * 0.05));
        return block;
    };
    // Counts positive waveform levels, pumping every 10 ms for up to 5 s until the wanted count is
    // reached.
    const auto waitForLevels = [&](size_t nonZero) {
        QElapsedTimer timer;
        timer.start();
        const auto count = [&] {
            const auto levels = hud->waveform()->levels();
            return size_t(std::count_if(levels.begin(), levels.end(), [](double level) { return level > 0; }));
        };
        while (count() < nonZero && timer.elapsed() < 5000) QtXApp::pump(10);
        return count();
    };

    hud->show("會議記錄");
    capture.startCapture();
    // Twelve blocks with amplitudes rising from 0.05 to 0.82 must give at least twelve positive
    // levels.
    for (int i = 0; i < 12; ++i) audio.push(sine(0.05 + 0.07 * i));
    ASSERT_GE(waitForLevels(12), 12u);
    const auto first = hud->waveform()->levels();
    app_.screenshot(*hud->panel(), "hud_recording_live_levels_1");
    // Twelve falling blocks from 0.9 down to 0.13 push the count to 24 and change the shape.
    for (int i = 0; i < 12; ++i) audio.push(sine(0.9 - 0.07 * i));
    ASSERT_GE(waitForLevels(24), 24u);
    EXPECT_NE(hud->waveform()->levels(), first);
    app_.screenshot(*hud->panel(), "hud_recording_live_levels_2");

    hud->showTranscribing();
    const auto frozen = hud->waveform()->levels();
    // After the switch to transcribing, a new block and 100 ms of pumping must leave the waveform
    // exactly as it was.
    audio.push(sine(0.8));
    QtXApp::pump(100);
    EXPECT_EQ(hud->waveform()->levels(), frozen);
    capture.cancelCapture();
    hud->hide();
}

} // namespace
} // namespace quillora
