/*
 * Tests the login item that registers the program by writing a desktop entry into an autostart
 * folder under a temporary base and unregisters it again. isEnabled() reads what stands at the
 * entry path, treating a Hidden entry or a FIFO as not registered. Enabling also places the icon
 * in the user's theme folder when it can, otherwise it names the icon file. The free helpers for
 * the icon folder and for quoting the Exec argument are checked case by case.
 */
#include "os/linux/xdg_autostart_login_item.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillora {
namespace {

TEST(XdgAutostartLoginItem, RegistersAndUnregisters) {
    test::TempDir temp;
    // The program path holds a space, so the entry's Exec line must quote it.
    linux::XdgAutostartLoginItem item(linux::autostartFolder(temp.path()), "/opt/My Apps/quillora");
    EXPECT_FALSE(item.isEnabled());
    // Unregistering something never registered throws rather than passing silently.
    EXPECT_THROW(item.setEnabled(false), std::runtime_error); // never registered: the caller hears of it

    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    const std::string entry = readFile(temp.path() / "autostart" / "quillora.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Quillora\n"), std::string::npos);
    // The whole path sits in one double-quoted argument.
    EXPECT_NE(entry.find("Exec=\"/opt/My Apps/quillora\"\n"), std::string::npos);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());

    // A desktop that hid the entry has switched it off.
    writeFileAtomically(item.entryPath(), "[Desktop Entry]\nHidden=true\n");
    // The file exists, yet Hidden=true counts as switched off.
    EXPECT_FALSE(item.isEnabled());
}

// What stands in the entry's place is read without blocking: a FIFO there is no registration and holds nobody.
TEST(XdgAutostartLoginItem, AFifoInTheEntrysPlaceIsNoRegistration) {
    test::TempDir temp;
    linux::XdgAutostartLoginItem item(linux::autostartFolder(temp.path()), "/opt/quillora");
    std::filesystem::create_directories(item.entryPath().parent_path());
    // A FIFO with no writer would block a plain open for reading; isEnabled must return false and
    // leave the FIFO in place.
    ASSERT_EQ(::mkfifo(item.entryPath().c_str(), 0600), 0);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(std::filesystem::symlink_status(item.entryPath()).type(), std::filesystem::file_type::fifo);
}

// The entry's icon must resolve: copied into the user's theme, or named by its file when the theme folder cannot
// be written.
TEST(XdgAutostartLoginItem, EntryIconResolves) {
    // Each case gets a fresh folder, and SCOPED_TRACE marks which case failed.
    for (const bool themeWritable : {true, false}) {
        SCOPED_TRACE(themeWritable);
        test::TempDir temp;
        const auto source = temp.path() / "resources" / "quillora.svg";
        std::filesystem::create_directories(source.parent_path());
        writeFileAtomically(source, "<svg/>");
        const auto theme = temp.path() / "data" / "icons" / "hicolor" / "scalable" / "apps";
        if (!themeWritable) {
            std::filesystem::create_directories(theme.parent_path());
            // A regular file where the theme folder belongs makes it impossible to create.
            writeFileAtomically(theme, "a file where the folder belongs");
        }
        linux::XdgAutostartLoginItem item(linux::autostartFolder(temp.path()), "/opt/quillora", {source, theme});
        item.setEnabled(true);
        const std::string entry = readFile(item.entryPath());
        if (themeWritable) {
            // When the copy succeeds the entry names the icon by theme name; otherwise it gives
            // the source file's full path.
            EXPECT_NE(entry.find("\nIcon=quillora\n"), std::string::npos) << entry;
            EXPECT_EQ(readFile(theme / "quillora.svg"), "<svg/>");
        } else {
            EXPECT_NE(entry.find("\nIcon=" + source.string() + "\n"), std::string::npos) << entry;
        }
    }
}

TEST(XdgAutostartLoginItem, UserIconFolder) {
    struct Case {
        Environment environment;
        const char* want;
    };
    // An absolute XDG_DATA_HOME is used; a relative one is ignored like an absent one, falling
    // back to HOME/.local/share.
    for (const auto& [environment, want] : std::vector<Case>{
             {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d/icons/hicolor/scalable/apps"},
             {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/icons/hicolor/scalable/apps"},
             {{{"HOME", "/h"}}, "/h/.local/share/icons/hicolor/scalable/apps"}}) {
        EXPECT_EQ(linux::userScalableIconFolder(environment), want);
    }
}

TEST(XdgAutostartLoginItem, ExecArgumentQuoting) {
    struct Case {
        const char* path;
        const char* want;
    };
    for (auto [path, want] : {Case{"/usr/bin/quillora", "\"/usr/bin/quillora\""},
                              Case{"/a b/$HOME/`x`/\"q\"/\\", "\"/a b/\\$HOME/\\`x\\`/\\\"q\\\"/\\\\\""},
                              Case{"/100%/q", "\"/100%%/q\""}}) {
        EXPECT_EQ(linux::desktopEntryExecArgument(path), want) << path;
    }
}

} // namespace
} // namespace quillora
