#pragma once

#include "permissions/permission_flow_pane.h"
#include "permissions/permission_status.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The panel's heading as rich text: the format's "%@" placeholders take the application name and the pane title in
// that order, replaced by position; the names are escaped first, so only the format's own "**" pairs turn bold.
// A format with an unpaired "**" is shown as plain text with its asterisks.
std::string permissionPanelHeadingHtml(std::string_view format, std::string_view appName, std::string_view paneTitle);

// The key and English text of the panel's instruction for a pane in a status: what to do on this desktop.
struct PermissionInstructionText {
    std::string key;
    std::string english;
};
std::optional<PermissionInstructionText> permissionInstructionText(PermissionFlowPane pane,
                                                                   const PermissionStatus& status);

// The button's look for a state: its title key, symbol, whether it reads granted, and the English title.
struct PermissionFlowButtonState {
    std::string titleKey;
    std::string systemImage;
    bool isGranted = false;

    static PermissionFlowButtonState make(PermissionAuthorizationState state);
    bool operator==(const PermissionFlowButtonState&) const = default;
};
// The English title of a button title key; the key itself for any other key.
std::string defaultButtonTitle(std::string_view titleKey);

} // namespace quillora
