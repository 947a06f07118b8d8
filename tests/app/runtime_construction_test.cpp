/*
 * Exercises start-up pieces of the runtime that raise questions and warnings: the
 * keep-or-overwrite prompt for existing local settings, the missing microphone and missing sound
 * server alerts, and the tray menu title. Alerts are answered by ScriptedAlerts, which records
 * every AlertSpec and returns a preset response. Device lists come from FixedDevices. The settings
 * tests run against real files in a temporary directory laid out by QuilloraPaths, and those files
 * are reset between table rows.
 */
#include "app/tray/app_menu_title.h"
#include "app/audio_device_source.h"
#include "capture/audio_input_device_selection_store.h"
#include "app/local_settings_install.h"
#include "app/quillora_application.h"
#include "support/failure_of.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

namespace fs = std::filesystem;

// Answers every question with a fixed response and remembers what was asked.
class ScriptedAlerts final : public AlertPresenter {
public:
    // ask and show both answer with the preset response. show calls the callback before returning,
    // so the code under test sees the answer synchronously.
    explicit ScriptedAlerts(int answer = kFirstButtonResponse) : answer_(answer) {}
    int ask(const AlertSpec& alert) override {
        asked.push_back(alert);
        return answer_;
    }
    void show(const AlertSpec& alert, std::function<void(int)> onResponse) override {
        shown.push_back(alert);
        if (onResponse) onResponse(answer_);
    }
    std::vector<AlertSpec> asked;
    std::vector<AlertSpec> shown;

private:
    int answer_;
};

class FixedDevices final : public AudioInputDeviceSource {
public:
    // A nullopt list means the device list could not be read, which differs from an empty list.
    explicit FixedDevices(std::optional<std::vector<AudioInputDevice>> list) : list_(std::move(list)) {}
    std::optional<std::vector<AudioInputDevice>> devices() override { return list_; }
    void observe(std::function<void(std::string)>) override {}
    void stopObserving() override {}

private:
    std::optional<std::vector<AudioInputDevice>> list_;
};

class LocalSettingsQuestion : public ::testing::Test {
protected:
    // ensure lays out the config tree, and the resource directory is created separately. The
    // shipped settings file gets a known body so that an overwrite can be recognised by content.
    LocalSettingsQuestion() {
        PathsEnvironment environment;
        environment.configBase = temp_.path() / "config";
        environment.resourceDir = temp_.path() / "resources";
        paths_ = QuilloraPaths::forEnvironment(environment);
        paths_.ensure();
        fs::create_directories(environment.resourceDir.value());
        writeFileAtomically(paths_.bundleSettings, R"({"Shipped": true})");
    }
    test::TempDir temp_;
    QuilloraPaths paths_;
};

TEST_F(LocalSettingsQuestion, KeepOrOverwriteMatrix) {
    // closed is a response matching neither button. Like keep, it must leave the local file as it
    // was.
    constexpr int keep = kFirstButtonResponse, overwrite = kFirstButtonResponse + 1, closed = 2000;
    struct Case {
        const char* name;
        bool localExists;
        std::optional<std::string> marker;
        bool backupExists;
        int answer;
        bool wantAsked;
        std::string wantLocal;
        std::optional<std::string> wantBackup;
    };
    // The rows show the question appears only when a local file exists and no install-version
    // marker does. Any marker, even an older version's, skips the question and leaves the file
    // alone.
    for (const auto& c : std::vector<Case>{
             {"first start", false, std::nullopt, false, overwrite, false, "", std::nullopt},
             {"marker of an older version", true, "0.9.0", false, overwrite, false, "mine", std::nullopt},
             {"keep", true, std::nullopt, false, keep, true, "mine", std::nullopt},
             {"closed without answer", true, std::nullopt, false, closed, true, "mine", std::nullopt},
             {"overwrite", true, std::nullopt, false, overwrite, true, R"({"Shipped": true})", "mine"},
             {"overwrite replaces old backup", true, std::nullopt, true, overwrite, true, R"({"Shipped": true})",
              "mine"},
         }) {
        SCOPED_TRACE(c.name);
        // The three files are removed first so each row starts from its own state and not from the
        // previous row's result.
        fs::remove(paths_.localSettings);
        fs::remove(paths_.localSettingsBackup);
        fs::remove(paths_.localSettingsInstallVersion);
        if (c.localExists) writeFileAtomically(paths_.localSettings, "mine");
        if (c.marker) writeFileAtomically(paths_.localSettingsInstallVersion, *c.marker);
        if (c.backupExists) writeFileAtomically(paths_.localSettingsBackup, "old backup");
        ScriptedAlerts alerts(c.answer);

        promptForLocalSettingsInstallBehaviorIfNeeded(paths_, "1.0.6", alerts);

        ASSERT_EQ(alerts.asked.size(), c.wantAsked ? 1u : 0u);
        if (c.wantAsked) {
            EXPECT_EQ(alerts.asked[0].messageText, "Quillora 偵測到既有設定");
            EXPECT_EQ(alerts.asked[0].buttons, (std::vector<std::string>{"保留現有設定", "覆蓋為新版預設"}));
            // The question's text must name the backup path, so it tells where an overwritten file
            // goes.
            EXPECT_NE(alerts.asked[0].informativeText.find(paths_.localSettingsBackup.string()), std::string::npos);
        }
        // When no local file was set up, the expectation is empty and nothing is read.
        EXPECT_EQ(c.localExists ? readFile(paths_.localSettings) : std::string(), c.wantLocal);
        if (c.wantBackup) {
            EXPECT_EQ(readFile(paths_.localSettingsBackup), *c.wantBackup);
        } else if (!c.backupExists) {
            EXPECT_FALSE(fs::exists(paths_.localSettingsBackup));
        }
    }
}

