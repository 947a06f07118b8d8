/*
 * Tests how foreground alerts and windows move the application's activation policy between
 * Accessory (background) and Regular (in front), and back again. Every test uses the shared Qt
 * application, hides all top-level windows and sets a known policy first, because windows and
 * policy carry over from earlier tests. An AlertProbe is armed before runForegroundAlert, so its
 * timer fires while the alert is showing. The probe records the policy, the parent and the
 * stay-on-top flag, then closes the box with Ok. ForegroundWindowPresentation,
 * presentWindowInForeground, finish and restoreAccessoryActivationIfNoForegroundWindows decide
 * when the background mode returns.
 */
#include "support/qt_x_app.h"
#include "ui/window_frames.h"
#include "ui/window_presentation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace quillora {
namespace {

using test::QtXApp;

// Answers the alert once it runs, noting what was true while it was in front.
struct AlertProbe {
    // The defaults differ from what the first two tests expect while the alert shows (Regular, on
    // top, the preferences window as parent), so a timer that never fires makes them fail.
    ActivationPolicy policyDuring = ActivationPolicy::Accessory;
    QWidget* parentDuring = nullptr;
    bool onTopDuring = false;

    void arm(QMessageBox& box) {
        // The 50 ms single shot takes the box as its context, so it is dropped if the box is
        // destroyed first; done(Ok) closes the running alert, which is why runForegroundAlert
        // returns Ok.
        QTimer::singleShot(50, &box, [this, &box] {
            policyDuring = activationPolicy();
            parentDuring = box.parentWidget();
            onTopDuring = box.windowFlags() & Qt::WindowStaysOnTopHint;
            box.done(QMessageBox::Ok);
        });
    }
};

// Windows are only hidden, not deleted, and the event loop is pumped so the hides take effect
// before the next policy change.
void closeAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    QtXApp::pump(30);
}

// With no window shown, the alert must raise the policy to Regular, stay on top without a parent,
// and leave Accessory in place afterwards.
TEST(ForegroundAlert, WithoutWindowsTheAppReturnsToTheBackground) {
    QtXApp::instance();
    closeAllWindows();
    setActivationPolicy(ActivationPolicy::Accessory);
    QMessageBox box(QMessageBox::Information, "Quillora", "沒有偵測到麥克風");
    AlertProbe probe;
    probe.arm(box);
    EXPECT_EQ(runForegroundAlert(box), QMessageBox::Ok);
    EXPECT_EQ(probe.policyDuring, ActivationPolicy::Regular);
    EXPECT_TRUE(probe.onTopDuring);
    EXPECT_EQ(probe.parentDuring, nullptr);
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Accessory);
}

// Over an active window, the alert is parented to it only while showing and unparented afterwards;
// focus goes back to it, and Regular lasts until the presentation finishes after the window hides.
TEST(ForegroundAlert, OverTheActiveWindowWhichIsKeyAgainAfterwards) {
    QtXApp::instance();
    closeAllWindows();
    setActivationPolicy(ActivationPolicy::Accessory);
    QWidget preferences;
    preferences.setWindowTitle("偏好設定");
    preferences.resize(300, 200);
    ForegroundWindowPresentation presentation(&preferences);
    QtXApp::pump(100);
    ASSERT_EQ(QApplication::activeWindow(), &preferences);

    QMessageBox box(QMessageBox::Warning, "Quillora", "無法儲存設定");
    AlertProbe probe;
    probe.arm(box);
    runForegroundAlert(box);
    QtXApp::pump(100);
    EXPECT_EQ(probe.parentDuring, &preferences);
    EXPECT_EQ(box.parentWidget(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), &preferences);
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Regular);

    preferences.hide();
    presentation.finish();
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Accessory);
}

// Starting in Regular with no key window, the policy after the alert depends only on whether a
// titled window is still shown: with one Regular stays, with none it drops to Accessory.
TEST(ForegroundAlert, AlreadyInFrontWithoutKeyWindowFollowsTheWindowsLeft) {
    QtXApp::instance();
    for (const bool titledWindowLeft : {false, true}) {
        SCOPED_TRACE(titledWindowLeft);
        closeAllWindows();
        QWidget other;
        other.setWindowTitle("歷史記錄");
        if (titledWindowLeft) presentWindowInForeground(&other, false);
        QtXApp::pump(50);
        setActivationPolicy(ActivationPolicy::Regular);
        QMessageBox box(QMessageBox::Information, "Quillora", "完成");
        AlertProbe probe;
        probe.arm(box);
        runForegroundAlert(box);
        EXPECT_EQ(activationPolicy(),
                  titledWindowLeft ? ActivationPolicy::Regular : ActivationPolicy::Accessory);
    }
}

TEST(ForegroundPresentation, BackgroundRulesAndSingleFinish) {
    QtXApp::instance();
    closeAllWindows();
    setActivationPolicy(ActivationPolicy::Accessory);

    QWidget quiet;
    quiet.setWindowTitle("提示");
    presentWindowInForeground(&quiet, false);
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Accessory) << "showing without focus keeps the background mode";
    quiet.hide();

    // Windows without a real title, or unable to take focus, never keep the application in front.
    QWidget blank;
    // Only whitespace, so this title counts as blank.
    blank.setWindowTitle("  \n ");
    QWidget unfocusable;
    unfocusable.setWindowTitle("HUD");
    unfocusable.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    blank.show();
    unfocusable.show();
    setActivationPolicy(ActivationPolicy::Regular);
    // Both windows are visible, yet neither counts, so this call drops Regular back to Accessory.
    restoreAccessoryActivationIfNoForegroundWindows();
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Accessory);
    blank.hide();
    unfocusable.hide();

    QWidget previous;
    previous.setWindowTitle("偏好設定");
    previous.resize(200, 100);
    presentWindowInForeground(&previous, true);
    QtXApp::pump(100);
    ASSERT_EQ(QApplication::activeWindow(), &previous);
    QWidget history;
    history.setWindowTitle("歷史記錄");
    history.resize(200, 100);
    // Presented over the active previous window, history becomes active and stays on top, and
    // finish hands activation back to previous.
    ForegroundWindowPresentation presentation(&history);
    QtXApp::pump(100);
    EXPECT_EQ(QApplication::activeWindow(), &history);
    EXPECT_TRUE(history.windowFlags() & Qt::WindowStaysOnTopHint);
    history.hide();
    presentation.finish();
    QtXApp::pump(100);
    EXPECT_EQ(QApplication::activeWindow(), &previous);
    EXPECT_TRUE(presentation.isFinished());

    // A second finish does nothing: with every window gone it would otherwise return to the background.
    previous.hide();
    presentation.finish();
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Regular);
    // Unlike the repeated finish, this call acts on the now empty set of windows and returns to
    // Accessory.
    restoreAccessoryActivationIfNoForegroundWindows();
    EXPECT_EQ(activationPolicy(), ActivationPolicy::Accessory);
}

} // namespace
} // namespace quillora
