#pragma once

#include <string>

namespace quillora {

// Whether a desktop facility works in this session; callers report anything but `available` plainly.
enum class SessionAvailability {
    available,
    noDisplay,         // no DISPLAY, or the X server cannot be reached
    waylandWithoutX11, // a Wayland session without an X11 server to talk to
    missingExtension,  // the X server lacks an extension the facility needs (XTest, XInput2, XFixes)
};

// An English description for the log and for error texts.
inline std::string describe(SessionAvailability availability) {
    switch (availability) {
    case SessionAvailability::available:
        return "available";
    case SessionAvailability::noDisplay:
        return "no X11 display is reachable";
    case SessionAvailability::waylandWithoutX11:
        return "this Wayland session offers no X11 display; global keys, synthetic keys and the window list are "
               "not available";
    case SessionAvailability::missingExtension:
        return "the X server lacks a required extension";
    }
    return "unknown";
}

} // namespace quillora
