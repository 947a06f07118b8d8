/*
 * Owns at most one onboarding window, together with the window-system, launcher and
 * settings-navigator objects it uses, all kept in Parts. show either brings back the existing
 * window or builds a new one at the requested or due step, copying the host's services into the
 * window's services. The desktop objects are built once and kept for later windows. accountView
 * and studentAccountSettingsDidChange report on and refresh the current window, and shutDown
 * destroys it.
 */
#include "app/onboarding_window_host.h"

#include "onboarding/onboarding_due_step.h"
#include "onboarding/window/onboarding_window.h"
#include "os/linux/ewmh_window_system.h"
#include "os/linux/xdg_desktop_launcher.h"
#include "ui/window_frames.h"

namespace quillora {

struct OnboardingWindowHost::Parts {
    std::unique_ptr<linux::EwmhWindowSystem> windows; // none without an X11 display: no guidance panel
    std::unique_ptr<linux::XdgDesktopLauncher> launcher;
    std::unique_ptr<SettingsNavigator> navigator;
    std::unique_ptr<OnboardingWindow> window;
};

OnboardingWindowHost::OnboardingWindowHost(Services services)
    : services_(std::move(services)), parts_(std::make_unique<Parts>()) {}

OnboardingWindowHost::~OnboardingWindowHost() = default;

std::string OnboardingWindowHost::dueStep() {
    const auto step =
        dueOnboardingStep(services_.paths, services_.loadConfig, currentOnboardingPermissions(), *services_.logger);
    return step ? std::string(rawValue(*step)) : std::string();
}

bool OnboardingWindowHost::show(const std::string& requested) {
    // A closed assistant whose connection test still runs comes back as it is, so the test's outcome reaches it.
    if (parts_->window && (parts_->window->isVisible() || parts_->window->flow().isTestingConnection())) {
        parts_->window->show();
        parts_->window->raise();
        parts_->window->activateWindow();
        return true;
    }
    // When onboardingStep yields no step for the given name, the step is resolved from the current
    // settings below.
    std::optional<OnboardingStep> step = onboardingStep(requested);
    if (!step) {
        // Loads the settings once, only to see whether they load; if loading throws, no assistant
        // opens and show returns false.
        try {
            const auto config = services_.loadConfig();
            (void)config;
        } catch (const std::exception&) {
            return false;
        }
        step =
            dueOnboardingStep(services_.paths, services_.loadConfig, currentOnboardingPermissions(), *services_.logger)
                .value_or(OnboardingStep::tryRecording);
    }
    if (!parts_->windows) {
        // These are built only while windows is null. Any failure resets windows, so the next show
        // tries again; launcher and navigator may be left from a partial build.
        try {
            parts_->windows = std::make_unique<linux::EwmhWindowSystem>();
            parts_->launcher =
                std::make_unique<linux::XdgDesktopLauncher>(linux::XdgDesktopLauncher::Options{services_.variables});
            parts_->navigator = std::make_unique<SettingsNavigator>(*parts_->launcher, services_.variables);
        } catch (const std::exception&) {
            parts_->windows.reset();
        }
    }
    OnboardingWindow::Services window;
    window.flow.paths = services_.paths;
    window.flow.logger = services_.logger;
    window.flow.loadConfig = services_.loadConfig;
    window.flow.loadLocalSettings = services_.loadLocalSettings;
    window.flow.permissions = currentOnboardingPermissions;
    window.flow.loginItem = services_.loginItem;
    window.flow.onSave = services_.onSave;
    window.flow.onComplete = services_.onComplete;
    window.flow.onRequestRelaunch = services_.onRequestRelaunch;
    window.flow.onPermissionsReady = services_.onPermissionsReady;
    // These are plain pointers into parts_, and they are null after a failed build above.
    window.windows = parts_->windows.get();
    window.navigator = parts_->navigator.get();
    window.ownDesktopEntry = services_.ownDesktopEntry;
    window.iconFolder = services_.iconFolder;
    window.revealApplication = services_.revealApplication;
    window.runConnectionTest = services_.runConnectionTest;
    window.credentials = services_.credentials;
    window.alerts = services_.alerts;
    window.resolveKey = services_.resolveKey;
    // Reassigning the pointer destroys any previous window, which was hidden and not testing a
    // connection.
    parts_->window = std::make_unique<OnboardingWindow>(std::move(window), *step);
    ensureWindowOnScreen(parts_->window.get());
    parts_->window->show();
    parts_->window->raise();
    parts_->window->activateWindow();
    return true;
}

AppWindows::OnboardingAccountView OnboardingWindowHost::accountView() const {
    if (!parts_->window)
        return {};
    // With a window, reports that it exists, whether it is visible and whether its flow allows
    // account setup; with no window, returns a value-initialized view.
    return {true, parts_->window->isVisible(), parts_->window->flow().allowsStudentAccountSetup()};
}

void OnboardingWindowHost::shutDown() {
    parts_->window.reset();
}

void OnboardingWindowHost::studentAccountSettingsDidChange() {
    if (!parts_->window)
        return;
    parts_->window->flow().studentAccountSettingsDidChange();
    // Re-renders after the flow takes in the change, so the page reflects the new account
    // settings.
    parts_->window->render();
}

} // namespace quillora
