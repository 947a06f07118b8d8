/*
 * Checks FreedesktopFileRevealer, which asks a FileManager1 object on the session bus to show an
 * item through ShowItems and otherwise opens the item's parent folder through the desktop
 * launcher. Each test points DBUS_SESSION_BUS_ADDRESS at a private bus, and the fixture's
 * destructor unsets it again. FakeDesktopLauncher records the files it was asked to open and can
 * be made to fail.
 */
#include "os/linux/freedesktop_file_revealer.h"

#include "support/fake_desktop_launcher.h"
#include "support/private_bus_object.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora {
namespace {

// Introspection data for the one method called: an array of strings and one string, both inputs.
constexpr const char* kFileManager = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

class FileRevealerTest : public ::testing::Test {
protected:
    void useBus(const std::string& address) { ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }
    ~FileRevealerTest() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    test::TempDir dir;
    test::FakeDesktopLauncher launcher;
};

TEST_F(FileRevealerTest, FileManagerShowsTheItemByItsFileURI) {
    // The handler answers every call with an empty reply.
    test::PrivateBusObject manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManager,
                                   [](const std::string&, const std::string&) { return std::string("()"); });
    useBus(manager.address());
    // Reveals the folder itself: the parent of the written file, a name with spaces, "#", "?" and
    // Chinese text.
    const auto run = dir.write("recordings/20260101 語音 #1?/audio.wav", "").parent_path();
    linux::FreedesktopFileRevealer(launcher).reveal(run);
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    // Spaces, "#", "?" and the Chinese bytes are percent-encoded, so the name cannot be read as a query or fragment.
    EXPECT_EQ(calls[0].arguments,
              "(['file://" + (dir.path() / "recordings").string() + "/20260101%20%E8%AA%9E%E9%9F%B3%20%231%3F'], '')");
    // When the manager answers, the launcher is never used.
    EXPECT_TRUE(launcher.openedFiles().empty());
}

TEST_F(FileRevealerTest, WithoutAFileManagerTheParentFolderOpens) {
    const auto run = dir.write("recordings/run-1/audio.wav", "").parent_path();
    struct Case {
        const char* name;
        bool managerRefuses; // a file manager is on the bus but answers with an error
        bool noBus;
    };
    // Each case, including a bus address whose socket is never created, must end with the parent
    // "recordings" being opened.
    for (const Case& c : {Case{"no file manager on the bus", false, false}, Case{"file manager fails", true, false},
                          Case{"no session bus", false, true}}) {
        SCOPED_TRACE(c.name);
        test::FakeDesktopLauncher fresh;
        std::unique_ptr<test::PrivateBusObject> bus;
        if (c.managerRefuses)
            bus = std::make_unique<test::PrivateBusObject>(
                "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManager,
                [](const std::string&, const std::string&) { return std::nullopt; });
        else if (!c.noBus)
            bus = std::make_unique<test::PrivateBusObject>();
        useBus(c.noBus ? "unix:path=" + (dir.path() / "no-bus").string() : bus->address());
        linux::FreedesktopFileRevealer(fresh).reveal(run);
        EXPECT_EQ(fresh.openedFiles(), std::vector<std::filesystem::path>{dir.path() / "recordings"});
    }
}

TEST_F(FileRevealerTest, FailureOfTheFallbackReachesTheCaller) {
    test::PrivateBusObject emptyBus;
    useBus(emptyBus.address());
    // The empty bus forces the fallback, and the launcher failure must reach the caller as
    // DesktopLaunchError.
    launcher.failure = "no handler for folders";
    EXPECT_THROW(linux::FreedesktopFileRevealer(launcher).reveal(dir.path() / "x"), DesktopLaunchError);
}

} // namespace
} // namespace quillora
