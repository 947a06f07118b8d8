#include "os/linux/xdg_autostart_login_item.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(XdgAutostartLoginItem, RegistersAndUnregisters) {
    test::TempDir temp;
    linux::XdgAutostartLoginItem item(linux::autostartFolder(temp.path()), "/opt/My Apps/quillora");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_THROW(item.setEnabled(false), std::runtime_error); // never registered: the caller hears of it

    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    const std::string entry = readFile(temp.path() / "autostart" / "quillora.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Quillora\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"/opt/My Apps/quillora\"\n"), std::string::npos);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());

    // A desktop that hid the entry has switched it off.
    writeFileAtomically(item.entryPath(), "[Desktop Entry]\nHidden=true\n");
    EXPECT_FALSE(item.isEnabled());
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
