/*
 * Drives the update prompt and the no-update window on a real X display, sending keys through
 * xdotool, and checks which action each way of leaving reports and when the local settings are
 * written. Settings holds the local settings in memory: its access() hands each window a reader
 * and a writer closure that throw when unreadable or unwritable is set and count successful
 * writes. The UpdateWindows fixture builds each window with that access, collects alerts into a
 * vector, records the prompt's action or the no-update window's close, and waits until the window
 * is active before a test acts. Windows delete themselves on close, so tests hold them in QPointer
 * and wait for it to turn null.
 */
#include "update/window/update_windows.h"

#include "support/eventually.h"
#include "support/qt_x_app.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

namespace quillora {
namespace {

using test::QtXApp;

// Real keys through the X server into the focused window, as a user types them.
void pressKey(const std::string& key) {
    // Starts xdotool as a client of the test session; --clearmodifiers sends the key with no
    // modifiers held, and the wait lets the key reach the window before the test goes on.
    auto xdotool = QtXApp::instance().session().startClient({"xdotool", "key", "--clearmodifiers", key});
    xdotool->wait(5000);
}

// Pumps the event loop in 20 ms slices between checks, for up to 10 seconds, and returns whether
// the predicate ever held.
template <typename Predicate> bool settles(Predicate predicate) {
    return test::eventually(
        [&] {
            QtXApp::pump(20);
            return predicate();
        },
        std::chrono::seconds(10));
}

// The local settings file as the windows see it: its value, and whether reading or writing fails.
struct Settings {
    AppConfig local;
    bool unreadable = false;
    bool unwritable = false;
    int writes = 0;
    // Both closures capture this, so a Settings must outlive every window built from its access;
    // the fixture member does.
    LocalSettingsAccess access() {
        return {[this] {
                    if (unreadable)
                        throw std::runtime_error("appsettings.Local.json: Permission denied");
                    return local;
                },
                [this](const AppConfig& written) {
                    // A refused write leaves local and writes unchanged, so tests can tell a
                    // failed save from a skipped one.
                    if (unwritable)
                        throw std::runtime_error("appsettings.Local.json: Read-only file system");
                    local = written;
                    ++writes;
                }};
    }
};

AvailableUpdate offered() {
    AvailableUpdate update;
    update.version = "1.3.0";
    update.mandatory = true;
    // The spaces around publishedAt do not reach the notes view, which PromptSavesOnlyAChangedBox
    // checks.
    update.publishedAt = " 2026-12-01 ";
    update.releaseNotesURL = "https://downloads.norvalelearn.com/notes/1.3.0.md";
    return update;
}

// The release notes display the prompt receives; its text closes the prompt's notes view, after
// the version lines and the notes heading.
const UpdateReleaseNotesDisplay kNotes{"• 更快的聽寫\n• 修正剪貼簿還原",
                                       "https://downloads.norvalelearn.com/notes/1.3.0.md", true, std::nullopt};

class UpdateWindows : public ::testing::Test {
protected:
    static QIcon icon() { return QIcon(QString(QUILLORA_TEST_RESOURCES) + "/icons/quillora.svg"); }
    // Building the fixture makes sure the shared application exists before any window.
    UpdateWindows() { QtXApp::instance(); }

