/*
 * Shows desktop notifications through the session bus's org.freedesktop.Notifications service.
 * Each notify opens its own bus connection, then asks for the server's capabilities to decide
 * whether to escape the body, and then calls Notify. The ids returned are remembered per replace
 * key under `mutex_`, so a later notification with the same key replaces the earlier one on
 * screen.
 */
#include "os/linux/freedesktop_notifier.h"

#include <gio/gio.h>

#include <memory>
#include <stdexcept>

namespace quillora::linux {
namespace {

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 3000;

// Takes ownership of the GError and frees it after its message is copied into the exception. A
// null error gives a generic message.
[[noreturn]] void fail(GError* raw) {
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    throw std::runtime_error(error ? error->message : "unknown D-Bus error");
}

// True only when GetCapabilities lists "body-markup". A failed call also gives true, so the body
// is then escaped.
bool serverReadsMarkup(GDBusConnection* bus) {
    GError* raw = nullptr;
    std::unique_ptr<GVariant, VariantDeleter> reply(g_dbus_connection_call_sync(
        bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &raw));
    if (!reply) {
        if (raw) g_error_free(raw);
        return true; // escaping is the safe guess
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    const gchar* capability = nullptr;
    bool markup = false;
    while (g_variant_iter_loop(iter, "&s", &capability))
        if (std::string_view(capability) == "body-markup") markup = true;
    g_variant_iter_free(iter);
    return markup;
}

} // namespace

// Replaces only '&', '<' and '>' with entities, so "a<b & c" becomes "a&lt;b &amp; c" and is shown
// literally by a server that reads markup.
std::string escapeNotificationMarkup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

FreedesktopNotifier::FreedesktopNotifier(std::string applicationName) : applicationName_(std::move(applicationName)) {}

void FreedesktopNotifier::notify(const DesktopNotification& notification) {
    // A connection of its own each time: notifications are rare, and a shared connection would outlive a
    // session bus that went away.
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!address) fail(raw);
    std::unique_ptr<GDBusConnection, ObjectDeleter> bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    g_free(address);
    if (!bus) fail(raw);

    const std::string body =
        serverReadsMarkup(bus.get()) ? escapeNotificationMarkup(notification.body) : notification.body;
    std::uint32_t replaces = 0;
    {
        std::lock_guard lock(mutex_);
        // An empty key never replaces anything, and 0 asks the server for a new notification. The
        // lock covers only the map and is not held during the bus call.
        if (auto found = idsByKey_.find(notification.replaceKey);
            !notification.replaceKey.empty() && found != idsByKey_.end())
            replaces = found->second;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Sends an empty icon, no actions and no hints. The timeout of -1 leaves the display time to
    // the server.
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", applicationName_.c_str(), replaces, "",
                                        notification.title.c_str(), body.c_str(), &actions, &hints, -1);
    std::unique_ptr<GVariant, VariantDeleter> reply(
        g_dbus_connection_call_sync(bus.get(), kService, kPath, kService, "Notify", arguments,
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    if (!reply) fail(raw);
    std::uint32_t id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    // Stores the server's id for the key, so the next notification with this key replaces this
    // one.
    if (!notification.replaceKey.empty()) {
        std::lock_guard lock(mutex_);
        idsByKey_[notification.replaceKey] = id;
    }
}

} // namespace quillora::linux
