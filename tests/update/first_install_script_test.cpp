// The install.sh that the package carries, run by /bin/sh as a user runs it from the unpacked package.
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/child_process.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kRunnable = kReadable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = kReadable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// An unpacked package of version 1.0.6 as the packaging script lays it out, with a program that writes the
// arguments it was started with beside itself.
class FirstInstallScript : public ::testing::Test {
protected:
    FirstInstallScript() {
        const fs::path sources = fs::path(QUILLORA_TEST_RESOURCES).parent_path();
        std::string script = readAll(sources / "scripts" / "install-quillora.sh");
        for (auto at = script.find("@VERSION@"); at != std::string::npos; at = script.find("@VERSION@"))
            script.replace(at, 9, "1.0.6");
        writeFile(package() / "install.sh", script, kRunnable);
        writeFile(package() / "bin" / "quillora", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.arguments\"\n",
                  kRunnable);
        writeFile(package() / "share" / "applications" / "quillora.desktop",
                  readAll(fs::path(QUILLORA_TEST_RESOURCES) / "quillora.desktop"));
        writeFile(package() / "share" / "quillora" / "appsettings.json", "{}");
    }

    fs::path package() const { return dir / "package"; }
    fs::path root(const fs::path& home) const { return home / ".local" / "opt" / "quillora"; }

    // Runs install.sh by `shell` with only HOME and PATH set, as `user` when the test runs as root and a user is
    // given.
    ChildProcessResult install(const fs::path& home, std::optional<uid_t> user = std::nullopt,
                               const std::string& shell = "/bin/sh") {
        std::vector<std::string> arguments{"-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin", shell,
                                           (package() / "install.sh").string()};
        if (user && ::getuid() == 0) {
            const std::string id = std::to_string(*user);
            arguments.insert(arguments.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/env"});
            return runChildProcess("/usr/bin/setpriv", arguments, "", {});
        }
        return runChildProcess("/usr/bin/env", arguments, "", {});
    }

    test::TempDir dir;
};

// Characters a shell or a desktop entry would read as syntax, all in the home folder's name. The entry is started
// by GLib's launcher, as a desktop does, so what counts is what really runs.
TEST_F(FirstInstallScript, TheDesktopEntryStartsTheProgramWhateverTheHomeFolderHolds) {
    struct Case {
        std::string home, shell;
    };
    const Case cases[] = {{"plain", "/bin/sh"},
                          {"tom & jerry", "/bin/sh"},
                          {"a|b", "/bin/sh"},
                          {"q\"u'o`t$e \\back;slash", "/bin/sh"},
                          {"bash & co|x", "/bin/bash"}};
    for (const auto& [name, shell] : cases) {
        SCOPED_TRACE(name + " by " + shell);
        const fs::path home = dir / "homes" / name;
        fs::create_directories(home);
        const ChildProcessResult result = install(home, std::nullopt, shell);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(fs::read_symlink(root(home) / "current"), "versions/1.0.6");

        const fs::path entry = home / ".local" / "share" / "applications" / "quillora.desktop";
        const std::string text = readAll(entry);
        EXPECT_NE(text.find("MimeType=x-scheme-handler/quillora;"), std::string::npos) << text;
        const ChildProcessResult launched =
            runChildProcess("/usr/bin/gio", {"launch", entry.string(), "quillora://open"}, "", {});
        ASSERT_EQ(launched.exitStatus, 0) << launched.standardError << text;
        const fs::path program = root(home) / "current" / "bin" / "quillora";
        const fs::path record = root(home) / "versions" / "1.0.6" / "bin" / "quillora.arguments";
        ASSERT_TRUE(test::eventually([&] { return readAll(record).ends_with("\n"); }, 10s)) << text;
        EXPECT_EQ(readAll(record), program.string() + "\nquillora://open\n");
        EXPECT_NE(text.find("\nIcon="), std::string::npos);
        for (const auto& beside : fs::directory_iterator(entry.parent_path()))
            EXPECT_FALSE(beside.path().filename().string().starts_with(".quillora")) << beside.path();
    }
}

// A folder the install must write is read-only: it stops before touching anything and says which one.
TEST_F(FirstInstallScript, AFolderItCannotWriteStopsItBeforeAnyChange) {
    struct Case {
        std::string name;
        std::string readOnly; // below the home folder
        std::string message;
    };
    const Case cases[] = {
        {"applications", ".local/share/applications", "cannot write the desktop entry in "},
        {"versions", ".local/opt/quillora/versions", "cannot write in "},
    };
    constexpr uid_t kUser = 65534;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = dir / "users" / c.name;
        // An earlier install that must stay as it is.
        const fs::path earlier = root(home) / "versions" / "1.0.5" / "bin" / "quillora";
        writeFile(earlier, "#!/bin/sh\n", fs::perms::owner_all);
        fs::create_directory_symlink("versions/1.0.5", root(home) / "current");
        const fs::path applications = home / ".local" / "share" / "applications";
        writeFile(applications / "quillora.desktop", "[Desktop Entry]\nExec=earlier\n");
        if (::getuid() == 0) {
            for (const fs::path& owned : {dir.path(), dir / "users", home})
                ASSERT_EQ(::chown(owned.c_str(), kUser, kUser), 0);
            for (const auto& entry : fs::recursive_directory_iterator(home))
                ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
        }
        fs::permissions(home / c.readOnly, fs::perms::owner_read | fs::perms::owner_exec);

        const ChildProcessResult result = install(home, kUser);
        fs::permissions(home / c.readOnly, fs::perms::owner_all);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(result.standardError.starts_with("Quillora was not installed: " + c.message))
            << result.standardError;
        EXPECT_EQ(fs::read_symlink(root(home) / "current"), "versions/1.0.5");
        EXPECT_EQ(readAll(applications / "quillora.desktop"), "[Desktop Entry]\nExec=earlier\n");
        std::vector<std::string> versions;
        for (const auto& entry : fs::directory_iterator(root(home) / "versions"))
            versions.push_back(entry.path().filename());
        EXPECT_EQ(versions, std::vector<std::string>{"1.0.5"});
        std::vector<std::string> rootEntries;
        for (const auto& entry : fs::directory_iterator(root(home)))
            rootEntries.push_back(entry.path().filename());
        std::sort(rootEntries.begin(), rootEntries.end());
        EXPECT_EQ(rootEntries, (std::vector<std::string>{"current", "versions"}));
    }
}

} // namespace
} // namespace quillora
