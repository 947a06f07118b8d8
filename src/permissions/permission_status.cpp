/*
 * Converts the permission enums to and from their raw string names through small constant tables
 * of value and name pairs, searched linearly in both directions. Authorization states and
 * capabilities convert both ways, while reasons only turn into names because no parse function
 * exists for them here. Every public function is a thin wrapper over one of the two shared lookup
 * templates.
 */
#include "permissions/permission_status.h"

#include <array>
#include <utility>

namespace quillora {

namespace {

// One row per enumerator: a value without a row makes rawValue return an empty view, and a name
// without a row makes parsing return nullopt, so a new enumerator needs a row here.
constexpr std::array kStates{
    std::pair{PermissionAuthorizationState::granted, std::string_view("granted")},
    std::pair{PermissionAuthorizationState::notGranted, std::string_view("notGranted")},
    std::pair{PermissionAuthorizationState::unknown, std::string_view("unknown")},
    std::pair{PermissionAuthorizationState::checking, std::string_view("checking")},
};
constexpr std::array kCapabilities{
    std::pair{PermissionStatusCapability::preflightSupported, std::string_view("preflightSupported")},
    std::pair{PermissionStatusCapability::unsupported, std::string_view("unsupported")},
};
constexpr std::array kReasons{
    std::pair{PermissionReason::x11Ready, std::string_view("x11Ready")},
    std::pair{PermissionReason::x11CompatibilityOnly, std::string_view("x11CompatibilityOnly")},
    std::pair{PermissionReason::waylandWithoutX11, std::string_view("waylandWithoutX11")},
    std::pair{PermissionReason::noDisplay, std::string_view("noDisplay")},
    std::pair{PermissionReason::missingExtension, std::string_view("missingExtension")},
    std::pair{PermissionReason::noSoundServer, std::string_view("noSoundServer")},
    std::pair{PermissionReason::refused, std::string_view("refused")},
    std::pair{PermissionReason::noInputSource, std::string_view("noInputSource")},
};

// Returns the first row's name for the value, or an empty string_view when no row holds it.
template <typename Table, typename Value> std::string_view nameIn(const Table& table, Value value) {
    for (const auto& [v, name] : table)
        if (v == value)
            return name;
    return {};
}

// Matching is exact and case-sensitive, so "Granted" or " granted" yields nullopt. Value is given
// explicitly at each call because it cannot be deduced from a string argument.
template <typename Value, typename Table> std::optional<Value> valueIn(const Table& table, std::string_view raw) {
    for (const auto& [v, name] : table)
        if (name == raw)
            return v;
    return std::nullopt;
}

} // namespace

std::string_view rawValue(PermissionAuthorizationState state) {
    return nameIn(kStates, state);
}
std::optional<PermissionAuthorizationState> permissionAuthorizationState(std::string_view raw) {
    return valueIn<PermissionAuthorizationState>(kStates, raw);
}
std::string_view rawValue(PermissionStatusCapability capability) {
    return nameIn(kCapabilities, capability);
}
std::optional<PermissionStatusCapability> permissionStatusCapability(std::string_view raw) {
    return valueIn<PermissionStatusCapability>(kCapabilities, raw);
}
std::string_view rawValue(PermissionReason reason) {
    return nameIn(kReasons, reason);
}

} // namespace quillora
