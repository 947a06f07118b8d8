#include "onboarding/window/onboarding_controls.h"
#include "support/private_bus_object.h"
#include "support/qt_until.h"
#include "support/qt_x_app.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QVBoxLayout>

namespace quillora {
namespace {

constexpr unsigned kRoleCheckBox = 7;
constexpr unsigned kStateChecked = 4;
constexpr unsigned kStateEnabled = 8;

// A screen reader's side of the accessibility bus: the switch as the desktop's accessibility bridge publishes it,
// reached over a bus of the test's own. The bridge answers on the GUI thread, so every call is made without
// blocking it.
class SwitchOnTheAccessibilityBus : public ::testing::Test {
protected:
    // The desktop's accessibility bus launcher on a session bus of the test's own, asked to enable accessibility as
    // a desktop does when a screen reader runs; the application finds it there at its start. One for the process,
    // as the application is.
    struct AccessibleDesktop {
        AccessibleDesktop() {
            launcher = test::startService(
                {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"},
                {"DBUS_SESSION_BUS_ADDRESS=" + session.address(), "XDG_RUNTIME_DIR=" + runtime.path().string(),
                 "PATH=/usr/bin:/bin", "HOME=" + runtime.path().string()},
                -1, -1, -1, /*ownGroup=*/true);
            setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
        }
        ~AccessibleDesktop() {
            kill(-launcher, SIGTERM); // with the bus it started and the registry activated there
            waitpid(launcher, nullptr, 0);
        }
        test::PrivateBusObject session;
        test::TempDir runtime;
        pid_t launcher = -1;
    };
    static void SetUpTestSuite() {
        static AccessibleDesktop desktop;
        test::QtXApp::instance();
        QAccessible::isActive(); // brings the bridge up
        ASSERT_TRUE(test::qtUntil([] { return QAccessible::isActive(); })) << "the accessibility bridge did not start";
    }
    // The accessibility bus, where the launcher says it is.
    static QString accessibilityBus() {
        QDBusMessage ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        return QDBusConnection::sessionBus().call(ask).arguments().value(0).toString();
    }

    SwitchOnTheAccessibilityBus() : reader_(QDBusConnection::connectToBus(accessibilityBus(), "screen reader")) {}
    ~SwitchOnTheAccessibilityBus() override { QDBusConnection::disconnectFromBus("screen reader"); }

    // The call's reply, the GUI thread running while it comes.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(application(), path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = reader_.asyncCall(message);
        EXPECT_TRUE(test::qtUntil([&] { return pending.isFinished(); })) << method.toStdString();
        return pending.reply();
    }
    // The application's connection: the one on the bus, other than ours, that belongs to this process.
    QString application() {
        if (!application_.isEmpty())
            return application_;
        QDBusMessage list = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "ListNames");
        for (const QString& name : reader_.call(list).arguments().value(0).toStringList()) {
            if (!name.startsWith(':') || name == reader_.baseService())
                continue;
            QDBusMessage pid = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID");
            pid.setArguments({name});
            if (reader_.call(pid).arguments().value(0).toUInt() == unsigned(getpid()))
                application_ = name;
        }
        return application_;
    }
    static QString pathOf(QWidget* widget) {
        return "/org/a11y/atspi/accessible/" +
               QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(widget)));
    }
    QList<unsigned> states(const QString& path) {
        QList<unsigned> words;
        const auto reply = call(path, "org.a11y.atspi.Accessible", "GetState");
        reply.arguments().value(0).value<QDBusArgument>() >> words;
        QList<unsigned> set;
        for (int word = 0; word < words.size(); ++word)
            for (unsigned bit = 0; bit < 32; ++bit)
                if (words[word] & (1u << bit))
                    set << unsigned(word) * 32 + bit;
        return set;
    }
    double value(const QString& path) {
        const auto reply = call(path, "org.freedesktop.DBus.Properties", "Get", {"org.a11y.atspi.Value", "CurrentValue"});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toDouble();
    }
    // The index of the action named `name`, -1 when it is not offered.
    int actionCount(const QString& path) {
        return call(path, "org.freedesktop.DBus.Properties", "Get", {"org.a11y.atspi.Action", "NActions"})
            .arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant()
            .toInt();
    }
    int actionIndex(const QString& path, const QString& name) {
        for (int i = 0, count = actionCount(path); i < count; ++i)
            if (call(path, "org.a11y.atspi.Action", "GetName", {i}).arguments().value(0).toString() == name)
                return i;
        return -1;
    }

    QDBusConnection reader_;
    QString application_;
};

// What a screen reader finds: a check box with its value and checked state, a press that flips it as a click
// does (the owner hears of it), and, while disabled, no press: nothing it is offered changes the switch.
TEST_F(SwitchOnTheAccessibilityBus, ACheckBoxThatAPressFlips) {
    ASSERT_TRUE(reader_.isConnected());
    QWidget window;
    auto* toggle = new OnboardingToggle(&window);
    toggle->setAccessibleName("登入時自動開啟 Quillora");
    new QVBoxLayout(&window);
    window.layout()->addWidget(toggle);
    int clicks = 0;
    QObject::connect(toggle, &QAbstractButton::clicked, [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(test::qtUntil([&] { return window.isVisible(); }));
    ASSERT_FALSE(application().isEmpty()) << "the application is not on the accessibility bus";
    const QString path = pathOf(toggle);

    EXPECT_EQ(call(path, "org.a11y.atspi.Accessible", "GetRole").arguments().value(0).toUInt(), kRoleCheckBox);
    const auto name = call(path, "org.freedesktop.DBus.Properties", "Get", {"org.a11y.atspi.Accessible", "Name"});
    EXPECT_EQ(name.arguments().value(0).value<QDBusVariant>().variant().toString(), "登入時自動開啟 Quillora");
    EXPECT_FALSE(states(path).contains(kStateChecked));
    EXPECT_EQ(value(path), 0.0);

    const int press = actionIndex(path, "Press");
    ASSERT_GE(press, 0);
    const auto pressed = call(path, "org.a11y.atspi.Action", "DoAction", {press});
    EXPECT_EQ(pressed.type(), QDBusMessage::ReplyMessage) << pressed.errorMessage().toStdString();
    EXPECT_TRUE(pressed.arguments().value(0).toBool());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(states(path).contains(kStateChecked));
    EXPECT_EQ(value(path), 1.0);

    toggle->setEnabled(false);
    EXPECT_FALSE(states(path).contains(kStateEnabled));
    EXPECT_EQ(actionIndex(path, "Press"), -1);
    for (int i = 0; i < actionCount(path); ++i)
        call(path, "org.a11y.atspi.Action", "DoAction", {i});
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(value(path), 1.0);
    EXPECT_EQ(clicks, 1);
}

} // namespace
} // namespace quillora
