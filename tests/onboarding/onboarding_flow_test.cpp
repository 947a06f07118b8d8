/*
 * Walks OnboardingFlow through its steps with every outside effect replaced: the config and local
 * settings loaders, the permission status, a fake login item, and counters for saves, completion,
 * relaunch requests and the permissions-ready callback. The services read the fixture's fields
 * through lambdas at each call. A test can therefore change permissions_ or config_ mid-walk, and
 * the next advance sees the change. Saved progress is read back from disk after steps to check
 * what the flow persisted.
 */
#include "onboarding/onboarding_flow.h"
#include "support/fake_login_item.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include "onboarding/onboarding_test_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace quillora {
namespace {

using Step = OnboardingStep;

class OnboardingFlowTest : public ::testing::Test {
protected:
    OnboardingFlowTest() {
        paths_ = test::onboardingTestPaths(dir_.path());
        config_.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
        config_.aiPrompt.enabled = false;
    }
    OnboardingFlow flow(Step initial) {
        OnboardingFlowServices services;
        services.paths = paths_;
        services.logger = std::make_shared<QuilloraLogger>(paths_, "1.0.6");
        services.loadConfig = [this] {
            if (configBroken_)
                throw std::runtime_error("appsettings.Local.json: bad JSON");
            return config_;
        };
        services.loadLocalSettings = [this] { return test::readLocalSettings(paths_); };
        services.onSave = [this] { ++saves_; };
        services.permissions = [this] { return permissions_; };
        services.loginItem = loginItem_;
        services.onComplete = [this] { ++completed_; };
        services.onRequestRelaunch = [this] { ++relaunches_; };
        services.onPermissionsReady = [this] { ++permissionsReady_; };
        return OnboardingFlow(services, initial);
    }
    // Switches to remote transcription with no address or model, so the requirements check reports
    // a missing setting and the walk stops at providerSettings.
    void missASetting() {
        config_.transcription.engine = TranscriptionEngine::remote;
        config_.transcription.apiBase = "";
        config_.transcription.model = "";
    }
    std::optional<OnboardingProgress> saved() const { return loadOnboardingProgress(paths_); }

