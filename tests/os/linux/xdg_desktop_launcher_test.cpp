#include "os/linux/xdg_desktop_launcher.h"

#include "os/desktop_entry.h"
#include "support/desktop_launcher_contract.h"
#include "support/fake_desktop_launcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// A desktop of its own in a temporary folder: application entries whose programs write what they were given
// into marker files, and xdg-open's default handlers set in mimeapps.list.
class TestDesktop {
public:
    TestDesktop() {
        dir_.write("home/.keep", "");
        dir_.write("markers/.keep", "");
        const auto recorder =
            dir_.write("bin/record", "#!/bin/sh\n"
                                     "out=\"" +
                                         (dir_ / "markers").string() +
                                         "/$1\"; shift\n"
                                         ": > \"$out.tmp\"\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                         "pwd > \"$out.cwd\"\n"
                                         "mv \"$out.tmp\" \"$out\"\n");
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        writeEntry("data/applications/quillora-recorder.desktop", "Recorder", "launch %U");
        writeEntry("data/applications/url-handler.desktop", "URL handler", "url %u");
        writeEntry("data/applications/file-handler.desktop", "File handler", "file %f");
        writeEntry("elsewhere/outside.desktop", "Outside", "outside %U");
        dir_.write("config/mimeapps.list", "[Default Applications]\n"
                                           "x-scheme-handler/https=url-handler.desktop\n"
                                           "text/plain=file-handler.desktop\n");
        dir_.write("doc.txt", "some text\n");
    }

    std::filesystem::path writeEntry(const std::string& relative, const std::string& name, const std::string& args,
                                     const std::string& extra = "") {
        return dir_.write(relative, "[Desktop Entry]\nType=Application\nName=" + name +
                                        "\nExec=" + (dir_ / "bin/record").string() + " " + args + "\n" + extra);
    }

    Environment environment() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (dir_ / "home").string()},
                {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"XDG_DATA_HOME", (dir_ / "data").string()},
                {"XDG_DATA_DIRS", (dir_ / "system").string()},
                // xdg-open only asks mimeapps.list for a handler when a session display is named.
                {"WAYLAND_DISPLAY", "quillora-test"},
                {"LANG", "C.UTF-8"}};
    }

    // The arguments the program of marker `name` received, once it has written them; consumed.
    std::vector<std::string> waitForMarker(const std::string& name) const {
        const auto file = dir_ / "markers" / name;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(file);
        return lines;
    }

    std::string cwdOf(const std::string& name) const {
        std::ifstream in(dir_ / "markers" / (name + ".cwd"));
        std::string line;
        std::getline(in, line);
        return line;
    }

    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
};

std::string firstOf(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : lines.front();
}

TEST(XdgDesktopLauncher, KeepsTheDesktopLauncherContract) {
    TestDesktop desktop;
    linux::XdgDesktopLauncher launcher({desktop.environment()});
    test::checkDesktopLauncherContract(launcher,
                                       {desktop.dir() / "data/applications/quillora-recorder.desktop",
                                        desktop.dir() / "elsewhere/outside.desktop", desktop.dir() / "doc.txt",
                                        [&] { return desktop.waitForMarker("launch"); },
                                        [&] { return firstOf(desktop.waitForMarker("url")); },
                                        [&] { return firstOf(desktop.waitForMarker("file")); }});
}

TEST(FakeDesktopLauncher, KeepsTheDesktopLauncherContract) {
    test::TempDir dir;
    const auto listed = dir.write("apps/listed.desktop", "[Desktop Entry]\nType=Application\nName=L\nExec=l %U\n");
    const auto unlisted = dir.write("other/unlisted.desktop", "[Desktop Entry]\nType=Application\nName=U\nExec=u\n");
    const auto document = dir.write("doc.txt", "text");
    test::FakeDesktopLauncher launcher({dir / "apps"});
    test::checkDesktopLauncherContract(launcher,
                                       {listed, unlisted, document, [&] { return launcher.launches().back().targets; },
                                        [&] { return launcher.openedURLs().back(); },
                                        [&] { return launcher.openedFiles().back().string(); }});
}

