/*
 * Wraps one xcb connection with the helpers the X11 code shares. Atoms are cached in both
 * directions under a mutex, and property values are read in slices and decoded by format. Creating
 * the connection fails early when the environment names no X display. WakeSignal is an eventfd
 * that another thread signals, and waitForEvents polls it together with the X socket, so that
 * thread can interrupt a sleeping event loop.
 */
#include "os/linux/xcb_connection.h"

#include "credentials/core/quillora_error.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quillora::linux {

// A non-empty DISPLAY wins even inside a Wayland session. Without it, either Wayland variable
// gives waylandWithoutX11.
SessionAvailability detectDisplaySession() {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0')
        return SessionAvailability::available;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    if ((wayland != nullptr && *wayland != '\0') ||
        (sessionType != nullptr && std::strcmp(sessionType, "wayland") == 0))
        return SessionAvailability::waylandWithoutX11;
    return SessionAvailability::noDisplay;
}

XcbConnection::XcbConnection() {
    const auto session = detectDisplaySession();
    if (session != SessionAvailability::available)
        throw QuilloraError(describe(session));
    int screenNumber = 0;
    // A null display name makes xcb use DISPLAY, which was found non-empty above, so building the
    // message string below is well defined.
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        // A connection that failed must still be disconnected to free it.
        xcb_disconnect(connection_);
        connection_ = nullptr;
        throw QuilloraError("cannot connect to the X11 display " + std::string(std::getenv("DISPLAY")));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    screen_ = it.data;
    root_ = screen_->root;
}

XcbConnection::~XcbConnection() {
    if (connection_ != nullptr)
        xcb_disconnect(connection_);
}

// The round trip runs outside the lock, so two threads may both ask for one name; emplace keeps
// the first answer. A failure returns NONE and is not cached.
xcb_atom_t XcbConnection::atom(std::string_view name) {
    {
        std::lock_guard lock(atomsMutex_);
        if (const auto found = atoms_.find(name); found != atoms_.end())
            return found->second;
    }
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!reply)
        return XCB_ATOM_NONE;
    std::lock_guard lock(atomsMutex_);
    atoms_.emplace(std::string(name), reply->atom);
    return reply->atom;
}

// The reverse lookup scans the cache linearly. A failure returns an empty string, which is not
// cached.
std::string XcbConnection::atomName(xcb_atom_t atom) {
    {
        std::lock_guard lock(atomsMutex_);
        for (const auto& [name, value] : atoms_)
            if (value == atom)
                return name;
    }
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply)
        return {};
    std::string name(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    std::lock_guard lock(atomsMutex_);
    atoms_.emplace(name, atom);
    return name;
}

namespace {

// Properties are read in slices of 1 MiB (in 32-bit units), so a big one never needs one huge reply.
constexpr std::uint32_t kPropertySlice = 1 << 18;

} // namespace

std::optional<XcbConnection::Property> XcbConnection::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                               bool deleteAfter) {
    // The property is deleted only after a successful read; the delete request is queued but not
    // flushed here.
    auto result = property(requestProperty(window, name, type), window, name, type);
    if (result && deleteAfter)
        xcb_delete_property(connection_, window, name);
    return result;
}

// Sends the first slice request without waiting, so a caller can issue several requests before
// collecting the replies.
xcb_get_property_cookie_t XcbConnection::requestProperty(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    return xcb_get_property(connection_, 0, window, name, type, 0, kPropertySlice);
}

std::optional<XcbConnection::Property> XcbConnection::property(xcb_get_property_cookie_t request, xcb_window_t window,
                                                               xcb_atom_t name, xcb_atom_t type) {
    Property result;
    std::uint32_t offset = 0;
    // Example: a 2.5 MiB value arrives as 1 MiB, then 1 MiB from offset 262144 units, then 0.5 MiB
    // from offset 524288 units. A missing property, or a failed reply at any point, discards the
    // whole result.
    while (true) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, request, nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE)
            return std::nullopt;
        result.type = reply->type;
        result.format = reply->format;
        const auto length = xcb_get_property_value_length(reply.get());
        result.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            static_cast<std::size_t>(length));
        if (reply->bytes_after == 0)
            break;
        offset += static_cast<std::uint32_t>(length) / 4;
        request = xcb_get_property(connection_, 0, window, name, type, offset, kPropertySlice);
    }
    return result;
}

// Only format-32 values decode; trailing bytes short of four are dropped.
std::vector<std::uint32_t> XcbConnection::cardinalsOf(const std::optional<Property>& value) {
    std::vector<std::uint32_t> result;
    if (!value || value->format != 32)
        return result;
    result.resize(value->bytes.size() / 4);
    std::memcpy(result.data(), value->bytes.data(), result.size() * 4);
    return result;
}

// Only format-8 values decode; STRING is converted from Latin-1, and any other type is returned as
// it is.
std::optional<std::string> XcbConnection::textOf(const std::optional<Property>& value) {
    if (!value || value->format != 8)
        return std::nullopt;
    if (value->type == XCB_ATOM_STRING)
        return latin1ToUtf8(value->bytes);
    return value->bytes;
}

std::optional<std::uint32_t> XcbConnection::cardinal(xcb_window_t window, std::string_view name, xcb_atom_t type) {
    const auto values = cardinals(window, name, type);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

std::vector<std::uint32_t> XcbConnection::cardinals(xcb_window_t window, std::string_view name, xcb_atom_t type) {
    return cardinalsOf(property(window, atom(name), type));
}

std::optional<std::string> XcbConnection::text(xcb_window_t window, xcb_atom_t name) {
    return textOf(property(window, name));
}

void XcbConnection::sync() {
    // When this round trip returns, the server has processed every earlier request on the
    // connection.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

xcb_window_t XcbConnection::createHiddenWindow(std::uint32_t eventMask) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {eventMask};
    // An input-only 1×1 window placed off screen; nothing here maps it, so it stays invisible
    // while still receiving events.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
    xcb_flush(connection_);
    return window;
}

bool XcbConnection::hasExtension(const char* name) {
    XcbReply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply && reply->present != 0;
}

// Non-blocking, so drain() returns at once even when nothing was notified.
WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw QuilloraError("cannot create an event descriptor");
}

WakeSignal::~WakeSignal() {
    ::close(fd_);
}

void WakeSignal::notify() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

void WakeSignal::drain() {
    std::uint64_t value;
    [[maybe_unused]] const auto read = ::read(fd_, &value, sizeof value);
}

// Returns when either descriptor is readable or the timeout passes; the caller checks for itself
// what is ready.
void waitForEvents(const XcbConnection& connection, const WakeSignal& wake, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{connection.fileDescriptor(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(timeout.count()));
}

// Each byte from 0x80 up becomes two UTF-8 bytes. Example: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
// 0x29 = 0xA9.
std::string latin1ToUtf8(std::string_view latin1) {
    std::string result;
    for (const unsigned char c : latin1) {
        if (c < 0x80) {
            result.push_back(static_cast<char>(c));
        } else {
            result.push_back(static_cast<char>(0xC0 | (c >> 6)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return result;
}

} // namespace quillora::linux