// Without the shipped file, choosing overwrite fails with this message. The local file and the old
// backup both keep their contents, so nothing is moved before the shipped file is found.
TEST_F(LocalSettingsQuestion, OverwriteWithoutShippedFileChangesNothing) {
    fs::remove(paths_.bundleSettings);
    writeFileAtomically(paths_.localSettings, "mine");
    writeFileAtomically(paths_.localSettingsBackup, "old backup");
    ScriptedAlerts alerts(kFirstButtonResponse + 1);
    EXPECT_EQ(test::failureOf([&] { promptForLocalSettingsInstallBehaviorIfNeeded(paths_, "1.0.6", alerts); }),
              "Bundled appsettings.json was not found for local settings overwrite.");
    EXPECT_EQ(readFile(paths_.localSettings), "mine");
    EXPECT_EQ(readFile(paths_.localSettingsBackup), "old backup");
}

// An empty list is a missing microphone; a list that cannot be read is a missing sound server, named as such.
TEST(NoMicrophoneWarning, WarnsForAnEmptyListAndForNoSoundServer) {
    struct Case {
        std::optional<std::vector<AudioInputDevice>> devices;
        std::optional<std::string> wantTitle;
    };
    for (const auto& [devices, want] :
         std::vector<Case>{{std::vector<AudioInputDevice>{}, "Quillora 找不到麥克風"},
                           {std::vector<AudioInputDevice>{{"mic", "Mic", true}}, std::nullopt},
                           {std::nullopt, "Quillora 找不到音訊伺服器"}}) {
        FixedDevices source(devices);
        ScriptedAlerts alerts;
        warnIfNoAudioInputDevice(&source, alerts);
        // A missing sound server is shown without holding up the start; a missing microphone is asked about.
        const auto& said = devices ? alerts.asked : alerts.shown;
        // The sum check makes sure the alert went only to the expected channel and not to both.
        EXPECT_EQ(alerts.asked.size() + alerts.shown.size(), want ? 1u : 0u);
        ASSERT_EQ(said.size(), want ? 1u : 0u);
        if (want) {
            EXPECT_EQ(said[0].messageText, *want);
        }
        // Reached only when an alert is expected, since said was asserted to hold one entry.
        if (!devices) {
            EXPECT_NE(said[0].informativeText.find("PulseAudio 或 PipeWire"), std::string::npos);
        }
    }
}

// Whether at the start or at a press of the recording hotkey, a missing sound server is named as what is missing
// and what to start; it never reads as a permission to grant.
TEST(NoMicrophoneWarning, NoSoundServerIsNamedAlikeAtTheStartAndAtTheHotkey) {
    for (const auto when : {SoundServerCheck::atStart, SoundServerCheck::atRecordingHotkey}) {
        // The enum is traced by its integer value.
        SCOPED_TRACE(static_cast<int>(when));
        const AlertSpec alert = noSoundServerAlert(when);
        EXPECT_EQ(alert.messageText, "Quillora 找不到音訊伺服器");
        // rfind at position 0 is a prefix test: the text must start with the sentence naming the
        // sound server.
        EXPECT_EQ(alert.informativeText.rfind("Quillora 無法連線到音訊伺服器（PulseAudio 或 PipeWire）", 0), 0u)
            << alert.informativeText;
        EXPECT_EQ(alert.informativeText.find("權限"), std::string::npos) << alert.informativeText;
        EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    }
    // Only the hotkey variant adds the hint to press the recording hotkey again.
    EXPECT_NE(noSoundServerAlert(SoundServerCheck::atRecordingHotkey).informativeText.find("再按一次錄音快捷鍵"),
              std::string::npos);
}

TEST(AppMenuTitle, ReleaseAndDevelopmentBuilds) {
    // The two-part version is padded to three parts, and an identifier ending in .dev marks a
    // development build.
    EXPECT_EQ(appMenuTitle(std::string("com.kestrel42.Quillora"), "2.1"), "Quillora v2.1.0");
    EXPECT_EQ(appMenuTitle(std::string("com.kestrel42.Quillora.dev"), "2.1"), "Quillora v2.1.0 (開發版)");
    // An absent identifier counts as a development build, and an unparseable version falls back to
    // 1.0.6.
    EXPECT_EQ(appMenuTitle(std::nullopt, "bad"), "Quillora v1.0.6 (開發版)");
}

} // namespace
} // namespace quillora