TEST(XdgDesktopLauncher, ExpandsFieldCodesAndStartsInTheEntrysFolder) {
    TestDesktop desktop;
    const auto entry =
        desktop.writeEntry("data/applications/vendor/codes.desktop", "Codes",
                           "codes \"quoted \\\\$HOME \\\"x\\\"\" %c %k %%literal %i --file=%f %d",
                           "Name[zh_TW]=代碼\nIcon=codes-icon\nPath=" + (desktop.dir() / "home").string() + "\n");
    auto environment = desktop.environment();
    environment["LANG"] = "zh_TW.UTF-8";
    linux::XdgDesktopLauncher launcher({environment});
    launcher.launchDesktopEntry(entry, {"/tmp/one.txt", "/tmp/two.txt"});
    EXPECT_EQ(desktop.waitForMarker("codes"),
              (std::vector<std::string>{"quoted $HOME \"x\"", "代碼", entry.string(), "%literal", "--icon",
                                        "codes-icon", "--file=/tmp/one.txt"}));
    EXPECT_EQ(desktop.cwdOf("codes"), (desktop.dir() / "home").string());
}

TEST(XdgDesktopLauncher, LaunchedProgramsInheritNoKeyTheResolverReads) {
    TestDesktop desktop;
    const auto dumper = desktop.dir().write("bin/dump-env", "#!/bin/sh\nenv > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
    std::filesystem::permissions(dumper, std::filesystem::perms::owner_all);
    const auto entry = desktop.dir().write("data/applications/dump.desktop",
                                           "[Desktop Entry]\nType=Application\nName=Dump\nExec=" + dumper.string() +
                                               " " + (desktop.dir() / "markers/env").string() + "\n");
    auto environment = desktop.environment();
    for (const char* name : {"OPENAI_API_KEY", "CUSTOM_LAB_API_KEY", "QUILLORA_TRANSCRIPTION_API_KEY"})
        environment[name] = "sk-leak";
    linux::XdgDesktopLauncher launcher({environment});
    launcher.launchDesktopEntry(entry, {});
    const auto lines = desktop.waitForMarker("env");
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_EQ(line.find("sk-leak"), std::string::npos) << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "LANG=C.UTF-8"), lines.end());
}

TEST(XdgDesktopLauncher, ReportsWhatCannotStart) {
    TestDesktop desktop;
    const auto missingProgram = desktop.dir().write(
        "data/applications/missing.desktop", "[Desktop Entry]\nType=Application\nName=M\nExec=no-such-program-q\n");
    const auto failing = desktop.dir().write("data/applications/failing.desktop",
                                             "[Desktop Entry]\nType=Application\nName=F\nExec=/bin/false\n");
    const auto link = desktop.dir().write("data/applications/link.desktop",
                                          "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.com\n");
    const auto escaping = desktop.dir().write("data/applications/escape.desktop",
                                              "[Desktop Entry]\nType=Application\nName=E\nExec=/bin/true\n");
    linux::XdgDesktopLauncher launcher({desktop.environment()});
    EXPECT_THROW(launcher.launchDesktopEntry(missingProgram, {}), DesktopLaunchError);
    EXPECT_THROW(launcher.launchDesktopEntry(failing, {}), DesktopLaunchError);
    EXPECT_THROW(launcher.launchDesktopEntry(link, {}), DesktopLaunchError);
    // A path that climbs out of the folder is judged by where it ends up.
    EXPECT_THROW(launcher.launchDesktopEntry(desktop.dir() / "data/applications/../../elsewhere/outside.desktop", {}),
                 DesktopLaunchError);
    EXPECT_NO_THROW(launcher.launchDesktopEntry(escaping, {}));

    // No handler for the scheme: xdg-open fails, and so does the launch (watched long enough for a busy machine).
    linux::XdgDesktopLauncher patient({desktop.environment(), 60s});
    EXPECT_THROW(patient.openURL("quillora-unhandled-scheme:thing"), DesktopLaunchError);

    auto withoutXdgOpen = desktop.environment();
    withoutXdgOpen["PATH"] = (desktop.dir() / "bin").string();
    linux::XdgDesktopLauncher bare({withoutXdgOpen});
    EXPECT_FALSE(bare.canOpen());
    EXPECT_THROW(bare.openURL("https://example.com"), DesktopLaunchError);
}