    test::TempDir dir_;
    QuilloraPaths paths_;
    AppConfig config_;
    bool configBroken_ = false;
    // Field order is accessibility, input monitoring, microphone, as the permission cases in these
    // tests show.
    OnboardingPermissionStatus permissions_{false, false, false};
    std::shared_ptr<test::FakeLoginItem> loginItem_ = std::make_shared<test::FakeLoginItem>();
    int completed_ = 0, relaunches_ = 0, permissionsReady_ = 0, saves_ = 0;
};

TEST_F(OnboardingFlowTest, FirstRunWalkSkipsGrantedStepsAndInsertsTheRelaunchOnce) {
    missASetting();
    permissions_ = {false, false, true}; // the microphone was there already
    auto walk = flow(Step::welcome);
    // Advancing from welcome at once records welcomeSeen and the new lastStep on disk.
    walk.advanceToNextRequiredStep();
    EXPECT_EQ(walk.currentStep(), Step::loginItem);
    EXPECT_TRUE(saved()->welcomeSeen);
    EXPECT_EQ(saved()->lastStep, "loginItem");

    // Enabling the login item advances past the microphone page, because that permission is
    // already granted.
    walk.saveLoginItemPreference(true);
    EXPECT_TRUE(loginItem_->enabled);
    EXPECT_EQ(walk.currentStep(), Step::accessibility) << "the granted microphone page is skipped";

    // A grant seen by the watch moves on at its next tick.
    permissions_.accessibilityTrusted = true;
    walk.advanceToNextRequiredStep();
    EXPECT_EQ(walk.currentStep(), Step::inputMonitoring);
    permissions_.inputMonitoringGranted = true;
    // Noting the input monitoring grant is what puts the relaunch step in the walk once every
    // permission is in place.
    walk.noteInputMonitoringGranted();
    walk.advanceToNextRequiredStep();
    EXPECT_EQ(walk.currentStep(), Step::relaunch);
    // Advancing past relaunch goes to the missing setting, and the relaunch is not offered a
    // second time.
    walk.advanceToNextRequiredStep();
    EXPECT_EQ(walk.currentStep(), Step::providerSettings) << "the relaunch step is offered once";

    // Back from the provider page lands on the first missing permission.
    permissions_.accessibilityTrusted = false;
    // goBack does not simply step backwards: it lands on the first permission still missing.
    walk.goBack();
    EXPECT_EQ(walk.currentStep(), Step::accessibility);
    permissions_.accessibilityTrusted = true;
    walk.advanceToNextRequiredStep();
    EXPECT_EQ(walk.currentStep(), Step::providerSettings);

    // The relaunch request goes through the callback, and the log records the step it came from.
    walk.relaunchApp();
    EXPECT_EQ(relaunches_, 1);
    EXPECT_NE(
        readFile(paths_.logFile)
            .find("Onboarding requested app relaunch to apply Input Monitoring permission. step=providerSettings"),
        std::string::npos);

    // Closing keeps the place; a new start resumes there.
    walk.windowClosing();
    EXPECT_EQ(permissionsReady_, 1);
    EXPECT_EQ(saved()->lastStep, "providerSettings");
    // A new flow built at welcome loads the saved record, so its progress equals what is on disk.
    auto resumed = flow(Step::welcome);
    EXPECT_EQ(resumed.progress(), *saved());
    // The resolver on its own gives the same step from the saved record and one missing setting.
    EXPECT_EQ(resolveOnboardingStep(saved(), false, permissions_, {"Transcription API base"}), Step::providerSettings);
}

// Input monitoring granted while another permission is still missing: the walk goes to that permission, and the
// relaunch comes only once the last one is granted.
TEST_F(OnboardingFlowTest, TheRelaunchWaitsForTheLastMissingPermission) {
    struct Case {
        const char* name;
        OnboardingPermissionStatus missingOne; // input monitoring granted, one other not
        Step want;
    };
    // The microphone comes before accessibility when both are missing.
    for (const auto& c : {Case{"microphone missing", {true, true, false}, Step::microphone},
                          Case{"accessibility missing", {false, true, true}, Step::accessibility},
                          Case{"both missing", {false, true, false}, Step::microphone}}) {
        SCOPED_TRACE(c.name);
        OnboardingProgress past; // welcome and the login item behind
        past.welcomeSeen = past.loginItemHandled = true;
        saveOnboardingProgress(paths_, past);
        auto walk = flow(Step::inputMonitoring);
        permissions_ = c.missingOne;
        // The grant is noted while another permission is still missing, so the next advance goes
        // to that permission and not to relaunch.
        walk.noteInputMonitoringGranted();
        walk.advanceToNextRequiredStep();
        EXPECT_EQ(walk.currentStep(), c.want);
        // With every permission granted, the pending relaunch step comes next.
        permissions_ = {true, true, true};
        walk.advanceToNextRequiredStep();
        EXPECT_EQ(walk.currentStep(), Step::relaunch) << "the relaunch follows the last grant";
    }
}

TEST_F(OnboardingFlowTest, SkippedLoginItemAndAFailedOneAndABrokenConfiguration) {
    permissions_ = {true, true, true};
    auto walk = flow(Step::loginItem);
    // The fake login item fails when enabled. The step stays put, shows the error and does not
    // mark the item handled.
    loginItem_->failing = true;
    walk.saveLoginItemPreference(true);
    EXPECT_EQ(walk.currentStep(), Step::loginItem);
    EXPECT_EQ(walk.inlineMessage(), "登入時啟動設定失敗：autostart folder is read-only");
    EXPECT_EQ(walk.inlineMessageTone(), InlineMessageTone::error);
    EXPECT_FALSE(walk.progress().loginItemHandled);

    // Skipping leaves the item disabled. Because this record never passed welcome, the resolver
    // sends the walk back there.
    walk.skipLoginItem();
    EXPECT_FALSE(loginItem_->enabled);
    EXPECT_EQ(walk.currentStep(), Step::welcome) << "welcome was never passed in this record";

    // A loader that throws leaves the step unchanged and shows the error after its own prefix.
    configBroken_ = true;
    walk.advanceToNextRequiredStep();
    EXPECT_EQ(walk.currentStep(), Step::welcome);
    EXPECT_EQ(walk.inlineMessage(), "流程狀態更新失敗：appsettings.Local.json: bad JSON");
}

TEST_F(OnboardingFlowTest, FinishWritesTheMarkerOnlyWithEverythingInPlace) {
    permissions_ = {true, false, true};
    auto walk = flow(Step::tryRecording);
    // Writes a progress file so the finish can be seen to remove it.
    walk.persistProgress();
    ASSERT_TRUE(saved());
    // Finishing with a permission missing fails quietly and moves to that permission; no marker is
    // written.
    EXPECT_FALSE(walk.finish());
    EXPECT_EQ(walk.currentStep(), Step::inputMonitoring);
    EXPECT_FALSE(paths_.hasCompletedOnboarding());
    EXPECT_FALSE(walk.inlineMessage());

    permissions_.inputMonitoringGranted = true;
    // With everything in place, finish writes the marker, removes the progress file and calls
    // onComplete once.
    EXPECT_TRUE(walk.finish());
    EXPECT_TRUE(paths_.hasCompletedOnboarding());
    EXPECT_FALSE(std::filesystem::exists(onboardingProgressFile(paths_)));
    EXPECT_EQ(completed_, 1);

    // A repair run writes no progress at any step.
    permissions_.microphoneAuthorized = false;
    // The marker now exists, so this run is a repair: its advance, skip and close write no
    // progress file.
    auto repair = flow(Step::microphone);
    permissions_.microphoneAuthorized = true;
    repair.advanceToNextRequiredStep();
    repair.skipConnectionTest();
    repair.windowClosing();
    EXPECT_FALSE(std::filesystem::exists(onboardingProgressFile(paths_)));
}

// A progress file that does not load stays as the user left it through the whole walk and its finish: the walk
// starts afresh, keeps its progress in memory and logs why the file is left alone.
TEST_F(OnboardingFlowTest, AProgressFileThatDoesNotLoadIsNeverWrittenNorRemoved) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
        const char* reason;
    };
    const std::string otherVersion =
        R"({"connectionTestStatus":"skipped","loginItemHandled":true,"updatedAt":"2025-03-01T08:15:30Z","version":2,"welcomeSeen":true})";
    // Each case makes a file the loader rejects for a different reason, and that reason's text
    // must appear in the log.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a file of 50 MB",
         [](const fs::path& file) {
             writeFileAtomically(file, "{");
             fs::resize_file(file, 50 * 1024 * 1024); // sparse: costs no disk
         },
         "larger than"},
        {"another version", [&](const fs::path& file) { writeFileAtomically(file, otherVersion); },
         "not a version 1 progress record"},
        {"a link to no file",
         [this](const fs::path& file) { fs::create_symlink(dir_ / "elsewhere" / "progress.json", file); },
         "link points to no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = onboardingProgressFile(paths_);
        std::error_code ignored;
        fs::remove(file, ignored);
        // Removes the marker left by the previous case's finish, so each walk starts as a first
        // run.
        fs::remove(paths_.setupReminderMarker, ignored);
        c.make(file);
        const auto type = fs::symlink_status(file).type();
        // Only a regular file has a size to compare. is_regular_file is false for the FIFO and the
        // dangling link, so those two rely on the type check alone.
        const auto size = fs::is_regular_file(file) ? fs::file_size(file) : 0;

        permissions_ = {true, true, true};
        auto walk = flow(Step::welcome);
        // The rejected file gives the walk a fresh, empty record.
        EXPECT_FALSE(walk.progress().welcomeSeen);
        walk.advanceToNextRequiredStep();
        EXPECT_EQ(walk.currentStep(), Step::loginItem);
        EXPECT_TRUE(walk.progress().welcomeSeen) << "the walk still moves on";
        walk.skipLoginItem();
        walk.windowClosing();
        // After advancing, skipping and closing, the file keeps its type and size, and the link's
        // target is never created.
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        if (size) {
            EXPECT_EQ(fs::file_size(file), size);
        }
        EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "progress.json"));
        EXPECT_NE(readFile(paths_.logFile).find("is left as it is (" + std::string(c.reason)), std::string::npos)
            << readFile(paths_.logFile);

        // A finish from tryRecording with every permission granted succeeds, yet it must leave the
        // rejected file in place.
        auto finishing = flow(Step::tryRecording);
        ASSERT_TRUE(finishing.finish());
        EXPECT_EQ(fs::symlink_status(file).type(), type) << "finishing removes only a file it could read";
    }
}

