/*
 * Covers the onboarding progress model: step raw values and their back steps,
 * resolveOnboardingStep as a table of cases, and loading, saving and clearing the JSON progress
 * file. The file tests use a fixture whose local directory is a temporary one, and write puts raw
 * text at the progress file's path so loading is tried on exact bytes. Loading yields nothing for
 * any file that breaks the record's shape. Saving stamps the version and time on a copy, writes
 * with owner-only permissions and throws when it cannot write.
 */
#include "onboarding/onboarding_progress.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillora {
namespace {

using Step = OnboardingStep;
using Status = OnboardingConnectionTestStatus;

TEST(OnboardingStep, RawValuesAndBackSteps) {
    EXPECT_EQ(onboardingStep("welcome"), Step::welcome);
    // Matching is exact: a different case or an empty string gives no step.
    EXPECT_EQ(onboardingStep("Welcome"), std::nullopt);
    EXPECT_EQ(onboardingStep(""), std::nullopt);
    // Every step's raw value parses back to the same step.
    for (const auto step :
         {Step::welcome, Step::loginItem, Step::microphone, Step::accessibility, Step::inputMonitoring, Step::relaunch,
          Step::providerSettings, Step::connectionTest, Step::tryRecording})
        EXPECT_EQ(onboardingStep(rawValue(step)), step);
    struct Case {
        Step step;
        std::optional<Step> back;
    };
    // Back from any permission page goes to loginItem, not to the page before it. Back from
    // providerSettings goes to microphone, and welcome has no back step.
    for (const auto& c :
         {Case{Step::welcome, std::nullopt}, Case{Step::loginItem, Step::welcome},
          Case{Step::microphone, Step::loginItem}, Case{Step::accessibility, Step::loginItem},
          Case{Step::inputMonitoring, Step::loginItem}, Case{Step::relaunch, Step::inputMonitoring},
          Case{Step::providerSettings, Step::microphone}, Case{Step::connectionTest, Step::providerSettings},
          Case{Step::tryRecording, Step::connectionTest}}) {
        SCOPED_TRACE(std::string(rawValue(c.step)));
        EXPECT_EQ(previousStep(c.step), c.back);
    }
}

// The rows show the resolution order. Welcome comes first, then the login item, then permissions
// with the microphone first and input monitoring last, then missing settings, then the connection
// test. With the marker set the page flags are ignored, and everything in place gives no step.
TEST(ResolveOnboardingStep, TheTenRows) {
    const auto progress = [](bool welcome, bool loginItem, Status status) {
        OnboardingProgress p;
        p.welcomeSeen = welcome;
        p.loginItemHandled = loginItem;
        p.connectionTestStatus = status;
        return p;
    };
    const OnboardingPermissionStatus all{true, true, true};
    const auto passed = progress(true, true, Status::notRun);
    struct Case {
        const char* name;
        std::optional<OnboardingProgress> resuming;
        bool completed;
        OnboardingPermissionStatus permissions;
        std::vector<std::string> missing;
        std::optional<Step> want;
    };
    // In row 1, with no record and no marker, welcome wins over missing permissions and a missing
    // setting.
    for (const auto& c : std::vector<Case>{
             {"1 no progress, no marker", std::nullopt, false, {false, false, false}, {"x"}, Step::welcome},
             {"2 welcome not seen", progress(false, true, Status::succeeded), false, all, {}, Step::welcome},
             {"3 login item not handled", progress(true, false, Status::notRun), false, all, {}, Step::loginItem},
             {"4 microphone, even with the marker and every page passed",
              passed,
              true,
              {true, true, false},
              {},
              Step::microphone},
             {"5 accessibility before input monitoring", passed, false, {false, false, true}, {}, Step::accessibility},
             {"6 input monitoring", passed, false, {true, false, true}, {}, Step::inputMonitoring},
             {"7 a missing setting with the marker", std::nullopt, true, all, {"API key"}, Step::providerSettings},
             {"8 marker, everything in place", std::nullopt, true, all, {}, std::nullopt},
             {"9 test skipped", progress(true, true, Status::skipped), false, all, {}, Step::tryRecording},
             {"9 test succeeded", progress(true, true, Status::succeeded), false, all, {}, Step::tryRecording},
             {"10 test not run", passed, false, all, {}, Step::connectionTest},
             {"marker ignores the page flags",
              progress(false, false, Status::notRun),
              true,
              {true, false, true},
              {},
              Step::inputMonitoring},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveOnboardingStep(c.resuming, c.completed, c.permissions, c.missing), c.want);
    }
}

class OnboardingProgressFile : public ::testing::Test {
protected:
    OnboardingProgressFile() { paths_.localDir = dir_.path(); }
    void write(const std::string& text) { std::ofstream(onboardingProgressFile(paths_)) << text; }
    test::TempDir dir_;
    QuilloraPaths paths_;
};

TEST_F(OnboardingProgressFile, UnreadableFilesGiveNone) {
    EXPECT_FALSE(loadOnboardingProgress(paths_)) << "no file";
    const std::string valid =
        R"({"connectionTestStatus":"skipped","loginItemHandled":true,"updatedAt":"2025-03-01T08:15:30Z","version":1,"welcomeSeen":true})";
    write(valid);
    ASSERT_TRUE(loadOnboardingProgress(paths_));
    // Each text differs from the valid record in one way, and each must load as none: version 2, a
    // missing or ill-typed field, the status failed, a fractional-second date, truncation, or a
    // non-object.
    for (
        const auto& [name, text] : std::vector<std::pair<const char*, std::string>>{
            {"version 2",
             R"({"connectionTestStatus":"skipped","loginItemHandled":true,"updatedAt":"2025-03-01T08:15:30Z","version":2,"welcomeSeen":true})"},
            {"no updatedAt",
             R"({"connectionTestStatus":"skipped","loginItemHandled":true,"version":1,"welcomeSeen":true})"},
            {"status failed",
             R"({"connectionTestStatus":"failed","loginItemHandled":true,"updatedAt":"2025-03-01T08:15:30Z","version":1,"welcomeSeen":true})"},
            {"fractional date",
             R"({"connectionTestStatus":"skipped","loginItemHandled":true,"updatedAt":"2025-03-01T08:15:30.5Z","version":1,"welcomeSeen":true})"},
            {"a string for a Boolean",
             R"({"connectionTestStatus":"skipped","loginItemHandled":"yes","updatedAt":"2025-03-01T08:15:30Z","version":1,"welcomeSeen":true})"},
            {"no welcomeSeen",
             R"({"connectionTestStatus":"skipped","loginItemHandled":true,"updatedAt":"2025-03-01T08:15:30Z","version":1})"},
            {"cut off", valid.substr(0, 40)},
            {"not an object", "[]"},
        }) {
        SCOPED_TRACE(name);
        write(text);
        EXPECT_FALSE(loadOnboardingProgress(paths_));
    }
}

TEST_F(OnboardingProgressFile, LastStepIsOptionalAndKeptAsWritten) {
    // Builds a record with lastStep spliced in before loginItemHandled, plus an unknown extra
    // field that loading ignores.
    const auto withLastStep = [](const std::string& value) {
        return R"({"connectionTestStatus":"notRun",)" + value +
               R"("loginItemHandled":false,"updatedAt":"2025-03-01T08:15:30Z","version":1,"welcomeSeen":true,"extra":1})";
    };
    // A missing or null lastStep loads as none, while an unknown step name is kept as written
    // without being checked.
    for (const auto& [field, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"", std::nullopt},
             {R"("lastStep":null,)", std::nullopt},
             {R"("lastStep":"somewhereElse",)", "somewhereElse"}}) {
        write(withLastStep(field));
        const auto loaded = loadOnboardingProgress(paths_);
        ASSERT_TRUE(loaded) << field;
        EXPECT_EQ(loaded->lastStep, want);
        EXPECT_TRUE(loaded->welcomeSeen);
        EXPECT_EQ(loaded->updatedAt, parseIso8601("2025-03-01T08:15:30Z"));
    }
}

