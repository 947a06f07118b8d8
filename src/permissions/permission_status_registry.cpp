/*
 * Keeps a process-wide map from pane to status provider behind one mutex. Registration calls fill
 * it, and lookups read it, falling back to an unsupported provider for a pane without one. The
 * input monitoring helper builds a session provider and registers it for its pane.
 */
#include "permissions/permission_status_registry.h"

#include <mutex>

namespace quillora {

namespace {

struct RegistryState {
    std::mutex lock;
    std::map<PermissionFlowPane, PermissionStatusRegistry::Provider> providers;
};

// Created once on first use (thread-safe static initialisation) and never destroyed, so a lookup from a thread
// still running at exit finds it.
RegistryState& state() {
    static auto* registry = new RegistryState;
    return *registry;
}

} // namespace

PermissionStatusRegistry::Provider PermissionStatusRegistry::provider(PermissionFlowPane pane) {
    auto& registry = state();
    {
        std::lock_guard guard(registry.lock);
        // A registered null provider counts as absent and falls through to the unsupported one.
        if (const auto found = registry.providers.find(pane); found != registry.providers.end() && found->second)
            return found->second;
    }
    // Built after the lock is released and fresh on each miss, so two misses return distinct
    // objects.
    return std::make_shared<UnsupportedPermissionStatusProvider>();
}

void PermissionStatusRegistry::registerProvider(Provider provider, PermissionFlowPane pane) {
    auto& registry = state();
    std::lock_guard guard(registry.lock);
    registry.providers[pane] = std::move(provider);
}

void PermissionStatusRegistry::registerProviders(const std::map<PermissionFlowPane, Provider>& providers) {
    auto& registry = state();
    std::lock_guard guard(registry.lock);
    // Panes not named in the batch keep their providers; the whole batch is written under one
    // lock.
    for (const auto& [pane, provider] : providers)
        registry.providers[pane] = provider;
}

void PermissionFlowInputMonitoringStatus::registerProvider(std::function<SessionAvailability()> availability,
                                                           std::function<bool()> x11CompatibilityOnly) {
    PermissionStatusRegistry::registerProvider(
        std::make_shared<SessionPermissionStatusProvider>(std::move(availability), std::move(x11CompatibilityOnly)),
        PermissionFlowPane::inputMonitoring);
}

} // namespace quillora
