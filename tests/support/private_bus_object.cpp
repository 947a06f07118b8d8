/*
 * Runs a private dbus-daemon from a generated config in a temp directory. When given a bus name,
 * it also serves one object on that bus from its own thread, which has its own GLib main context.
 * The constructor blocks until that thread has connected, registered the object and requested the
 * name, and it turns any error into an exception after tearing everything down. Each method call
 * is recorded under the Server mutex before the handler is asked for a reply in GVariant text
 * form. Destruction stops the main loop and joins the thread, then kills and reaps the daemon.
 */
#include "support/private_bus_object.h"

#include "support/spawned_process.h"

#include <gio/gio.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quillora::test {

struct PrivateBusObject::Server {
    std::string busName;
    std::string objectPath;
    std::string introspection;
    Handler handler;
    // The context and loop are created with the Server and released only in its destructor.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable readyChanged;
    bool ready = false;
    std::string startError;
    std::vector<Call> calls;

    // This is the static GDBus method callback; `data` is the Server that run registers as user
    // data.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Server*>(data);
        // The arguments are printed without type annotations, which is the text form the handler
        // receives.
        gchar* printed = g_variant_print(parameters, FALSE);
        const std::string arguments = printed;
        g_free(printed);
        {
            std::lock_guard lock(self->mutex);
            self->calls.push_back({method, arguments});
        }
        // The handler runs on the server thread without the mutex held.
        const auto reply = self->handler(method, arguments);
        // A reply that fails to parse is treated like no reply and becomes the generic D-Bus
        // Failed error.
        GVariant* value = reply ? g_variant_parse(nullptr, reply->c_str(), nullptr, nullptr, nullptr) : nullptr;
        if (value)
            g_dbus_method_invocation_return_value(invocation, value);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the test object refused the call");
    }

    void run(const std::string& address) {
        // The context is pushed as thread default so the connection's callbacks are dispatched on
        // it, and `loop` drives that context below.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // Only the first interface in the introspection XML is registered.
        GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(introspection.c_str(), &error) : nullptr;
        if (node) {
            static const GDBusInterfaceVTable vtable{&Server::call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection, objectPath.c_str(), node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            g_dbus_node_info_unref(node);
            // The reply to RequestName comes after the name is ours, so callers find it once `ready` is set.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", busName.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (reply)
                g_variant_unref(reply);
        }
        {
            // `ready` is set even on failure, so the constructor's wait always ends; startError
            // carries whatever error was reported.
            std::lock_guard lock(mutex);
            if (error)
                startError = error->message;
            ready = true;
        }
        readyChanged.notify_all();
        g_clear_error(&error);
        // The loop runs only when there is a connection; without one the thread ends right after
        // reporting.
        if (connection) {
            g_main_loop_run(loop);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
    }

    // The loop is quit first so run can return and the thread can be joined; the loop and context
    // are freed only after that.
    ~Server() {
        g_main_loop_quit(loop);
        if (thread.joinable())
            thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

PrivateBusObject::PrivateBusObject() {
    startDaemon();
}

PrivateBusObject::PrivateBusObject(const std::string& busName, const std::string& objectPath,
                                   const std::string& introspection, Handler handler) {
    startDaemon();
    server_ = std::make_unique<Server>();
    server_->busName = busName;
    server_->objectPath = objectPath;
    server_->introspection = introspection;
    server_->handler = std::move(handler);
    // The thread reaches server_ through `this`, which was assigned on the line above.
    server_->thread = std::thread([this] { server_->run(address_); });
    std::unique_lock lock(server_->mutex);
    // Waits until run has finished setting up, whether it succeeded or not.
    server_->readyChanged.wait(lock, [this] { return server_->ready; });
    if (!server_->startError.empty()) {
        const auto message = server_->startError;
        // The lock is released before reset because destroying the Server destroys the mutex it
        // holds.
        lock.unlock();
        // Reset joins the server thread. The daemon is then stopped and reaped here, because the
        // destructor does not run when a constructor throws.
        server_.reset();
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        throw std::runtime_error("the test's bus object did not start: " + message);
    }
}

PrivateBusObject::~PrivateBusObject() {
    // The Server goes first, so its thread is joined before the daemon it is connected to is
    // killed.
    server_.reset();
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
}

// A bus with no object has no server and reports no calls.
std::vector<PrivateBusObject::Call> PrivateBusObject::calls() const {
    if (!server_)
        return {};
    std::lock_guard lock(server_->mutex);
    return server_->calls;
}

void PrivateBusObject::startDaemon() {
    const auto root = dir_.path();
    // No <servicedir>: nothing is started on demand, so only the test's own object answers.
    const auto config = root / "session.conf";
    // The daemon listens on a unix socket in the temp dir, uses EXTERNAL authentication, and its
    // policy allows any send, eavesdropping and owning any name.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << root.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // The daemon reports its bus address over this pipe; O_CLOEXEC keeps both ends out of any
    // other children.
    int addressPipe[2];
    if (::pipe2(addressPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    daemon_ = startService(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1", "--nopidfile"},
        {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "LANG=C.UTF-8"}, -1, addressPipe[1]);
    ::close(addressPipe[1]);
    char c;
    // The parent's write end is closed first, so the read hits end of file if the daemon exits
    // without printing. Reading stops at the first newline, so only the address line is kept.
    while (::read(addressPipe[0], &c, 1) == 1 && c != '\n')
        address_ += c;
    ::close(addressPipe[0]);
    // No address means the daemon did not come up, so it is stopped and reaped before throwing.
    if (address_.empty()) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        throw std::runtime_error("dbus-daemon did not report a bus address");
    }
}

} // namespace quillora::test