TEST(XdgDesktopLauncher, ReturnsWhileTheLaunchedProgramRuns) {
    TestDesktop desktop;
    const auto sleeper = desktop.dir().write("data/applications/sleeper.desktop",
                                             "[Desktop Entry]\nType=Application\nName=S\nExec=/bin/sleep 3\n");
    linux::XdgDesktopLauncher launcher({desktop.environment(), 100ms});
    const auto start = std::chrono::steady_clock::now();
    launcher.launchDesktopEntry(sleeper, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DesktopEntry, ReadsTheDesktopEntryGroup) {
    const auto entry = DesktopEntry::parse("# comment\n[Other]\nName=Wrong\n[Desktop Entry]\nType=Application\n"
                                           "Name = Editor\nName[de]=Bearbeiter\nName[sr@latin]=Urednik\n"
                                           "Name[pt_BR]=Editor BR\nComment=a\\sb\\\\c\\nd\nNoDisplay=false\n"
                                           "Categories=Utility;Text\\;Edit;;\n[Desktop Action new]\nName=New\n");
    EXPECT_EQ(entry.value("Name"), "Editor");
    EXPECT_EQ(entry.value("Comment"), "a b\\c\nd");
    EXPECT_EQ(entry.listValue("Categories"), (std::vector<std::string>{"Utility", "Text;Edit"}));
    struct Case {
        const char* locale;
        const char* want;
    };
    for (auto [locale, want] :
         {Case{"de_DE.UTF-8", "Bearbeiter"}, Case{"pt_BR.UTF-8", "Editor BR"}, Case{"pt_PT", "Editor"},
          Case{"sr_RS@latin", "Urednik"}, Case{"C.UTF-8", "Editor"}, Case{"", "Editor"}}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(entry.localizedValue("Name", locale), want);
    }
    EXPECT_THROW(DesktopEntry::parse("[Other]\nName=x\n"), DesktopEntryError);
}

TEST(DesktopEntry, TellsWhichEntriesAMenuShows) {
    struct Case {
        const char* extra;
        std::vector<std::string> desktops;
        bool visible;
    };
    for (const auto& [extra, desktops, visible] :
         {Case{"", {}, true}, Case{"NoDisplay=true\n", {}, false}, Case{"Hidden=true\n", {}, false},
          Case{"OnlyShowIn=KDE;\n", {"GNOME"}, false}, Case{"OnlyShowIn=KDE;XFCE;\n", {"ubuntu", "XFCE"}, true},
          Case{"NotShowIn=GNOME;\n", {"GNOME"}, false}, Case{"NotShowIn=GNOME;\n", {}, true}}) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(DesktopEntry::parse(std::string("[Desktop Entry]\nType=Application\nName=A\nExec=a\n") + extra)
                      .isVisibleApplication(desktops),
                  visible);
    }
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\nType=Link\nName=A\n").isVisibleApplication({}));
}

TEST(DesktopEntry, SplitsExecLinesWithoutAShell) {
    EXPECT_EQ(splitExecLine("prog  \"a b\" c\"d e\"f \"\\$x \\\\ \\\" \\`\" ;rm -rf"),
              (std::vector<std::string>{"prog", "a b", "cd ef", "$x \\ \" `", ";rm", "-rf"}));
    EXPECT_THROW(splitExecLine("prog \"open"), DesktopEntryError);
    EXPECT_THROW(DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=A\n").commandLine("/a.desktop", {}, ""),
                 DesktopEntryError);
}

TEST(DesktopEntry, ListsTheApplicationFoldersOfTheDataFolders) {
    EXPECT_EQ(xdgApplicationFolders({{"HOME", "/home/u"}, {"XDG_DATA_DIRS", "/opt/share:relative:/usr/share/"}}),
              (std::vector<std::filesystem::path>{"/home/u/.local/share/applications", "/opt/share/applications",
                                                  "/usr/share/applications",
                                                  "/home/u/.local/share/flatpak/exports/share/applications",
                                                  "/var/lib/flatpak/exports/share/applications"}));
    EXPECT_EQ(xdgApplicationFolders({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}})[1],
              std::filesystem::path("/usr/local/share/applications"));
    EXPECT_EQ(xdgApplicationFolders({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}})[0],
              std::filesystem::path("/d/applications"));
}

} // namespace
} // namespace quillora
