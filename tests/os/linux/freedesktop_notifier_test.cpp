#include "os/linux/freedesktop_notifier.h"

#include "support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillora {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

struct Received {
    std::string appName;
    unsigned replaces = 0;
    std::string summary;
    std::string body;
};

// A session bus of the test's own with a notification server on it that records what it is asked to show.
class NotificationServer {
public:
    explicit NotificationServer(bool markup) : markup_(markup) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char daemon[] = "dbus-daemon", session[] = "--session", nofork[] = "--nofork", print[] = "--print-address=1";
        char* argv[] = {daemon, session, nofork, print, nullptr};
        if (::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start dbus-daemon");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        pollfd watched{out[0], POLLIN, 0};
        while (::poll(&watched, 1, 5000) > 0) {
            char c;
            if (::read(out[0], &c, 1) != 1 || c == '\n') break;
            address_ += c;
        }
        ::close(out[0]);
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");

        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            GError* error = nullptr;
            connection_ = g_dbus_connection_new_for_address_sync(
                address_.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable{&NotificationServer::call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            {
                std::lock_guard lock(mutex_);
                ready_ = true;
            }
            g_main_loop_run(loop_);
            g_object_unref(connection_);
            g_main_context_pop_thread_default(context_);
        });
        while (true) {
            std::lock_guard lock(mutex_);
            if (ready_) break;
        }
    }
    ~NotificationServer() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
    const std::string& address() const { return address_; }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        if (std::string_view(method) == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&caps, "s", "body");
            if (self->markup_) g_variant_builder_add(&caps, "s", "body-markup");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
            return;
        }
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter *actions = nullptr, *hints = nullptr;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        std::lock_guard lock(self->mutex_);
        self->received_.push_back({app, replaces, summary, body});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 40u + self->received_.size()));
    }

    bool markup_;
    pid_t daemon_ = -1;
    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    bool ready_ = false;
    std::vector<Received> received_;
};

class NotifierTest : public ::testing::Test {
protected:
    void useBus(const std::string& address) { ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }
    ~NotifierTest() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

TEST_F(NotifierTest, ShowsPlainTextAndReplacesByKey) {
    NotificationServer server(/*markup=*/true);
    useBus(server.address());
    linux::FreedesktopNotifier notifier;
    notifier.notify({"Quillora - User Prompt", "已切換為：<b>Mail</b> & co\n快捷鍵：1", ""});
    notifier.notify({"Quillora 學員 AI 服務", "first", "quillora-student-provider-warning"});
    notifier.notify({"Quillora 學員 AI 服務", "second", "quillora-student-provider-warning"});
    const auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].appName, "Quillora");
    EXPECT_EQ(got[0].summary, "Quillora - User Prompt");
    EXPECT_EQ(got[0].body, "已切換為：&lt;b&gt;Mail&lt;/b&gt; &amp; co\n快捷鍵：1"); // the server reads markup
    EXPECT_EQ(got[1].replaces, 0u);
    EXPECT_EQ(got[2].replaces, 42u); // the id the server gave the first warning
}

TEST_F(NotifierTest, BodyStaysAsItIsForAServerWithoutMarkup) {
    NotificationServer server(/*markup=*/false);
    useBus(server.address());
    linux::FreedesktopNotifier notifier;
    notifier.notify({"t", "<b>x</b> & y", ""});
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].body, "<b>x</b> & y");
}

TEST_F(NotifierTest, MissingServiceIsAnError) {
    test::TempDir temp;
    useBus("unix:path=" + (temp.path() / "no-bus").string());
    linux::FreedesktopNotifier notifier;
    EXPECT_THROW(notifier.notify({"t", "b", ""}), std::runtime_error);
}

} // namespace
} // namespace quillora
