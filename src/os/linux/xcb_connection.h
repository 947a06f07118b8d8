#pragma once

#include "os/session_availability.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::linux {

// Which display the session offers: DISPLAY set (X11, also XWayland), a Wayland session without one, or none.
SessionAvailability detectDisplaySession();

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// One connection to the X server of DISPLAY, closed with the object. Atoms are interned once and cached.
class XcbConnection {
public:
    // Throws QuilloraError (with the English reason) when the display cannot be reached.
    XcbConnection();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_screen_t* screen() const { return screen_; }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }
    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }

    xcb_atom_t atom(std::string_view name);
    std::string atomName(xcb_atom_t atom);

    // A property's raw bytes and type; none when absent.
    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
        std::string bytes;
    };
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_ATOM_ANY,
                                     bool deleteAfter = false);
    // A property read in two steps: the request now, its reply later. Several requests sent before the first reply
    // is awaited cost one round trip in all instead of one each.
    xcb_get_property_cookie_t requestProperty(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_ATOM_ANY);
    std::optional<Property> property(xcb_get_property_cookie_t request, xcb_window_t window, xcb_atom_t name,
                                     xcb_atom_t type = XCB_ATOM_ANY);
    // A property's 32-bit values (none unless its format is 32) and its text in UTF-8 (UTF8_STRING, or Latin-1
    // STRING converted; none unless its format is 8).
    static std::vector<std::uint32_t> cardinalsOf(const std::optional<Property>& value);
    static std::optional<std::string> textOf(const std::optional<Property>& value);
    std::optional<std::uint32_t> cardinal(xcb_window_t window, std::string_view name, xcb_atom_t type);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, std::string_view name, xcb_atom_t type);
    // A text property in UTF-8 (UTF8_STRING, or Latin-1 STRING converted).
    std::optional<std::string> text(xcb_window_t window, xcb_atom_t name);

    // A round trip: every request sent before has been handled when this returns.
    void sync();

    // A small unmapped window of our own (to own selections, receive replies).
    xcb_window_t createHiddenWindow(std::uint32_t eventMask);

    bool hasExtension(const char* name);

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = 0;
    std::mutex atomsMutex_;
    std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

// A file descriptor that wakes a poll loop (eventfd), closed with the object.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    int fd() const { return fd_; }
    void notify();
    void drain();

private:
    int fd_ = -1;
};

// Wakes a watch loop once a caller's round trips on the loop's connection are done: the events they read off the
// socket wait in the connection's queue, which no poll announces.
class WakeAfterRoundTrips {
public:
    explicit WakeAfterRoundTrips(WakeSignal& wake) : wake_(wake) {}
    ~WakeAfterRoundTrips() { wake_.notify(); }
    WakeAfterRoundTrips(const WakeAfterRoundTrips&) = delete;
    WakeAfterRoundTrips& operator=(const WakeAfterRoundTrips&) = delete;

private:
    WakeSignal& wake_;
};

// A wait with no time limit: until the connection has data or the wake signal fires.
inline constexpr std::chrono::milliseconds kUntilWoken{-1};

// Waits until the connection has data or the wake signal fires, at most `timeout`.
void waitForEvents(const XcbConnection& connection, const WakeSignal& wake, std::chrono::milliseconds timeout);

std::string latin1ToUtf8(std::string_view latin1);

} // namespace quillora::linux
