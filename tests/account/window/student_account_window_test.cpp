#include "account/window/student_account_entry_button.h"
#include "account/window/student_account_window.h"

#include "account/account_fixture.h"
#include "support/qt_x_app.h"
#include "support/build_paths.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

namespace quillora {
namespace {

// A press and release in the middle of the button, as a mouse gives them.
void clickWithMouse(QAbstractButton* button) {
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

// The account window on an X display of its own, driven through its controls.
class AccountWindowTest : public test::AccountFixture {
protected:
    AccountWindowTest() : frames_(QString::fromStdString((temp_ / "frames.ini").string()), QSettings::IniFormat) {
        test::QtXApp::instance();
    }

    // Sheets are recorded and answered by the test, or (`realSheets`) shown as the application shows them.
    std::unique_ptr<StudentAccountWindowController> open(StudentAccountCoordinator& account, bool realSheets = false) {
        StudentAccountWindowController::Options options;
        options.openPreferences = [this] { ++preferencesOpened_; };
        options.iconFolder = std::filesystem::path(QUILLORA_TEST_RESOURCES) / "icons";
        options.frames = &frames_;
        if (!realSheets)
            options.presentSheet = [this](QWidget*, const StudentAccountSheet& sheet, std::function<void(int)> answer) {
                sheets_.push_back(sheet);
                answers_.push_back(std::move(answer));
            };
        auto controller = std::make_unique<StudentAccountWindowController>(account, std::move(options));
        controller->window()->show();
        test::QtXApp::pump();
        return controller;
    }
    template <typename Widget = QPushButton>
    Widget* find(StudentAccountWindowController& controller, const char* name) {
        auto* widget = controller.window()->findChild<Widget*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    void click(StudentAccountWindowController& controller, const char* name) { clickWithMouse(find(controller, name)); }
    void screenshot(StudentAccountWindowController& controller, const std::string& name) {
        const auto file = test::QtXApp::instance().screenshot(*controller.window(), name);
        EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
    }
    void settleWindow(StudentAccountCoordinator& account) {
        ASSERT_TRUE(settle(account));
        test::QtXApp::pump(50);
    }

    QSettings frames_;
    std::vector<StudentAccountSheet> sheets_;
    std::vector<std::function<void(int)>> answers_;
    int preferencesOpened_ = 0;
};

TEST_F(AccountWindowTest, SignedOutWaitingAndSignedInAsAUserSeesThem) {
    auto account = make();
    auto window = open(*account);
    EXPECT_EQ(window->window()->windowTitle(), "學員帳號與同步");
    EXPECT_EQ(window->window()->size(), QSize(780, 550));
    EXPECT_EQ(find<QLabel>(*window, "identityLabel")->text(), "登入一次，開始使用");
    EXPECT_FALSE(find(*window, "logoutButton")->isVisible());
    screenshot(*window, "account-signed-out");

    click(*window, "loginButton");
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(account->presentationWindow(), window->window());
    EXPECT_EQ(find(*window, "loginButton")->text(), "取消登入");
    EXPECT_EQ(find<QLabel>(*window, "statusLabel")->text(), "請在瀏覽器完成學員登入。");
    screenshot(*window, "account-waiting-for-browser");
    click(*window, "loginButton");
    EXPECT_FALSE(account->isLoginPending());
    EXPECT_EQ(opened_.size(), 1u) << "cancelling opens no browser";

    signedIn();
    writeState(R"({"syncEnabled":true,"lastSync":787000000})");
    peer_.replyOnce(200, bootstrapJSON()).thenReply(200, R"({"revision":"1","documents":{}})");
    auto signedInAccount = make();
    auto signedInWindow = open(*signedInAccount);
    EXPECT_EQ(find<QLabel>(*signedInWindow, "identityLabel")->text(), "Ann");
    EXPECT_EQ(find<QLabel>(*signedInWindow, "accountBadge")->text(), "已登入");
    EXPECT_TRUE(find(*signedInWindow, "logoutButton")->isVisible());
    EXPECT_FALSE(find(*signedInWindow, "loginButton")->isVisible());
    // 2025-12-09 19:06:40 UTC, in the window's language whatever this computer's zone: no English month.
    const QString lastSync = find<QLabel>(*signedInWindow, "lastSyncLabel")->text();
    EXPECT_TRUE(QRegularExpression("^上次同步：2025年12月(9|10)日 \\S*\\d{1,2}:\\d{2}$").match(lastSync).hasMatch())
        << lastSync.toStdString();
    screenshot(*signedInWindow, "account-signed-in");

    click(*signedInWindow, "preferencesButton");
    EXPECT_EQ(preferencesOpened_, 1);
}

TEST_F(AccountWindowTest, TheFirstSyncChoiceIsAskedAndConfirmedInASheet) {
    signedIn();
    writeState(R"({"syncEnabled":true})");
    peer_.replyOnce(200, bootstrapJSON())
        .thenReply(200, R"({"revision":"4","documents":{"USER.md":"Cloud prompt.\n","USER-cloud.md":"Cloud.\n"}})");
    auto account = make();
    auto window = open(*account);
    click(*window, "syncButton");
    settleWindow(*account);
    ASSERT_TRUE(account->initialSyncComparison());
    EXPECT_FALSE(find<QWidget>(*window, "syncActions")->isVisible());
    EXPECT_TRUE(find<QWidget>(*window, "choiceActions")->isVisible());
    EXPECT_EQ(find<QLabel>(*window, "lastSyncLabel")->text(), "請選擇第一次同步的方式");
    ASSERT_EQ(sheets_.size(), 1u);
    EXPECT_EQ(sheets_[0].title, "同步已延後");
    sheets_.clear();
    answers_.clear();
    screenshot(*window, "account-first-sync-choice");

    click(*window, "cloudChoiceButton");
    ASSERT_EQ(sheets_.size(), 1u);
    EXPECT_EQ(sheets_[0].title, "以雲端為準？");
    EXPECT_EQ(sheets_[0].text.rfind("兩邊差異：" + account->initialSyncComparison()->summary() + "。\n\n", 0), 0u);
    EXPECT_EQ(sheets_[0].buttons, (std::vector<std::string>{"以雲端為準", "取消"}));
    answers_[0](1);
    EXPECT_FALSE(account->initialSyncChoice()) << "cancelled";
    peer_.replyOnce(200, bootstrapJSON())
        .thenReply(200, R"({"revision":"4","documents":{"USER.md":"Cloud prompt.\n","USER-cloud.md":"Cloud.\n"}})");
    answers_[0](0);
    EXPECT_TRUE(account->isOperationRunning());
    settleWindow(*account);
    EXPECT_FALSE(account->initialSyncComparison());
    EXPECT_TRUE(find<QWidget>(*window, "syncActions")->isVisible());
}

TEST_F(AccountWindowTest, RecordedConflictsAreShownAndTheirCopiesDeletedAfterConfirmation) {
    signedIn();
    writeState(R"({"syncEnabled":true,"conflicts":["USER.md：兩邊都改過，雲端版本另存為同步副本。"]})");
    for (const char* copy : {"a (雲端版本).md", "b (雲端版本).md", "c (雲端版本).json"})
        writeConfig(std::string("sync-conflicts/") + copy, "{}");
    auto account = make();
    auto window = open(*account);
    EXPECT_EQ(find(*window, "conflictsButton")->text(), "查看副本（3）");
    EXPECT_TRUE(find(*window, "acknowledgeButton")->isVisible());
    screenshot(*window, "account-conflicts-recorded");

    click(*window, "conflictsButton");
    EXPECT_EQ(revealed_.size(), 1u);
    click(*window, "acknowledgeButton");
    ASSERT_EQ(sheets_.size(), 1u);
    EXPECT_EQ(sheets_[0].title, "刪除 3 個同步副本？");
    EXPECT_EQ(sheets_[0].buttons, (std::vector<std::string>{"刪除副本", "取消"}));
    answers_[0](1);
    EXPECT_EQ(account->conflictCopies().size(), 3u);
    answers_[0](0);
    EXPECT_TRUE(account->conflictCopies().empty());
    EXPECT_FALSE(find(*window, "acknowledgeButton")->isVisible());
    EXPECT_EQ(find(*window, "conflictsButton")->text(), "查看同步副本");

    // Recorded conflicts without copies are cleared at once.
    writeState(R"({"syncEnabled":true,"conflicts":["x"]})");
    auto again = make();
    auto secondWindow = open(*again);
    click(*secondWindow, "acknowledgeButton");
    EXPECT_EQ(sheets_.size(), 1u) << "no question";
    EXPECT_TRUE(again->state().conflicts.empty());
}

// A garbage answer of the service, as the user meets it: the status line and the failure alert in Chinese.
TEST_F(AccountWindowTest, AGarbageAnswerIsToldInChineseInTheStatusAndTheAlert) {
    signedIn();
    writeState(R"({"syncEnabled":true,"lastSync":787000000})");
    peer_.replyOnce(200, bootstrapJSON()).thenReply(200, R"({"revision":"1","documents":{"x":"bad \udc80"}})");
    auto account = make();
    auto window = open(*account, true);
    click(*window, "syncButton");
    settleWindow(*account);
    EXPECT_EQ(find<QLabel>(*window, "statusLabel")->text(), "學員服務回應無效。");
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::eventually([&] {
        box = window->window()->findChild<QMessageBox*>();
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle(), "無法同步");
    EXPECT_EQ(box->text(), "學員服務回應無效。");
    screenshot(*window, "account-garbage-answer-status");
    test::QtXApp::instance().screenshot(*box, "account-garbage-answer-alert");
    box->buttons().front()->click();
}

TEST_F(AccountWindowTest, MovingTheWindowKeepsItsFrame) {
    auto account = make();
    auto window = open(*account);
    window->window()->move(40, 60);
    const auto storedX = [&] {
        return frames_.value(StudentAccountWindowController::kFrameKey).toMap().value("x", -1).toInt();
    };
    ASSERT_TRUE(test::eventually([&] {
        test::QtXApp::pump(20);
        return storedX() == window->window()->frameGeometry().x() && storedX() != -1;
    }));
    const auto stored = frames_.value(StudentAccountWindowController::kFrameKey).toMap();
    EXPECT_EQ(stored.value("width").toInt(), window->window()->frameGeometry().width());
    EXPECT_EQ(stored.value("height").toInt(), window->window()->frameGeometry().height());
}

TEST(StudentAccountEntryButton, RunsItsOwnCallbackThenTheApplicationsOpener) {
    test::QtXApp::instance();
    std::vector<std::string> calls;
    StudentAccountEntryButton::installOpener([&] { calls.push_back("open"); });
    StudentAccountEntryButton withCallback("學員帳號", [&] { calls.push_back("own"); });
    withCallback.show();
    clickWithMouse(&withCallback);
    StudentAccountEntryButton plain("學員帳號");
    plain.click();
    StudentAccountEntryButton::installOpener({});
    EXPECT_EQ(calls, (std::vector<std::string>{"own", "open", "open"}));
}

} // namespace
} // namespace quillora
