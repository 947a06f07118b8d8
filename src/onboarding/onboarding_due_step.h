#pragma once

#include "config/app_config.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "onboarding/onboarding_progress.h"

#include <functional>
#include <optional>

namespace quillora {

// The permissions now, from the permission registry (granted means granted; a warning still counts as granted).
OnboardingPermissionStatus currentOnboardingPermissions();

// Whether the assistant must open at start-up, and at which step: the saved progress, the completion marker, the
// permissions and the settings the configuration lacks. A configuration that cannot be loaded logs
// "Failed to evaluate onboarding requirements. " with the error and opens nothing; a resumed record logs the step
// it stopped at beside the step it resumes at.
std::optional<OnboardingStep> dueOnboardingStep(const QuilloraPaths& paths,
                                                const std::function<AppConfig()>& loadConfig,
                                                const OnboardingPermissionStatus& permissions, QuilloraLogger& logger);

} // namespace quillora
