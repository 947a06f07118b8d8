/*
 * Builds the panel's texts: a heading turned from a format string with "**" bold markers and "%@"
 * placeholders into escaped HTML, the English instruction for a pane's status, the button's title
 * key, symbol and granted flag for an authorization state, and English button titles by key.
 * Instructions come back with their key beside the English text, so a caller can look up a
 * translation for them.
 */
#include "permissions/permission_panel_texts.h"

#include <array>
#include <utility>

namespace quillora {

namespace {

// Escapes the four characters that could open markup or end a double-quoted attribute; single
// quotes pass through. It works byte by byte, so UTF-8 sequences are copied unchanged.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Keys take the form permission_flow.linux.<pane raw value>.<reason raw value>, or ".ready" for a
// granted status without a reason; a combination not listed here gives no instruction.
constexpr std::array kInstructions{
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.accessibility.x11Ready",
        "Granted: Quillora can type into the window in front through the X server's XTEST extension."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.accessibility.x11CompatibilityOnly",
        "Works for X11 windows only: this Wayland session runs an X11 compatibility server. To type into every window, "
        "choose an X11 session at the login screen."},
    std::pair<std::string_view, std::string_view>{"permission_flow.linux.accessibility.waylandWithoutX11",
                                                  "Typing into other windows needs an X11 session. Log out, choose an "
                                                  "X11 session at the login screen, then start Quillora again."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.accessibility.noDisplay",
        "No X11 display is reachable. Start Quillora from an X11 desktop session."},
    std::pair<std::string_view, std::string_view>{"permission_flow.linux.accessibility.missingExtension",
                                                  "The X server lacks the XTEST extension. Enable it in the X server's "
                                                  "configuration, then start Quillora again."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.inputMonitoring.x11Ready",
        "Granted: Quillora can watch its hotkeys through the X server's XInput2 extension."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.inputMonitoring.x11CompatibilityOnly",
        "Works for X11 windows only: hotkeys are seen while an X11 window is in front. For every window, choose an X11 "
        "session at the login screen."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.inputMonitoring.waylandWithoutX11",
        "Hotkeys need an X11 session. Log out, choose an X11 session at the login screen, then start Quillora again."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.inputMonitoring.noDisplay",
        "No X11 display is reachable. Start Quillora from an X11 desktop session."},
    std::pair<std::string_view, std::string_view>{"permission_flow.linux.inputMonitoring.missingExtension",
                                                  "The X server lacks the XInput2 extension. Enable it in the X "
                                                  "server's configuration, then start Quillora again."},
    std::pair<std::string_view, std::string_view>{"permission_flow.linux.microphone.ready",
                                                  "Granted: the sound server offers a microphone."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.microphone.noSoundServer",
        "No sound server answers. Start PipeWire or PulseAudio, then try again."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.microphone.refused",
        "The sound server refused the connection. Check its access settings, then try again."},
    std::pair<std::string_view, std::string_view>{
        "permission_flow.linux.microphone.noInputSource",
        "The sound server offers no microphone. Connect one, or turn an input on in the sound settings."},
};

} // namespace

std::string permissionPanelHeadingHtml(std::string_view format, std::string_view appName, std::string_view paneTitle) {
    // Counts "**" without overlap; an odd count means an unbalanced marker, and then every "**" is
    // printed as it stands rather than leaving a <b> open.
    std::size_t pairs = 0;
    for (auto at = format.find("**"); at != std::string_view::npos; at = format.find("**", at + 2))
        ++pairs;
    const bool styled = pairs % 2 == 0;
    const std::array<std::string_view, 2> names{appName, paneTitle};
    std::size_t nextName = 0;
    bool bold = false;
    std::string out;
    for (std::size_t i = 0; i < format.size();) {
        // Tokens are read left to right: "**" is checked before "%@", and anything else is copied
        // one byte at a time.
        if (styled && format.compare(i, 2, "**") == 0) {
            out += bold ? "</b>" : "<b>";
            bold = !bold;
            i += 2;
        } else if (format.compare(i, 2, "%@") == 0) {
            // The first "%@" gets the app name, the second the pane title and any further one
            // nothing; e.g. "Allow **%@** in %@" with "Notes" and "Microphone" gives "Allow
            // <b>Notes</b> in Microphone".
            out += nextName < names.size() ? escapeHtml(names[nextName++]) : std::string();
            i += 2;
        } else {
            // Escaping the format text too means a literal "<" in a translated format cannot add
            // markup.
            out += escapeHtml(format.substr(i, 1));
            ++i;
        }
    }
    return out;
}

std::optional<PermissionInstructionText> permissionInstructionText(PermissionFlowPane pane,
                                                                   const PermissionStatus& status) {
    // A reason takes precedence over the state; without one, only a granted state maps to "ready",
    // and any other state has no instruction.
    const std::string reason = status.reason ? std::string(rawValue(*status.reason))
                               : status.state == PermissionAuthorizationState::granted ? "ready"
                                                                                       : "";
    if (reason.empty())
        return std::nullopt;
    // E.g. the microphone pane, granted and without a reason, gives
    // "permission_flow.linux.microphone.ready".
    const std::string key = "permission_flow.linux." + std::string(rawValue(pane)) + "." + reason;
    for (const auto& [k, english] : kInstructions)
        if (k == key)
            return PermissionInstructionText{key, std::string(english)};
    return std::nullopt;
}

// Only a granted state marks the button as done; notGranted and unknown share the arrow symbol but
// have different title keys.
PermissionFlowButtonState PermissionFlowButtonState::make(PermissionAuthorizationState state) {
    switch (state) {
    case PermissionAuthorizationState::granted:
        return {"permission_flow.button.granted", "checkmark.seal.fill", true};
    case PermissionAuthorizationState::notGranted:
        return {"permission_flow.button.grant", "arrow.right.circle.fill", false};
    case PermissionAuthorizationState::unknown:
        return {"permission_flow.button.open", "arrow.right.circle.fill", false};
    case PermissionAuthorizationState::checking:
        return {"permission_flow.button.checking", "clock", false};
    }
    // Reached only for a value outside the four enumerators, which is shown as still checking.
    return {"permission_flow.button.checking", "clock", false};
}

std::string defaultButtonTitle(std::string_view titleKey) {
    constexpr std::array kTitles{
        std::pair<std::string_view, std::string_view>{"permission_flow.button.granted", "Granted"},
        std::pair<std::string_view, std::string_view>{"permission_flow.button.grant", "Grant"},
        std::pair<std::string_view, std::string_view>{"permission_flow.button.open", "Open"},
        std::pair<std::string_view, std::string_view>{"permission_flow.button.checking", "Checking..."},
    };
    for (const auto& [key, title] : kTitles)
        if (key == titleKey)
            return std::string(title);
    // An unknown key is returned as its own title, so a missing entry shows the key rather than
    // empty text.
    return std::string(titleKey);
}

} // namespace quillora
