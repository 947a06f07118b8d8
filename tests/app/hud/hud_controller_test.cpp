#include "app/hud_controller.h"
#include "app/hud_waveform_view.h"
#include "support/qt_x_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cmath>
#include <map>
#include <stdexcept>

namespace quillora {
namespace {

using test::QtXApp;

class MemoryFeedbackStore final : public HudFeedbackStore {
public:
    std::optional<HistoryFeedback> feedback(const std::string& entryID) override {
        auto it = saved.find(entryID);
        return it == saved.end() ? std::nullopt : std::optional(it->second);
    }
    void saveFeedback(const std::string& entryID, const HistoryFeedback& feedback) override {
        if (failSaves) throw std::runtime_error("disk full");
        saved[entryID] = feedback;
    }
    std::map<std::string, HistoryFeedback> saved;
    bool failSaves = false;
};

class HudControllerTest : public ::testing::Test {
protected:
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

TEST_F(HudControllerTest, EveryModeOnScreen) {
    hud_.show("会议记录\n草稿"); // Simplified, two lines: shown in Traditional on one line
    for (int i = 0; i < 36; ++i) hud_.pushLevel(0.5 + 0.45 * std::sin(i * 0.7));
    QtXApp::pump();
    ASSERT_TRUE(hud_.panel()->isVisible());
    EXPECT_EQ(hud_.panel()->size(), QSize(430, 64));
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::recording);
    EXPECT_TRUE(hud_.metricsText().startsWith("錄音中 00:0"));
    const auto before = hud_.waveform()->levels();
    app_.screenshot(*hud_.panel(), "hud_recording_1");
    for (int i = 0; i < 8; ++i) hud_.pushLevel(0.9 - 0.1 * i);
    EXPECT_NE(hud_.waveform()->levels(), before);
    app_.screenshot(*hud_.panel(), "hud_recording_2");

    hud_.updateRealtimeTranscription("這段不會顯示");
    hud_.showTranscribing();
    EXPECT_EQ(hud_.panel()->size(), QSize(560, 190));
    EXPECT_TRUE(hud_.metricsText().endsWith("轉錄中"));
    EXPECT_FALSE(hud_.metricsText().contains("字"));
    app_.screenshot(*hud_.panel(), "hud_transcribing");

    hud_.showCorrectedText({"今天下午三點開會，\n請大家準時出席並帶上筆記型電腦。", "entry-1", false, false});
    hud_.showCompleted(3000);
    EXPECT_EQ(hud_.hudMode(), HudMode::completed);
    EXPECT_TRUE(hud_.applyFeedbackKey(HistoryRating::good));
    ASSERT_TRUE(store_->saved.count("entry-1"));
    EXPECT_EQ(store_->saved["entry-1"].rating, HistoryRating::good);
    EXPECT_EQ(hud_.feedbackPromptText(), "已標記：好");
    app_.screenshot(*hud_.panel(), "hud_completed_rating");

    hud_.hide();
    hud_.show("預設");
    hud_.updateRealtimeTranscription("你好 世界");
    hud_.showNotice("沒有偵測到語音，已略過這次錄音。", 3000);
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::notice);
    EXPECT_TRUE(hud_.metricsText().endsWith("5字 · 略過")) << hud_.metricsText().toStdString();
    app_.screenshot(*hud_.panel(), "hud_error");
    hud_.hide();
    EXPECT_FALSE(hud_.panel()->isVisible());
}

TEST_F(HudControllerTest, RatingNeedsAnEntryAndAFailedSaveChangesNothing) {
    hud_.show("預設");
    hud_.showTranscription("转写中的文字");
    EXPECT_FALSE(hud_.applyFeedbackKey(HistoryRating::bad)); // no history entry yet
    EXPECT_EQ(hud_.previewText(), "轉寫中的文字");

    store_->saved["entry-2"] = HistoryFeedback{std::nullopt, std::string("  錯字 \n"), "原本的備註", ""};
    hud_.showCorrectedText({"結果", "entry-2", false, false});
    EXPECT_TRUE(hud_.applyFeedbackKey(HistoryRating::bad));
    EXPECT_EQ(store_->saved["entry-2"].category, "錯字");
    EXPECT_EQ(store_->saved["entry-2"].note, "原本的備註");
    EXPECT_EQ(hud_.feedbackPromptText(), "已標記：不好");
    EXPECT_EQ(hud_.hudMode(), HudMode::correcting); // the delivering HUD stays

    store_->failSaves = true;
    EXPECT_TRUE(hud_.applyFeedbackKey(HistoryRating::good));
    EXPECT_EQ(hud_.feedbackPromptText(), "已標記：不好");

    hud_.setRatingDisabled(true);
    EXPECT_FALSE(hud_.applyFeedbackKey(HistoryRating::good));
}

TEST_F(HudControllerTest, BlankResultOrZeroDurationHides) {
    hud_.show("預設");
    hud_.showCorrectedText({" \n ", "entry-3", false, false});
    hud_.showCompleted(3000);
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::none);
    hud_.show("預設");
    hud_.showNotice("錯誤", 0);
    EXPECT_EQ(hud_.mode(), RecordingHud::Mode::none);
    EXPECT_FALSE(hud_.panel()->isVisible());
}