TEST_F(OnboardingProgressFile, SaveStampsVersionOneAndTheTimeAndRoundTrips) {
    OnboardingProgress progress;
    progress.version = 7;
    progress.welcomeSeen = true;
    progress.connectionTestStatus = Status::succeeded;
    progress.updatedAt = *parseIso8601("2001-01-01T00:00:00Z");
    const auto now = *parseIso8601("2026-12-14T07:10:00Z");
    // Saving writes version 1 and the given time regardless of the record's own values, with keys
    // sorted and two-space indentation; an unset lastStep is left out.
    saveOnboardingProgress(paths_, progress, now);
    EXPECT_EQ(readFile(onboardingProgressFile(paths_)), R"({
  "connectionTestStatus": "succeeded",
  "loginItemHandled": false,
  "updatedAt": "2026-12-14T07:10:00Z",
  "version": 1,
  "welcomeSeen": true
})");
    // Only the permission bits are compared, against the owner-only mode.
    EXPECT_EQ(std::filesystem::status(onboardingProgressFile(paths_)).permissions() & std::filesystem::perms::all,
              kOwnerOnlyFile);
    EXPECT_EQ(progress.version, 7) << "the caller's record is not changed";

    progress.lastStep = "providerSettings";
    saveOnboardingProgress(paths_, progress, now);
    auto loaded = loadOnboardingProgress(paths_);
    ASSERT_TRUE(loaded);
    // The loaded record matches once the version and time that the save stamped are applied to the
    // local copy.
    progress.version = 1;
    progress.updatedAt = now;
    EXPECT_EQ(*loaded, progress);

    // Clearing removes the file; clearing again with no file present does not throw.
    clearOnboardingProgress(paths_);
    EXPECT_FALSE(std::filesystem::exists(onboardingProgressFile(paths_)));
    clearOnboardingProgress(paths_); // absent: still quiet
}

TEST_F(OnboardingProgressFile, AFailedSaveThrowsAndLeavesTheEarlierFile) {
    write("earlier");
    QuilloraPaths missing;
    missing.localDir = dir_.path() / "absent";
    // Saving into a directory that does not exist throws, and the file written earlier under the
    // fixture's directory is left as it was.
    EXPECT_THROW(saveOnboardingProgress(missing, OnboardingProgress{}), std::exception);
    EXPECT_EQ(readFile(onboardingProgressFile(paths_)), "earlier");
}

} // namespace
} // namespace quillora
