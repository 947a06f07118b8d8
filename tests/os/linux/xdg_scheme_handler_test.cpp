/*
 * Checks that the Linux scheme handler claims a URL scheme by writing a hidden desktop entry under
 * the user's data folder only when no installed entry already handles it, and that it reports the
 * current default handler as xdg-mime sees it. The fixture points HOME and the XDG folders into a
 * temporary directory and puts executable stub programs there. Each handler gets the program path
 * and the same environment map, so the handler's files and the xdg-mime child look in the same
 * folders. The destructor restores the saved variables so later tests see the original
 * environment.
 */
#include "os/linux/xdg_scheme_handler.h"

#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora {
namespace {

constexpr const char* kScheme = "com.norvale.quillora.dev.auth";

// A user's desktop folders in a temporary directory; xdg-mime, a child of this process, reads them too.
class SchemeDesktop : public ::testing::Test {
protected:
    SchemeDesktop() {
        // Each variable is saved before it is changed, with nullopt for one that was unset, so the
        // destructor can restore it or remove it exactly.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        set("HOME", "home");
        set("XDG_DATA_HOME", "data");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_DATA_DIRS", "system");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        // Empty placeholder files make the home and config folders exist before any handler or
        // xdg-mime looks in them.
        dir_.write("home/.keep", "");
        dir_.write("config/.keep", "");
        // xdg-mime only reports an entry whose program exists.
        for (const char* program : {"build dir/quillora", "other/quillora"}) {
            // The stubs are shell scripts that only the owner can run; the first path contains a
            // space, which the entry's Exec line must quote.
            const auto file = dir_.write(program, "#!/bin/sh\n");
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        }
    }
    ~SchemeDesktop() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // The folder is recorded in environment_ as well as in the process, because the handler is
    // handed environment_.
    void set(const char* name, const char* folder) {
        environment_[name] = (dir_ / folder).string();
        ::setenv(name, environment_[name].c_str(), 1);
    }
    // A relative program is placed under the temporary directory, while one starting with '/' is
    // used as given so a test can pass paths with unquotable characters; program.front() needs a
    // non-empty string.
    linux::XdgSchemeHandler handler(const std::string& program = "build dir/quillora") {
        return linux::XdgSchemeHandler({program.front() == '/' ? program : (dir_ / program).string(), environment_});
    }
    std::filesystem::path hiddenEntry() const { return dir_ / "data/applications/quillora-sign-in-callback.desktop"; }

    test::TempDir dir_;
    Environment environment_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SchemeDesktop, ABuildFolderProgramRegistersAHiddenEntryForItself) {
    // Before any claim the fresh folders name no handler, which is reported as an empty string.
    EXPECT_EQ(handler().currentHandler(kScheme), "");
    ASSERT_TRUE(handler().claim(kScheme));
    // The entry runs the program by its quoted absolute path with %u for the URL, is hidden from
    // menus, and lists the scheme as its only MIME type.
    EXPECT_EQ(readFile(hiddenEntry()),
              "[Desktop Entry]\nType=Application\nName=Quillora\nExec=\"" + (dir_ / "build dir/quillora").string() +
                  "\" %u\n"
                  "NoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/com.norvale.quillora.dev.auth;\n");
    EXPECT_EQ(handler().currentHandler(kScheme), "quillora-sign-in-callback.desktop");

    // A later build folder takes the entry over.
    ASSERT_TRUE(handler("other/quillora").claim(kScheme));
    EXPECT_NE(readFile(hiddenEntry()).find("Exec=\"" + (dir_ / "other/quillora").string() + "\" %u"),
              std::string::npos);
}

TEST_F(SchemeDesktop, AnInstalledEntryIsLeftAloneAndAnotherProgramsIsReplaced) {
    dir_.write("system/applications/quillora.desktop",
               "[Desktop Entry]\nType=Application\nName=Quillora\nExec=quillora %u\nMimeType=x-scheme-handler/" +
                   std::string(kScheme) + ";\n");
    // With an installed entry for the scheme under XDG_DATA_DIRS, the claim succeeds without
    // writing the hidden entry.
    ASSERT_TRUE(handler().claim(kScheme));
    EXPECT_FALSE(std::filesystem::exists(hiddenEntry()));

    dir_.write("data/applications/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n");
    // A mimeapps.list default that points at another program's entry wins over the installed one,
    // so the next claim replaces it with the hidden entry.
    dir_.write("config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/" + std::string(kScheme) + "=other.desktop\n");
    EXPECT_EQ(handler().currentHandler(kScheme), "other.desktop");
    ASSERT_TRUE(handler().claim(kScheme));
    EXPECT_EQ(handler().currentHandler(kScheme), "quillora-sign-in-callback.desktop");
}

TEST_F(SchemeDesktop, NothingIsWrittenForAnUnquotablePathOrABadScheme) {
    // A '$' or a double quote in the program path makes the claim fail, as does a scheme with a
    // space or a slash, and none of these leave an entry behind.
    EXPECT_FALSE(handler("/opt/$HOME/quillora").claim(kScheme));
    EXPECT_FALSE(handler("/opt/a\"b/quillora").claim(kScheme));
    EXPECT_FALSE(handler().claim("bad scheme/x"));
    EXPECT_FALSE(std::filesystem::exists(hiddenEntry()));
}

} // namespace
} // namespace quillora
