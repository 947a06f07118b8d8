#pragma once

#include "config/quillora_paths.h"
#include "util/time_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The assistant's pages in their order; the raw values are stored.
enum class OnboardingStep {
    welcome,
    loginItem,
    microphone,
    accessibility,
    inputMonitoring,
    relaunch,
    providerSettings,
    connectionTest,
    tryRecording,
};

std::string_view rawValue(OnboardingStep step);
// Exact, case-sensitive; none for any other text.
std::optional<OnboardingStep> onboardingStep(std::string_view raw);
// Where the back button leads.
std::optional<OnboardingStep> previousStep(OnboardingStep step);

enum class OnboardingConnectionTestStatus { notRun, succeeded, skipped };
std::string_view rawValue(OnboardingConnectionTestStatus status);

struct OnboardingProgress {
    std::int64_t version = 1;
    bool welcomeSeen = false;
    bool loginItemHandled = false;
    OnboardingConnectionTestStatus connectionTestStatus = OnboardingConnectionTestStatus::notRun;
    std::optional<std::string> lastStep; // a step's raw value, kept as written
    SystemTime updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());

    bool operator==(const OnboardingProgress&) const = default;
};

// ".onboarding-progress.json" in the configuration folder.
std::filesystem::path onboardingProgressFile(const QuilloraPaths& paths);
// Far above any progress record (under 200 bytes).
inline constexpr std::size_t kMaxOnboardingProgressBytes = 64 * 1024;

// What loading found. A file that is there but gives no record (no regular file, too large, malformed, another
// version) has a `problem`; the assistant then leaves it as it is. Never throws.
struct OnboardingProgressLoad {
    std::optional<OnboardingProgress> progress;
    std::optional<std::string> problem;
};
OnboardingProgressLoad readOnboardingProgress(const QuilloraPaths& paths);
// None for a missing, unreadable, malformed or other-version file; never throws.
std::optional<OnboardingProgress> loadOnboardingProgress(const QuilloraPaths& paths);
// Writes version 1 stamped `now`, atomically and owner-only; throws the write error, leaving an earlier file as it was.
void saveOnboardingProgress(const QuilloraPaths& paths, const OnboardingProgress& progress,
                            SystemTime now = std::chrono::system_clock::now());
// Deletes the file; every error is swallowed.
void clearOnboardingProgress(const QuilloraPaths& paths);

// The privacy permissions as the resolver reads them. On this desktop a permission is granted or not: there is no
// "not yet asked" state.
struct OnboardingPermissionStatus {
    bool accessibilityTrusted = false;
    bool inputMonitoringGranted = false;
    bool microphoneAuthorized = false;
};

// The step to show, or none when nothing needs showing. Pure.
std::optional<OnboardingStep> resolveOnboardingStep(const std::optional<OnboardingProgress>& resuming,
                                                    bool hasCompletedOnboarding,
                                                    const OnboardingPermissionStatus& permissions,
                                                    const std::vector<std::string>& missingRequiredSettings);

} // namespace quillora
