/*
 * Answers whether synthetic keys and global key observation can work by opening a short-lived X
 * connection of its own and checking the extension each one needs. The connection closes when the
 * unique_ptr leaves scope on return.
 */
#include "os/linux/x11_session_probe.h"

#include "os/linux/xcb_connection.h"

#include <xcb/xinput.h>

#include <exception>
#include <memory>
#include <optional>

namespace quillora::linux {

namespace {

// Returns nullopt on success and leaves the connection in `x`; otherwise returns why no connection
// could be made. Any exception thrown by the constructor is reported as noDisplay.
std::optional<SessionAvailability> connect(std::unique_ptr<XcbConnection>& x) {
    const auto session = detectDisplaySession();
    if (session != SessionAvailability::available)
        return session;
    try {
        x = std::make_unique<XcbConnection>();
    } catch (const std::exception&) {
        return SessionAvailability::noDisplay;
    }
    return std::nullopt;
}

} // namespace

SessionAvailability syntheticKeysAvailability() {
    std::unique_ptr<XcbConnection> x;
    if (const auto failed = connect(x))
        return *failed;
    return x->hasExtension("XTEST") ? SessionAvailability::available : SessionAvailability::missingExtension;
}

SessionAvailability keyObservationAvailability() {
    std::unique_ptr<XcbConnection> x;
    if (const auto failed = connect(x))
        return *failed;
    // Reads the extension presence that xcb caches for the connection.
    const auto* extension = xcb_get_extension_data(x->get(), &xcb_input_id);
    if (extension == nullptr || extension->present == 0)
        return SessionAvailability::missingExtension;
    // Asks for XInput 2.2 and accepts any server answer of 2.1 or later; a failed reply counts as
    // missing.
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(x->get(), xcb_input_xi_query_version(x->get(), 2, 2), nullptr));
    const bool ok =
        version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
    return ok ? SessionAvailability::available : SessionAvailability::missingExtension;
}

} // namespace quillora::linux