TEST_F(OnboardingFlowTest, HotkeyPullDownWritesOnlyAConflictFreeNewKey) {
    auto walk = flow(Step::tryRecording);
    const auto writeLocal = [&](const std::string& text) { writeFileAtomically(paths_.localSettings, text); };
    // The long-recording key is RightCommand and the recording key is RightOption.
    writeLocal(R"({"Input": {"LongRecordingHotkey": "RightCommand", "RecordingHotkey": "RightOption"}})");
    const auto before = readFile(paths_.localSettings);

    // Picking the long-recording key is a conflict: the flow shows a warning and leaves the file
    // byte for byte unchanged.
    EXPECT_FALSE(walk.changeRecordingHotkey("RightCommand"));
    EXPECT_EQ(walk.inlineMessageTone(), InlineMessageTone::warning);
    EXPECT_NE(walk.inlineMessage()->find(" 與長錄音快捷鍵 Right Super 衝突，請改選其他按鍵。"), std::string::npos)
        << *walk.inlineMessage();
    EXPECT_EQ(readFile(paths_.localSettings), before);

    walk.setInlineMessage(std::nullopt, InlineMessageTone::info);
    // Picking the key already stored changes nothing: no message, no write and no onSave call.
    EXPECT_FALSE(walk.changeRecordingHotkey("RightOption")) << "the stored key";
    EXPECT_FALSE(walk.inlineMessage());
    EXPECT_EQ(readFile(paths_.localSettings), before);
    EXPECT_EQ(saves_, 0);

    // A free key is written, onSave fires once, and the long-recording key is kept.
    EXPECT_TRUE(walk.changeRecordingHotkey("F18"));
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(walk.inlineMessage(), "錄音快捷鍵已改為 F18。");
    AppConfig reread;
    reread.mergeJSONFile(paths_.localSettings);
    EXPECT_EQ(reread.input.recordingHotkey, RecordingHotkey::f18());
    EXPECT_EQ(reread.input.longRecordingHotkey.rawValue, "RightCommand");

    // A chord with a modifier does not collide with its bare key.
    writeLocal(R"({"Input": {"LongRecordingHotkey": "Fn+RightOption", "RecordingHotkey": "F18"}})");
    // With Fn+RightOption as the long key, bare RightOption is free to take.
    EXPECT_TRUE(walk.changeRecordingHotkey("RightOption"));

    // A truncated JSON file makes the change fail with an error-toned message, whose prefix is
    // checked with rfind at position 0. The broken file is not rewritten.
    writeLocal(R"({"Input": {"RecordingHotkey": )");
    const auto broken = readFile(paths_.localSettings);
    EXPECT_FALSE(walk.changeRecordingHotkey("CapsLock"));
    EXPECT_EQ(walk.inlineMessageTone(), InlineMessageTone::error);
    EXPECT_EQ(walk.inlineMessage()->rfind("變更快捷鍵失敗：", 0), 0u);
    EXPECT_EQ(readFile(paths_.localSettings), broken) << "a file that does not parse is left as it is";
}

