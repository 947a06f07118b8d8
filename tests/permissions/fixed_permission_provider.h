#pragma once

#include "permissions/permission_status_registry.h"

#include <memory>

namespace quillora::test {

// A provider that answers one status, for registering what a test wants the session to report.
class FixedPermissionProvider final : public PermissionStatusProviding {
public:
    explicit FixedPermissionProvider(PermissionStatus status) : status_(status) {}
    PermissionStatusCapability capability() const override { return PermissionStatusCapability::preflightSupported; }
    PermissionStatus status() const override { return status_; }

private:
    PermissionStatus status_;
};

inline void registerPermissionStatus(PermissionFlowPane pane, PermissionStatus status) {
    PermissionStatusRegistry::registerProvider(std::make_shared<FixedPermissionProvider>(status), pane);
}

} // namespace quillora::test
