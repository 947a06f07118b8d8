#include "preferences/window/setup_window_controller.h"

#include "app/qt_alert_presenter.h"
#include "os/linux/x11_key_codes.h"
#include "preferences/window/preferences_test_support.h"
#include "preferences/window/real_vocabulary_page.h"
#include "support/temp_dir.h"
#include "ui/dark_action_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;

// Key events as the X server delivers them to the window: each carries its X keycode (evdev numbering) as the
// native scan code, which is all the recording reads.
class HotkeyCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtXApp::instance();
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        paths_ = QuilloraPaths::forEnvironment(environment);
        SetupWindowServices services;
        services.macKeyCodeForScanCode = [](std::uint32_t scanCode) -> std::optional<std::int64_t> {
            if (scanCode > 255)
                return std::nullopt;
            if (const auto code = linux::macKeyCodeForX11Keycode(static_cast<std::uint8_t>(scanCode)))
                return *code;
            return std::nullopt;
        };
        services.onHotkeyCaptureChanged = [this](int field, bool capturing) {
            captureChanges_.push_back(std::to_string(field) + (capturing ? " on" : " off"));
        };
        AppConfig config;
        config.openAi.apiBase = "https://api.openai.com/v1"; // a form that drafts
        config.input.recordingHotkey = RecordingHotkey::f18();
        services.alerts = alerts_;
        services.vocabularyPage = test::realVocabularyPage(paths_, config, alerts_);
        window_ = std::make_unique<SetupWindowController>(
            paths_, config, [] {}, services);
        window_->showPage(2);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(untilTrue([&] { return window_->isActiveWindow(); }));
    }

    // X keycodes: right Alt 108, right Super 134, left Control 37, left Shift 50, Space 65, Escape 9.
    void press(std::uint32_t keycode) { send(QEvent::KeyPress, keycode); }
    void release(std::uint32_t keycode) { send(QEvent::KeyRelease, keycode); }
    void tap(std::uint32_t keycode) {
        press(keycode);
        release(keycode);
    }
    void send(QEvent::Type type, std::uint32_t keycode) {
        QWidget* target = window_->focusWidget() ? window_->focusWidget() : window_.get();
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, keycode, 0, 0);
        QApplication::sendEvent(target, &event);
    }
    bool settled(QLineEdit* field, const QString& text) {
        return untilTrue([&] { return !window_->isCapturingHotkey() && field->text() == text; }, 10000);
    }

    test::TempDir dir_;
    QuilloraPaths paths_;
    std::unique_ptr<SetupWindowController> window_;
    std::vector<std::string> captureChanges_;
    std::shared_ptr<test::ScriptedAlerts> alerts_ = std::make_shared<test::ScriptedAlerts>();
};

// The fields show the keys as this keyboard labels them; the settings keep their own names for them.
TEST_F(HotkeyCaptureTest, RealKeysAreShownByTheirNamesHereAndStoredAsTheSettingsNameThem) {
    window_->startHotkeyCapture(0);
    EXPECT_EQ(window_->recordingHotkeyField()->text(), "請按下要用來錄音的單一按鍵");
    tap(108); // right Alt is right Option
    EXPECT_TRUE(settled(window_->recordingHotkeyField(), "Right Alt"))
        << window_->recordingHotkeyField()->text().toStdString();

    window_->startHotkeyCapture(1);
    EXPECT_EQ(window_->captureButton(1)->text(), "錄製中");
    QtXApp::instance().screenshot(*window_, "preferences-hotkey-capture");
    press(37);
    press(50);
    tap(65);
    EXPECT_TRUE(settled(window_->longRecordingHotkeyField(), "Ctrl+Shift+Space"));
    EXPECT_EQ(window_->captureButton(1)->text(), "錄製");

    // Result paste: a modifier pressed and released alone records nothing; with Ctrl held it does.
    window_->startHotkeyCapture(2);
    tap(108);
    EXPECT_TRUE(window_->isCapturingHotkey());
    press(37);
    tap(108);
    EXPECT_TRUE(settled(window_->resultPasteHotkeyField(), "Ctrl+Right Alt"));
    release(37);
    window_->startHotkeyCapture(2);
    press(133); // left Super is left Command
    press(64);  // left Alt is left Option
    tap(55);
    EXPECT_TRUE(settled(window_->resultPasteHotkeyField(), "Super+Alt+V"));
    release(64);
    release(133);
    window_->startHotkeyCapture(0);
    tap(134); // Super is Command
    EXPECT_TRUE(settled(window_->recordingHotkeyField(), "Right Super"));
    window_->longRecordingHotkeyField()->setText("Fn+Right Alt");
    const AppConfig stored = window_->draftConfig();
    EXPECT_EQ(stored.input.recordingHotkey.rawValue(), "RightCommand");
    EXPECT_EQ(stored.input.longRecordingHotkey.rawValue, "Fn+RightOption");
    EXPECT_EQ(stored.input.resultPasteHotkey, "Cmd+Option+V");
    EXPECT_EQ(captureChanges_, (std::vector<std::string>{"0 on", "0 off", "1 on", "1 off", "2 on", "2 off", "2 on",
                                                         "2 off", "0 on", "0 off"}));
}