    // checkOnStartup is the starting state of the auto-check box; answer receives the action the
    // window reports when it closes.
    UpdatePromptWindow* prompt(bool checkOnStartup = true) {
        auto* window = new UpdatePromptWindow(
            "1.2.0", offered(), kNotes, checkOnStartup, settings.access(),
            [this](const std::string& title, const std::string& text) { alerts.emplace_back(title, text); }, icon(),
            [this](UpdatePromptAction action) { answer = action; });
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->present();
        // xdotool keys go to the focused window, so the helper waits for activation before a test
        // presses anything.
        EXPECT_TRUE(settles([&] { return window->isActiveWindow(); }));
        return window;
    }
    NoUpdateWindow* noUpdate(UpdatePreferences opened) {
        // Opens with the given preferences as its starting boxes; closed is set when the window
        // reports closing.
        auto* window = new NoUpdateWindow(
            "1.2.0", {"目前版本的變更記錄目前無法載入。", std::nullopt, false, "x"}, opened, settings.access(),
            [this](const std::string& title, const std::string& text) { alerts.emplace_back(title, text); }, icon(),
            [this] { closed = true; });
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->present();
        EXPECT_TRUE(settles([&] { return window->isActiveWindow(); }));
        return window;
    }
    // Looks a child up by object name and records a non-fatal failure naming it when it is
    // missing.
    template <typename T> static T* child(QWidget* window, const char* name) {
        auto* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    Settings settings;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::optional<UpdatePromptAction> answer;
    bool closed = false;
};

// Each case opens a fresh prompt and leaves it one way: Return installs now, Escape and the close
// box remind later, the skip button skips the version. No case changes the box, so none writes the
// settings.
TEST_F(UpdateWindows, PromptKeysAndCloseBox) {
    struct Case {
        std::string how;
        UpdatePromptAction want;
    };
    for (const auto& c :
         {Case{"Return", UpdatePromptAction::installNow}, Case{"Escape", UpdatePromptAction::remindLater},
          Case{"close box", UpdatePromptAction::remindLater}, Case{"skip button", UpdatePromptAction::skipVersion}}) {
        SCOPED_TRACE(c.how);
        // Clears the previous case's answer so the wait below sees only this window's.
        answer.reset();
        QPointer<UpdatePromptWindow> window = prompt();
        if (c.how == "close box") {
            window->close();
        } else if (c.how == "skip button") {
            child<QPushButton>(window, "updateSkipVersion")->click();
        } else {
            pressKey(c.how);
        }
        ASSERT_TRUE(settles([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.want);
        EXPECT_TRUE(settles([&] { return window.isNull(); }));
        EXPECT_EQ(settings.writes, 0);
    }
}

TEST_F(UpdateWindows, PromptSavesOnlyAChangedBox) {
    QPointer<UpdatePromptWindow> window = prompt(true);
    // The view lists the latest and current versions, the trimmed publish time and the mandatory
    // flag, then the notes heading and kNotes.text.
    EXPECT_EQ(window->notesView()->toPlainText().toStdString(),
              "• 最新版本：1.3.0\n• 目前版本：1.2.0\n• 發佈時間：2026-12-01\n• 此版本被標記為必要更新。\n\n版本說明\n" +
                  kNotes.text);
    QtXApp::instance().screenshot(*window, "update-prompt");
    auto* box = child<QCheckBox>(window, "updateAutoCheck");
    // Unticking it from true makes the box differ from the value the window opened with.
    box->click();
    // The file cannot be written: an alert, and the window stays.
    settings.unwritable = true;
    child<QPushButton>(window, "updateRemindLater")->click();
    // A fixed pump rather than settles: the window is expected to stay, so there is no change to
    // wait for.
    QtXApp::pump(50);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Quillora 更新");
    EXPECT_EQ(alerts[0].second, "無法儲存更新檢查設定。\n\n錯誤：appsettings.Local.json: Read-only file system");
    EXPECT_FALSE(window.isNull());
    // Closing tries the same save, which fails again, so the window stays open and no action is
    // reported.
    window->close();
    QtXApp::pump(50);
    EXPECT_FALSE(window.isNull());
    EXPECT_FALSE(answer.has_value());
    // Putting the box back needs no write: the window closes.
    box->click();
    window->close();
    ASSERT_TRUE(settles([&] { return answer.has_value(); }));
    EXPECT_EQ(settings.writes, 0);

    // A changed box is written once the file can be written.
    answer.reset();
    settings.unwritable = false;
    window = prompt(true);
    child<QCheckBox>(window, "updateAutoCheck")->click();
    child<QPushButton>(window, "updateRemindLater")->click();
    ASSERT_TRUE(settles([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, UpdatePromptAction::remindLater);
    EXPECT_EQ(settings.writes, 1);
    // The single write stored the unticked box.
    EXPECT_FALSE(settings.local.update.checkOnStartup);
}

// Ticking auto-install also ticks auto-check, and unticking auto-check unticks auto-install;
// confirming writes what the boxes show.
TEST_F(UpdateWindows, NoUpdateBoxesAreLinkedAndSaved) {
    settings.local.update.checkOnStartup = true;
    // The window opens with both boxes off, while the stored settings hold checkOnStartup true.
    QPointer<NoUpdateWindow> window = noUpdate({false, false});
    auto* check = child<QCheckBox>(window, "updateAutoCheck");
    auto* install = child<QCheckBox>(window, "updateAutoInstall");
    EXPECT_TRUE(window->notesView()->toPlainText().startsWith("• 目前版本：1.2.0\n• 目前沒有可用的更新項目。"));
    install->click();
    EXPECT_TRUE(check->isChecked());
    QtXApp::instance().screenshot(*window, "update-no-update");
    check->click();
    EXPECT_FALSE(install->isChecked());
    install->click();
    // Return confirms with both boxes ticked: one write with both values true.
    pressKey("Return");
    ASSERT_TRUE(settles([&] { return closed; }));
    EXPECT_EQ(settings.writes, 1);
    EXPECT_TRUE(settings.local.update.checkOnStartup);
    EXPECT_TRUE(settings.local.update.autoDownloadAndInstall);

    // Both unticked from both on: both written false.
    closed = false;
    window = noUpdate({true, true});
    // Unticking auto-check alone also clears auto-install, so confirming writes both false; the
    // count reaches 2 because the same Settings serves both windows.
    child<QCheckBox>(window, "updateAutoCheck")->click();
    child<QPushButton>(window, "updateConfirm")->click();
    ASSERT_TRUE(settles([&] { return closed; }));
    EXPECT_EQ(settings.writes, 2);
    EXPECT_FALSE(settings.local.update.checkOnStartup);
    EXPECT_FALSE(settings.local.update.autoDownloadAndInstall);
}

// With nothing changed, closing never touches the settings, so neither the failing reader nor the
// failing writer produces an alert.
TEST_F(UpdateWindows, AnUnchangedWindowOverAnUnusableSettingsFileCloses) {
    settings.unreadable = true;
    settings.unwritable = true;
    QPointer<NoUpdateWindow> window = noUpdate({true, false});
    window->close();
    ASSERT_TRUE(settles([&] { return closed; }));
    EXPECT_TRUE(alerts.empty());

    // Changed: the alert, and it stays until the boxes are back.
    closed = false;
    window = noUpdate({true, false});
    child<QCheckBox>(window, "updateAutoInstall")->click();
    child<QPushButton>(window, "updateConfirm")->click();
    QtXApp::pump(50);
    ASSERT_EQ(alerts.size(), 1u);
    // The alert carries the reader's error, so this save reads the file before it tries to write.
    EXPECT_EQ(alerts[0].second, "無法儲存更新設定。\n\n錯誤：appsettings.Local.json: Permission denied");
    EXPECT_FALSE(window.isNull());
    // Unticking restores the opening values, after which Escape closes without a save.
    child<QCheckBox>(window, "updateAutoInstall")->click();
    pressKey("Escape");
    ASSERT_TRUE(settles([&] { return closed; }));
}

} // namespace
} // namespace quillora
