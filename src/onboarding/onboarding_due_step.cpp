/*
 * Decides at start-up which onboarding step, if any, to open. It reads the three permissions from
 * the permission registry, loads the configuration and the saved progress, and lets
 * resolveOnboardingStep pick the step.
 */
#include "onboarding/onboarding_due_step.h"

#include "health/missing_required_settings.h"
#include "permissions/permission_status_registry.h"

namespace quillora {

OnboardingPermissionStatus currentOnboardingPermissions() {
    const auto granted = [](PermissionFlowPane pane) {
        // Only the granted state counts as true; every other authorization state reads as not
        // granted.
        return PermissionStatusRegistry::provider(pane)->authorizationState() == PermissionAuthorizationState::granted;
    };
    // The three values are assigned by position, so this order must match the declaration order of
    // OnboardingPermissionStatus's fields.
    return {granted(PermissionFlowPane::accessibility), granted(PermissionFlowPane::inputMonitoring),
            granted(PermissionFlowPane::microphone)};
}

std::optional<OnboardingStep> dueOnboardingStep(const QuilloraPaths& paths,
                                                const std::function<AppConfig()>& loadConfig,
                                                const OnboardingPermissionStatus& permissions, QuilloraLogger& logger) {
    AppConfig config;
    try {
        config = loadConfig();
    } catch (const std::exception& error) {
        logger.error(std::string("Failed to evaluate onboarding requirements. ") + error.what());
        return std::nullopt;
    }
    const auto progress = loadOnboardingProgress(paths);
    const auto step =
        resolveOnboardingStep(progress, paths.hasCompletedOnboarding(), permissions, missingRequiredSettings(config));
    // The resume line is logged only when a saved record exists and a step is due; a missing
    // lastStep is shown as "unknown".
    if (step && progress)
        logger.info("Resuming onboarding from saved progress. lastStep=" + progress->lastStep.value_or("unknown") +
                    ", resumeStep=" + std::string(rawValue(*step)));
    return step;
}

} // namespace quillora