// Pause, Scroll Lock: keys a PC keyboard has and the settings have no name for. Each field refuses them with its own
// message and keeps its text; no key press of a recording is lost silently.
TEST_F(HotkeyCaptureTest, AKeyTheSettingsCannotNameIsRefusedWithTheFieldsMessage) {
    QLineEdit* fields[] = {window_->recordingHotkeyField(), window_->longRecordingHotkeyField(),
                           window_->resultPasteHotkeyField()};
    struct Case {
        int field;
        std::uint32_t keycode;
        const char* message;
    };
    const Case cases[] = {
        {0, 127,
         "錄音快捷鍵設定無效。\n\n請按「錄製」後按下想使用的單一按鍵，或輸入例如 Right Alt、Left Alt、F18、F19、"
         "Space、KeyCode:123。"},
        {1, 78,
         "長錄音快捷鍵設定無效。\n\n請使用單鍵或組合鍵，例如 Q、Space、Right Alt、Fn+Right Alt、"
         "Ctrl+Shift+Space 或 F18。"},
        {2, 127, "貼上最後結果快捷鍵設定無效。\n\n請留空，或輸入例如 Ctrl+Alt+V、Ctrl+Shift+F12、F19。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        alerts_->asked.clear();
        const QString before = fields[c.field]->text();
        window_->startHotkeyCapture(c.field);
        if (c.field > 0)
            press(37); // a modifier held changes nothing
        press(c.keycode);
        ASSERT_EQ(alerts_->asked.size(), 1u);
        EXPECT_EQ(alerts_->asked[0].messageText, "Quillora 偏好設定");
        EXPECT_EQ(alerts_->asked[0].informativeText, c.message);
        EXPECT_FALSE(window_->isCapturingHotkey());
        EXPECT_EQ(fields[c.field]->text(), before);
        EXPECT_EQ(window_->captureButton(c.field)->text(), "錄製");
        release(c.keycode);
        if (c.field > 0)
            release(37);
    }
}

// The refusal as the user sees it: the message box over the window, the field as it was.
TEST_F(HotkeyCaptureTest, ARefusedKeyAsTheUserSeesIt) {
    auto real = std::make_shared<QtAlertPresenter>();
    SetupWindowServices services;
    services.alerts = real;
    services.macKeyCodeForScanCode = [](std::uint32_t scanCode) -> std::optional<std::int64_t> {
        if (const auto code = linux::macKeyCodeForX11Keycode(static_cast<std::uint8_t>(scanCode)))
            return *code;
        return std::nullopt;
    };
    AppConfig config;
    services.vocabularyPage = test::realVocabularyPage(paths_, config, real);
    window_ = std::make_unique<SetupWindowController>(
        paths_, config, [] {}, services);
    window_->showPage(2);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(untilTrue([&] { return window_->isActiveWindow(); }));
    window_->startHotkeyCapture(0);
    press(78); // Scroll Lock
    QMessageBox* box = nullptr;
    ASSERT_TRUE(untilTrue([&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if ((box = qobject_cast<QMessageBox*>(widget)) && box->isVisible())
                return true;
        return false;
    }));
    EXPECT_EQ(box->informativeText().left(10), "錄音快捷鍵設定無效。");
    EXPECT_EQ(window_->recordingHotkeyField()->text(), "Right Alt");
    QtXApp::instance().screenshot(*window_, "preferences-hotkey-refused-field");
    QtXApp::instance().screenshot(*box, "preferences-hotkey-refused-alert");
    // The presenter drops the box once it closes.
    const QPointer<QMessageBox> answered = box;
    box->buttons().front()->click();
    EXPECT_TRUE(untilTrue([&] { return !answered || !answered->isVisible(); }));
}

// The Menu key belongs to the recording, and a capture field opens no menu of its own.
TEST_F(HotkeyCaptureTest, ACaptureFieldOpensNoContextMenu) {
    window_->startHotkeyCapture(1);
    press(135); // Menu
    release(135);
    EXPECT_TRUE(settled(window_->longRecordingHotkeyField(), "Right Super"));
    for (QLineEdit* field :
         {window_->recordingHotkeyField(), window_->longRecordingHotkeyField(), window_->resultPasteHotkeyField()}) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, field->rect().center(),
                               field->mapToGlobal(field->rect().center()));
        QApplication::sendEvent(field, &menu);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << field->objectName().toStdString();
        if (auto* popup = QApplication::activePopupWidget())
            popup->close();
    }
}

TEST_F(HotkeyCaptureTest, EscapeAnotherCaptureOrLosingFocusRestoresTheField) {
    window_->startHotkeyCapture(0);
    tap(9);
    EXPECT_TRUE(settled(window_->recordingHotkeyField(), "F18"));

    window_->startHotkeyCapture(0);
    window_->startHotkeyCapture(1); // starting one restores the other
    EXPECT_EQ(window_->recordingHotkeyField()->text(), "F18");
    EXPECT_TRUE(window_->isCapturingHotkey());

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(untilTrue([&] { return other.isActiveWindow(); }));
    EXPECT_FALSE(window_->isCapturingHotkey());
    EXPECT_EQ(window_->longRecordingHotkeyField()->text(), "Fn+Right Alt");
    EXPECT_EQ(window_->captureButton(1)->text(), "錄製");
}

} // namespace
} // namespace quillora