TEST_F(HudControllerTest, PositionIsSavedAndKeptOnTheRecordingScreen) {
    hud_.show("預設");
    QtXApp::pump(50);
    const QRect frame = hud_.panel()->geometry();
    EXPECT_EQ(settings_.value("QuilloraHUDTopCenterX").toInt(), frame.x() + frame.width() / 2);
    EXPECT_EQ(settings_.value("QuilloraHUDTopCenterY").toInt(), frame.y());
    hud_.hide();
    settings_.setValue("QuilloraHUDTopCenterX", 300);
    settings_.setValue("QuilloraHUDTopCenterY", 400);
    hud_.show("預設");
    EXPECT_EQ(hud_.panel()->geometry(), QRect(85, 400, 430, 64));
    hud_.hide();
    settings_.setValue("QuilloraHUDTopCenterX", 99999); // on no screen: back to the top centre
    hud_.show("預設");
    EXPECT_NE(settings_.value("QuilloraHUDTopCenterX").toInt(), 99999);
    hud_.hide();
}

TEST_F(HudControllerTest, PointerRestingOnACompletedHUDKeepsIt) {
    QPoint pointer(-500, -500);
    hud_.setPointerLocator([&] { return pointer; });
    hud_.showCorrectedText({"會議記錄已送出", "entry-hover", false, false});
    hud_.showCompleted(3000);
    QtXApp::pump(60);
    ASSERT_TRUE(hud_.panel()->isVisible());
    EXPECT_TRUE(hud_.isHoverMonitoring());
    EXPECT_TRUE(hud_.isHideTimerRunning());
    EXPECT_NEAR(hud_.panel()->windowOpacity(), 0.86, 0.005);

    pointer = hud_.panel()->frameGeometry().center();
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
    hud_.showNotice("沒有偵測到語音", 3000);
    QtXApp::pump(120);
    EXPECT_FALSE(hud_.isHoverMonitoring());
    EXPECT_TRUE(hud_.isHideTimerRunning());
}

TEST_F(HudControllerTest, ClicksAndKeysDismissOrKeepTheHUD) {
    using Input = HudController::UserInput;
    enum class Setup { recordingDegraded, recording, completed, correcting };
    enum class Where { inside, outside, none };
    struct Case {
        const char* name;
        Setup setup;
        Input input;
        Where where;
        bool consumed, visibleAfter, quietStop;
    };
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
    hud_.setPointerLocator([] { return QPoint(-500, -500); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        if (c.where == Where::inside) location = hud_.panel()->frameGeometry().center();
        if (c.where == Where::outside) location = hud_.panel()->frameGeometry().bottomRight() + QPoint(40, 40);
        EXPECT_EQ(hud_.hideCompletedForUserInput(c.input, location), c.consumed);
        EXPECT_EQ(hud_.panel()->isVisible(), c.visibleAfter);
        EXPECT_EQ(quietStops, c.quietStop ? 1 : 0);
        if (c.setup == Setup::completed && c.visibleAfter) {
            EXPECT_FALSE(hud_.isHideTimerRunning()) << "a click into the HUD holds the countdown";
            EXPECT_DOUBLE_EQ(hud_.panel()->windowOpacity(), 1.0);
        }
    }
}

} // namespace
} // namespace quillora
