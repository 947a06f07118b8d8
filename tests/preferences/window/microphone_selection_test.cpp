/*
 * Exercises the microphone dialog opened from the preferences window against a private PulseAudio
 * server that carries a second pipe source. SetUp starts the server, adds that source and writes a
 * settings file with non-default values. openPreferences builds a window whose services reread
 * that file and list sources from the same server, and which counts save callbacks. The tests
 * check that a save changes only the device id, that a vanished source is refused without touching
 * the file, and that an unparseable file raises an alert instead of a dialog.
 */
#include "preferences/window/microphone_selection_window_controller.h"

#include "config/secret_access.h"
#include "os/linux/pulse_audio.h"
#include "preferences/window/preferences_test_support.h"
#include "preferences/window/real_vocabulary_page.h"
#include "preferences/window/setup_window_controller.h"
#include "support/private_pulse.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

namespace quillora {
namespace {

using test::QtXApp;
using test::untilTrue;

class MicrophoneSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtXApp::instance();
        ASSERT_NO_THROW(pulse_.start()) << "private PulseAudio could not start"; // fail, never skip
        // The module id is kept so a test can unload this source later and make it vanish while
        // the dialog is open.
        secondModule_ = pulse_.addPipeSource("quillora_second_mic", "Second Microphone");
        audio_ = std::make_shared<PulseAudio>(pulse_.server());
        PathsEnvironment environment;
        environment.configBase = dir_.path();
        paths_ = QuilloraPaths::forEnvironment(environment);
        std::filesystem::create_directories(paths_.localDir);
        // The non-default timeout and preview values give the later whole-config comparisons
        // something to lose, so a save that rewrote other fields would fail them.
        AppConfig config;
        config.openAi.apiBase = "https://api.openai.com/v1";
        config.openAi.requestTimeoutSeconds = 45;
        config.outputPreviewDisplayMs = 5000;
        config.write(paths_.localSettings);
    }

    // Rereads the file on every call, so each comparison sees what is on disk.
    AppConfig loadLocal() const { return AppConfig::loadLocalSettings(paths_, {}, SecretAccess{}); }

    std::unique_ptr<SetupWindowController> openPreferences() {
        SetupWindowServices services;
        services.alerts = alerts_;
        // The window gets a reader instead of a snapshot, which lets a test corrupt the file after
        // construction and still have the selector's read fail.
        services.loadLocalSettings = [this] { return loadLocal(); };
        // The lambda holds its own reference to the connection and asks it on each call, so
        // refreshDevices sees a module unloaded mid-test.
        services.audioDevices = [audio = audio_] { return availableAudioInputDevices(*audio); };
        services.vocabularyPage = test::realVocabularyPage(paths_, loadLocal(), alerts_);
        auto window = std::make_unique<SetupWindowController>(
            paths_, loadLocal(), [this] { ++saves_; }, services);
        window->show();
        return window;
    }
    QStringList items(QComboBox* popup) const {
        QStringList list;
        for (int i = 0; i < popup->count(); ++i)
            list << popup->itemText(i);
        return list;
    }

    test::PrivatePulse pulse_;
    std::uint32_t secondModule_ = 0;
    std::shared_ptr<PulseAudio> audio_;
    test::TempDir dir_;
    QuilloraPaths paths_;
    std::shared_ptr<test::ScriptedAlerts> alerts_ = std::make_shared<test::ScriptedAlerts>();
    int saves_ = 0;
};

TEST_F(MicrophoneSelectionTest, ChoosingASourceWritesOnlyItsId) {
    auto window = openPreferences();
    window->openMicrophoneSelector();
    auto* dialog = window->microphoneSelectionWindowController();
    ASSERT_NE(dialog, nullptr);
    auto* popup = dialog->devicePopup();
    // Expected order: the system-default entry naming the current default source, an empty
    // separator row, then each source, with the default one marked.
    EXPECT_EQ(items(popup), (QStringList{"系統預設麥克風（Quillora Test Microphone）", "",
                                         "Quillora Test Microphone（目前系統預設）", "Second Microphone"}));
    EXPECT_EQ(popup->currentIndex(), 0);

    const AppConfig before = loadLocal();
    popup->setCurrentIndex(popup->findText("Second Microphone"));
    dialog->save();
    // Only the device id differs from the settings read before saving, so equality proves no other
    // field moved.
    AppConfig expected = before;
    expected.input.audioInputDeviceID = "quillora_second_mic";
    EXPECT_EQ(loadLocal(), expected);
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(window->statusText(), "已選擇：Second Microphone");
    EXPECT_EQ(window->audioInputStatusLabel()->text(), "Second Microphone");
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MicrophoneSelectionTest, AGoneSourceIsOfferedAsUnavailableAndCannotBeSaved) {
    AppConfig config = loadLocal();
    config.input.audioInputDeviceID = "quillora_second_mic";
    config.write(paths_.localSettings);
    auto window = openPreferences();
    window->openMicrophoneSelector();
    auto* dialog = window->microphoneSelectionWindowController();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->devicePopup()->currentText(), "Second Microphone");

    pulse_.unloadModule(secondModule_);
    dialog->refreshDevices();
    auto* popup = dialog->devicePopup();
    // The stored id matches no source now, so it stays selected as a last placeholder entry.
    EXPECT_EQ(items(popup).last(), "先前選擇的麥克風目前不可用");
    EXPECT_EQ(popup->currentText(), "先前選擇的麥克風目前不可用");
    QtXApp::instance().screenshot(*dialog, "microphone-dialog-unavailable");

    // A byte-for-byte snapshot, so the refused save is shown to leave the file untouched, not
    // merely equivalent.
    const std::string bytes = readFile(paths_.localSettings);
    dialog->save();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "Quillora 麥克風選擇");
    EXPECT_EQ(alerts_->asked[0].informativeText, "選取的麥克風目前不可用：不可用的麥克風（quillora_second_mic）");
    EXPECT_EQ(readFile(paths_.localSettings), bytes);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(saves_, 0);
}

TEST_F(MicrophoneSelectionTest, AnUnreadableSettingsFileOpensNoDialog) {
    auto window = openPreferences();
    // The file is broken only after the window exists, so it is the read made when the selector
    // opens that fails.
    writeFileAtomically(paths_.localSettings, "{ not json");
    window->openMicrophoneSelector();
    ASSERT_EQ(alerts_->asked.size(), 1u);
    EXPECT_EQ(alerts_->asked[0].messageText, "Quillora 麥克風選擇");
    EXPECT_NE(alerts_->asked[0].informativeText.find(paths_.localSettings.string()), std::string::npos);
    EXPECT_EQ(window->microphoneSelectionWindowController(), nullptr);
    EXPECT_EQ(readFile(paths_.localSettings), "{ not json");
}

} // namespace
} // namespace quillora
