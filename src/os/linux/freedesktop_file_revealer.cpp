#include "os/linux/freedesktop_file_revealer.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quillora::linux {
namespace {

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
// A file manager started on demand by the bus may take a moment; a hung one must not hold the caller longer.
constexpr int kCallTimeoutMs = 5000;

// Whether the session's file manager accepted the request; any failure (no bus, no such service) is false.
bool showItems(const std::filesystem::path& item) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return false;
    }
    // A connection of its own: reveals are rare, and a shared one would outlive a session bus that went away.
    std::unique_ptr<GDBusConnection, ObjectDeleter> bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The file URI percent-encodes every byte a URI cannot carry, so any file name arrives as it is.
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), kService, kPath, kService, "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace

FreedesktopFileRevealer::FreedesktopFileRevealer(DesktopLauncher& launcher) : launcher_(launcher) {}

void FreedesktopFileRevealer::reveal(const std::filesystem::path& item) {
    const auto absolute = std::filesystem::absolute(item).lexically_normal();
    if (showItems(absolute))
        return;
    auto folder = absolute.has_filename() ? absolute.parent_path() : absolute.parent_path().parent_path();
    launcher_.openFile(folder);
}

} // namespace quillora::linux
