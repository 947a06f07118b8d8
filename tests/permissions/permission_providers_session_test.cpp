/*
 * Runs the session and microphone permission providers against real servers: an X session with and
 * without XTEST, a Wayland-only environment, and a private PulseAudio server. Each case builds a
 * provider and compares the status it reports.
 */
#include "os/linux/pulse_audio.h"
#include "os/linux/synthetic_key_ledger.h"
#include "os/linux/x11_session_probe.h"
#include "os/linux/xinput_key_observer.h"
#include "os/linux/xtest_key_poster.h"
#include "permissions/permission_status_providing.h"
#include "support/private_pulse.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora {
namespace {

// Built from the real synthetic-keys probe, with a compatibility check that always answers false,
// so an available session maps to x11Ready.
PermissionStatus accessibilityStatus() {
    const SessionPermissionStatusProvider provider(linux::syntheticKeysAvailability, [] { return false; });
    return provider.status();
}

TEST(PermissionProvidersInSessions, XTestDecidesAccessibility) {
    {
        test::XSession session(test::XSession::WindowManager::None);
        EXPECT_EQ(accessibilityStatus(),
                  (PermissionStatus{PermissionAuthorizationState::granted, PermissionReason::x11Ready}));
        // The probe and the hotkeys' own session objects answer alike.
        EXPECT_EQ(linux::XTestKeyPoster(std::make_shared<linux::SyntheticKeyLedger>()).availability(),
                  linux::syntheticKeysAvailability());
        EXPECT_EQ(linux::XInputKeyObserver(std::make_shared<linux::SyntheticKeyLedger>()).availability(),
                  linux::keyObservationAvailability());
    }
    {
        // The server starts with XTEST disabled, so the probe reports a missing extension.
        test::XSession session(test::XSession::WindowManager::None, {"-extension", "XTEST"});
        EXPECT_EQ(accessibilityStatus(),
                  (PermissionStatus{PermissionAuthorizationState::notGranted, PermissionReason::missingExtension}));
    }
}

TEST(PermissionProvidersInSessions, WaylandWithoutDisplayIsNotGranted) {
    // On scope exit, puts DISPLAY and WAYLAND_DISPLAY back as they were, unsetting whichever was
    // absent, so later tests see the original environment.
    struct Restore {
        std::optional<std::string> display, wayland;
        ~Restore() {
            display ? ::setenv("DISPLAY", display->c_str(), 1) : ::unsetenv("DISPLAY");
            wayland ? ::setenv("WAYLAND_DISPLAY", wayland->c_str(), 1) : ::unsetenv("WAYLAND_DISPLAY");
        }
    } restore{std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt,
              std::getenv("WAYLAND_DISPLAY") ? std::optional<std::string>(std::getenv("WAYLAND_DISPLAY"))
                                             : std::nullopt};
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-quillora-test", 1);
    EXPECT_EQ(accessibilityStatus(),
              (PermissionStatus{PermissionAuthorizationState::notGranted, PermissionReason::waylandWithoutX11}));
}

TEST(PermissionProvidersInSessions, MicrophoneNeedsAServerWithAnInputSource) {
    test::PrivatePulse pulse;
    pulse.start();
    // The provider talks to the private server only, so its answers follow what this test does to
    // that server.
    const MicrophonePermissionStatusProvider provider(std::make_shared<PulseAudio>(pulse.server()));
    EXPECT_EQ(provider.status(), (PermissionStatus{PermissionAuthorizationState::granted, std::nullopt}));

    // Only the null sink's monitor is left: a monitor is no microphone.
    pulse.unloadModule(pulse.sourceModule());
    EXPECT_EQ(provider.status(),
              (PermissionStatus{PermissionAuthorizationState::notGranted, PermissionReason::noInputSource}));

    // With the server gone, no sound server is reported, rather than a missing input source.
    pulse.stop();
    EXPECT_EQ(provider.status(),
              (PermissionStatus{PermissionAuthorizationState::notGranted, PermissionReason::noSoundServer}));
}

} // namespace
} // namespace quillora
