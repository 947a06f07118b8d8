/*
 * Tests the permission registry and the session-based providers. Pane names round-trip through
 * their raw values, and a lookup of an unregistered pane gives an unsupported provider. A new
 * registration replaces the old one without invalidating providers already handed out, and readers
 * never see half of a batch registration. The session provider's table maps probe answers to state
 * and reason, and a small environment check decides whether a session is X11 compatibility inside
 * Wayland.
 */
#include "permissions/fixed_permission_provider.h"
#include "permissions/permission_status_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillora {
namespace {

// A provider fixed at one state, with no reason unless one is given.
std::shared_ptr<test::FixedPermissionProvider> fixed(PermissionAuthorizationState state,
                                                     std::optional<PermissionReason> reason = std::nullopt) {
    return std::make_shared<test::FixedPermissionProvider>(PermissionStatus{state, reason});
}

// Matching is exact and case-sensitive: a wrong case or an empty string gives no pane.
TEST(PermissionFlowPane, RawValuesRoundTripExactly) {
    for (const auto pane : kAllPermissionFlowPanes)
        EXPECT_EQ(permissionFlowPane(rawValue(pane)), pane);
    EXPECT_EQ(permissionFlowPane("fullDiskAccess"), PermissionFlowPane::fullDiskAccess);
    EXPECT_EQ(permissionFlowPane("microphone"), PermissionFlowPane::microphone);
    for (const char* text : {"FullDiskAccess", "", "Microphone", "inputmonitoring"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(permissionFlowPane(text));
    }
}

// The registry is process-wide: each test registers what it reads, so their order does not matter.
TEST(PermissionStatusRegistry, UnregisteredPanesAreUnsupportedAndRegistrationReplaces) {
    // Looking up these panes gives a provider whose capability is unsupported and whose state is
    // unknown, rather than a null pointer.
    for (const auto pane : {PermissionFlowPane::bluetooth, PermissionFlowPane::appManagement,
                            PermissionFlowPane::developerTools, PermissionFlowPane::mediaAppleMusic,
                            PermissionFlowPane::screenRecording, PermissionFlowPane::fullDiskAccess}) {
        SCOPED_TRACE(std::string(rawValue(pane)));
        const auto provider = PermissionStatusRegistry::provider(pane);
        EXPECT_EQ(provider->capability(), PermissionStatusCapability::unsupported);
        EXPECT_EQ(provider->authorizationState(), PermissionAuthorizationState::unknown);
    }

    PermissionStatusRegistry::registerProvider(fixed(PermissionAuthorizationState::notGranted),
                                               PermissionFlowPane::accessibility);
    // Holds the first provider's shared pointer across the replacement.
    const auto earlier = PermissionStatusRegistry::provider(PermissionFlowPane::accessibility);
    PermissionStatusRegistry::registerProvider(fixed(PermissionAuthorizationState::granted),
                                               PermissionFlowPane::accessibility);
    EXPECT_EQ(PermissionStatusRegistry::provider(PermissionFlowPane::accessibility)->authorizationState(),
              PermissionAuthorizationState::granted);
    // A provider handed out earlier stays valid and keeps answering after it was replaced.
    EXPECT_EQ(earlier->authorizationState(), PermissionAuthorizationState::notGranted);
}

// Registers a provider backed by two probe callbacks: the availability answers missingExtension
// and the compatibility check answers false.
TEST(PermissionStatusRegistry, InputMonitoringRegistrationAnswersFromTheSessionProbe) {
    PermissionFlowInputMonitoringStatus::registerProvider([] { return SessionAvailability::missingExtension; },
                                                          [] { return false; });
    const auto provider = PermissionStatusRegistry::provider(PermissionFlowPane::inputMonitoring);
    EXPECT_EQ(provider->capability(), PermissionStatusCapability::preflightSupported);
    EXPECT_EQ(provider->status(),
              (PermissionStatus{PermissionAuthorizationState::notGranted, PermissionReason::missingExtension}));
}

// A writer swaps both panes together 2000 times, alternating granted and notGranted. The reader
// counts any pair whose states differ.
TEST(PermissionStatusRegistry, ReadersNeverSeeHalfABatch) {
    using State = PermissionAuthorizationState;
    auto batch = [](State state) {
        return std::map<PermissionFlowPane, PermissionStatusRegistry::Provider>{
            {PermissionFlowPane::screenRecording, fixed(state)}, {PermissionFlowPane::developerTools, fixed(state)}};
    };
    PermissionStatusRegistry::registerProviders(batch(State::granted));
    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::jthread writer([&] {
        for (int i = 0; i < 2000; ++i)
            PermissionStatusRegistry::registerProviders(batch(i % 2 ? State::granted : State::notGranted));
        done = true;
    });
    // Two lookups are two lock turns, so a reader compares the pair only when a third lookup shows no batch
    // landed in between.
    while (!done) {
        const auto first = PermissionStatusRegistry::provider(PermissionFlowPane::screenRecording);
        const auto second = PermissionStatusRegistry::provider(PermissionFlowPane::developerTools);
        const auto again = PermissionStatusRegistry::provider(PermissionFlowPane::screenRecording);
        // The first and third lookups returning the same provider shows no batch landed in
        // between, so differing states would mean a torn batch.
        if (first == again && first->authorizationState() != second->authorizationState())
            ++torn;
    }
    EXPECT_EQ(torn, 0);
}

// Available maps to granted, with x11CompatibilityOnly when the compatibility check is true. The
// other answers map to notGranted with the same reason, whatever the compatibility check says.
TEST(SessionPermissionStatusProvider, MapsTheSessionAnswerToStateAndReason) {
    using State = PermissionAuthorizationState;
    struct Case {
        SessionAvailability availability;
        bool compatibility;
        PermissionStatus want;
    };
    for (const auto& c : {
             Case{SessionAvailability::available, false, {State::granted, PermissionReason::x11Ready}},
             Case{SessionAvailability::available, true, {State::granted, PermissionReason::x11CompatibilityOnly}},
             Case{SessionAvailability::waylandWithoutX11,
                  false,
                  {State::notGranted, PermissionReason::waylandWithoutX11}},
             Case{SessionAvailability::noDisplay, false, {State::notGranted, PermissionReason::noDisplay}},
             Case{SessionAvailability::missingExtension, true, {State::notGranted, PermissionReason::missingExtension}},
         }) {
        SCOPED_TRACE(describe(c.availability));
        const SessionPermissionStatusProvider provider([&] { return c.availability; }, [&] { return c.compatibility; });
        EXPECT_EQ(provider.status(), c.want);
    }
}

// True only for a non-empty DISPLAY together with either WAYLAND_DISPLAY or XDG_SESSION_TYPE set
// to wayland. An empty DISPLAY counts as no display.
TEST(SessionPermissionStatusProvider, CompatibilityServerNeedsADisplayInsideWayland) {
    using Vars = std::map<std::string, std::string>;
    struct Case {
        Vars vars;
        bool want;
    };
    for (const auto& c :
         {Case{{{"DISPLAY", ":0"}}, false}, Case{{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
          Case{{{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "wayland"}}, true},
          Case{{{"WAYLAND_DISPLAY", "wayland-0"}}, false}, Case{{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "w"}}, false}}) {
        // An unset variable is nullopt, which is distinct from one set to an empty string.
        const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.vars.find(name);
            return found == c.vars.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(isX11CompatibilitySession(lookup), c.want);
    }
}

} // namespace
} // namespace quillora
