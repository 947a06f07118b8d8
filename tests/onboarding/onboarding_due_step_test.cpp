/*
 * Checks dueOnboardingStep, which uses the saved progress, the completion marker, a config loader
 * and the permission status to pick the step the onboarding window opens on, or none. The fixture
 * points the paths at a temporary directory and reads the log back. Each test shares one logger
 * across its calls, so the log accumulates in order. Together the tests cover resuming from a
 * saved record, a loader that throws, and a finished setup that reopens only when something is
 * lost.
 */
#include "onboarding/onboarding_due_step.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include "onboarding/onboarding_test_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillora {
namespace {

class OnboardingDueStep : public ::testing::Test {
protected:
    OnboardingDueStep() { paths_ = test::onboardingTestPaths(dir_.path()); }
    // Returns empty when no log file exists yet; the error_code overload makes a failing existence
    // check read as absent instead of throwing.
    std::string log() const {
        std::error_code error;
        return std::filesystem::exists(paths_.logFile, error) ? readFile(paths_.logFile) : std::string();
    }
    test::TempDir dir_;
    QuilloraPaths paths_;
};

// Nothing required is missing: on-device transcription and no correction.
AppConfig readyConfig() {
    AppConfig config;
    config.transcription.engine = TranscriptionEngine::appleSpeechAnalyzer;
    config.aiPrompt.enabled = false;
    return config;
}

// Remote transcription without an address, model or key.
AppConfig unsetConfig() {
    AppConfig config = readyConfig();
    config.transcription.engine = TranscriptionEngine::remote;
    config.transcription.apiBase = "";
    config.transcription.model = "";
    return config;
}

TEST_F(OnboardingDueStep, ResumesWithTheSavedStepInTheLogAndReportsABadConfiguration) {
    QuilloraLogger logger(paths_, "1.0.6");
    const OnboardingPermissionStatus all{true, true, true};
    // With no saved record and no marker the walk starts at welcome, and nothing is logged about
    // resuming.
    EXPECT_EQ(dueOnboardingStep(paths_, readyConfig, all, logger), OnboardingStep::welcome);
    EXPECT_EQ(log().find("Resuming onboarding"), std::string::npos) << "no record: nothing to resume";

    OnboardingProgress progress;
    progress.welcomeSeen = true;
    progress.lastStep = "loginItem";
    saveOnboardingProgress(paths_, progress);
    // The log reports the saved lastStep beside the step actually chosen, which here is the same
    // one.
    EXPECT_EQ(dueOnboardingStep(paths_, readyConfig, all, logger), OnboardingStep::loginItem);
    EXPECT_NE(log().find("Resuming onboarding from saved progress. lastStep=loginItem, resumeStep=loginItem"),
              std::string::npos);

    progress.lastStep.reset();
    progress.loginItemHandled = true;
    saveOnboardingProgress(paths_, progress);
    // Without lastStep the log says unknown. Input monitoring is the only missing permission, so
    // that page is chosen.
    EXPECT_EQ(dueOnboardingStep(paths_, readyConfig, {true, false, true}, logger), OnboardingStep::inputMonitoring);
    EXPECT_NE(log().find("lastStep=unknown, resumeStep=inputMonitoring"), std::string::npos);

    const auto broken = []() -> AppConfig { throw std::runtime_error("appsettings.Local.json: bad JSON"); };
    // A loader that throws yields no step, and the error's text goes to the log.
    EXPECT_EQ(dueOnboardingStep(paths_, broken, all, logger), std::nullopt);
    EXPECT_NE(log().find("Failed to evaluate onboarding requirements. appsettings.Local.json: bad JSON"),
              std::string::npos);
}

TEST_F(OnboardingDueStep, AMarkedFinishOpensOnlyForALostPermission) {
    QuilloraLogger logger(paths_, "1.0.6");
    // Writing the reminder marker is what makes the paths report onboarding as complete.
    writeFileAtomically(paths_.setupReminderMarker, std::string(kSetupReminderMarkerText) + "\n");
    ASSERT_TRUE(paths_.hasCompletedOnboarding());
    // Once setup is complete, only a lost permission or a missing setting reopens the window; with
    // everything in place no step is due.
    EXPECT_EQ(dueOnboardingStep(paths_, readyConfig, {true, true, true}, logger), std::nullopt);
    EXPECT_EQ(dueOnboardingStep(paths_, readyConfig, {true, true, false}, logger), OnboardingStep::microphone);
    EXPECT_EQ(dueOnboardingStep(paths_, unsetConfig, {true, true, true}, logger), OnboardingStep::providerSettings);
}

} // namespace
} // namespace quillora