TEST_F(OnboardingFlowTest, AccountProvisionMovesToTheConnectionTestOnlyForTheStudentKey) {
    missASetting();
    permissions_ = {true, true, true};
    auto walk = flow(Step::providerSettings);
    const auto credential = [&](const std::string& name) {
        writeFileAtomically(paths_.localSettings, R"({"OpenAI": {"CredentialName": ")" + name + R"("}})");
    };
    // The student credential name appearing without a prior setup request does not move the walk.
    credential("NORVALE_LEARN_API_KEY");
    walk.studentAccountSettingsDidChange();
    EXPECT_EQ(walk.currentStep(), Step::providerSettings) << "no sign-in was asked for";

    // After the request only the matching credential name counts, so another name leaves the step
    // where it is.
    walk.requestStudentAccountSetup();
    credential("OTHER_KEY");
    walk.studentAccountSettingsDidChange();
    EXPECT_EQ(walk.currentStep(), Step::providerSettings);

    credential("NORVALE_LEARN_API_KEY");
    walk.studentAccountSettingsDidChange();
    // The match moves the walk to connectionTest, records notRun in the saved progress and
    // disallows a second setup.
    EXPECT_EQ(walk.currentStep(), Step::connectionTest);
    EXPECT_EQ(walk.inlineMessage(), "已自動設定學員 AI 服務與金鑰，可直接測試連線。");
    EXPECT_EQ(saved()->connectionTestStatus, OnboardingConnectionTestStatus::notRun);
    EXPECT_FALSE(walk.allowsStudentAccountSetup());
}

} // namespace
} // namespace quillora
