#pragma once

#include "permissions/permission_flow_pane.h"
#include "permissions/permission_status_providing.h"

#include <map>
#include <memory>

namespace quillora {

// The process-wide table from pane to status provider. Any thread may call it; a lookup hands out a provider
// that stays valid after the lock is released, and a batch registration is seen whole or not at all.
class PermissionStatusRegistry {
public:
    using Provider = std::shared_ptr<const PermissionStatusProviding>;

    PermissionStatusRegistry() = delete;

    // The registered provider, else the unsupported one (capability unsupported, state unknown).
    static Provider provider(PermissionFlowPane pane);
    // Replaces any earlier provider of the pane.
    static void registerProvider(Provider provider, PermissionFlowPane pane);
    static void registerProviders(const std::map<PermissionFlowPane, Provider>& providers);
};

// The input monitoring provider, which the runtime registers as the very first step of its construction.
class PermissionFlowInputMonitoringStatus {
public:
    PermissionFlowInputMonitoringStatus() = delete;
    static void registerProvider(std::function<SessionAvailability()> availability,
                                 std::function<bool()> x11CompatibilityOnly);
};

} // namespace quillora
