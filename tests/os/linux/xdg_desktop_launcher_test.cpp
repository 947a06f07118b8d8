/*
 * Tests the XDG desktop launcher against a private desktop tree whose entries run a recorder
 * script, and the fake launcher against the same shared contract. TestDesktop builds that tree,
 * hands out launchers with its environment, and reads back marker files the launched programs
 * write before exiting. Further tests check field-code expansion and working folder, the scrubbing
 * of key variables from the child's environment, which launches must fail, how a stop token and a
 * return timeout end the watch on a launch, and DesktopEntry's parsing, visibility rules, Exec
 * splitting and folder list.
 */
#include "os/linux/xdg_desktop_launcher.h"

#include "os/desktop_entry.h"
#include "support/desktop_launcher_contract.h"
#include "support/eventually.h"
#include "support/fake_desktop_launcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// A desktop of its own in a temporary folder: application entries whose programs write what they were given
// into marker files, and xdg-open's default handlers set in mimeapps.list.
class TestDesktop {
public:
    // HOME points at home and the recorder writes into markers, so both are created before any
    // launch.
    TestDesktop() {
        dir_.write("home/.keep", "");
        dir_.write("markers/.keep", "");
        // The first argument names the marker and is shifted off; the rest go one per line into a
        // temporary file, the working folder into NAME.cwd, and the final mv means a reader never
        // sees a half-written marker. For example, "record launch a b" leaves markers/launch
        // holding the lines a and b.
        const auto recorder =
            dir_.write("bin/record", "#!/bin/sh\n"
                                     "out=\"" +
                                         (dir_ / "markers").string() +
                                         "/$1\"; shift\n"
                                         ": > \"$out.tmp\"\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                         "pwd > \"$out.cwd\"\n"
                                         "mv \"$out.tmp\" \"$out\"\n");
        // owner_all gives the owner read, write and execute, so the script can run as an Exec
        // program.
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        // These three entries lie under XDG_DATA_HOME's applications folder; outside.desktop lies
        // on no application folder and serves the contract as the entry to refuse.
        writeEntry("data/applications/quillora-recorder.desktop", "Recorder", "launch %U");
        writeEntry("data/applications/url-handler.desktop", "URL handler", "url %u");
        writeEntry("data/applications/file-handler.desktop", "File handler", "file %f");
        writeEntry("elsewhere/outside.desktop", "Outside", "outside %U");
        // The https scheme goes to url-handler and text/plain files to file-handler, so opening
        // doc.txt writes the "file" marker.
        dir_.write("config/mimeapps.list", "[Default Applications]\n"
                                           "x-scheme-handler/https=url-handler.desktop\n"
                                           "text/plain=file-handler.desktop\n");
        dir_.write("doc.txt", "some text\n");
    }

    // The first word of args is the marker name the recorder writes to, followed by the field
    // codes under test.
    std::filesystem::path writeEntry(const std::string& relative, const std::string& name, const std::string& args,
                                     const std::string& extra = "") {
        return dir_.write(relative, "[Desktop Entry]\nType=Application\nName=" + name +
                                        "\nExec=" + (dir_ / "bin/record").string() + " " + args + "\n" + extra);
    }

    // XDG_DATA_DIRS names a system folder that is never created, so only the entries written here
    // under data can be found.
    Environment environment() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (dir_ / "home").string()},
                {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"XDG_DATA_HOME", (dir_ / "data").string()},
                {"XDG_DATA_DIRS", (dir_ / "system").string()},
                // xdg-open only asks mimeapps.list for a handler when a session display is named.
                {"WAYLAND_DISPLAY", "quillora-test"},
                // Where no handler is set, xdg-open falls back to each browser it knows; none is tried here.
                {"BROWSER", "quillora-no-browser"},
                {"LANG", "C.UTF-8"}};
    }

    // A launcher that watches each launch to its end: xdg-open runs these handlers in the foreground, so a launch
    // that returned has its marker written, however slow the machine.
    linux::XdgDesktopLauncher launcher(const Environment& environment) const {
        // std::nullopt here, unlike the 100ms passed later, is what the comment above calls
        // watching each launch to its end.
        return linux::XdgDesktopLauncher({environment, std::nullopt});
    }
    linux::XdgDesktopLauncher launcher() const { return launcher(environment()); }

    // The arguments the program of marker `name` received (written before its launch returned); consumed.
    std::vector<std::string> marker(const std::string& name) const {
        const auto file = dir_ / "markers" / name;
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(file);
        return lines;
    }

    std::string cwdOf(const std::string& name) const {
        // Unlike marker(), the .cwd file is left in place.
        std::ifstream in(dir_ / "markers" / (name + ".cwd"));
        std::string line;
        std::getline(in, line);
        return line;
    }

    const test::TempDir& dir() const { return dir_; }

private:
    test::TempDir dir_;
};

// Empty when the marker held no line or was never written.
std::string firstOf(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : lines.front();
}

TEST(XdgDesktopLauncher, KeepsTheDesktopLauncherContract) {
    TestDesktop desktop;
    auto launcher = desktop.launcher();
    // In order: an entry that may be launched, one outside the application folders, a document,
    // and readers for what the launch, URL and file handlers received.
    test::checkDesktopLauncherContract(launcher, {desktop.dir() / "data/applications/quillora-recorder.desktop",
                                                  desktop.dir() / "elsewhere/outside.desktop",
                                                  desktop.dir() / "doc.txt", [&] { return desktop.marker("launch"); },
                                                  [&] { return firstOf(desktop.marker("url")); },
                                                  [&] { return firstOf(desktop.marker("file")); }});
}

TEST(FakeDesktopLauncher, KeepsTheDesktopLauncherContract) {
    test::TempDir dir;
    const auto listed = dir.write("apps/listed.desktop", "[Desktop Entry]\nType=Application\nName=L\nExec=l %U\n");
    const auto unlisted = dir.write("other/unlisted.desktop", "[Desktop Entry]\nType=Application\nName=U\nExec=u\n");
    const auto document = dir.write("doc.txt", "text");
    // The fake is given only the apps folder, so unlisted.desktop lies outside what it may launch.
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
    // This locale selects Name[zh_TW] for %c.
    environment["LANG"] = "zh_TW.UTF-8";
    desktop.launcher(environment).launchDesktopEntry(entry, {"/tmp/one.txt", "/tmp/two.txt"});
    EXPECT_EQ(desktop.marker("codes"),
              (std::vector<std::string>{"quoted $HOME \"x\"", "代碼", entry.string(), "%literal", "--icon",
                                        "codes-icon", "--file=/tmp/one.txt"}));
    // The Path key sets the program's working folder.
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
    // Three key-named variables carry the same value; none may reach the child, while LANG still
    // does, so the environment is filtered, not dropped.
    for (const char* name : {"OPENAI_API_KEY", "CUSTOM_LAB_API_KEY", "QUILLORA_TRANSCRIPTION_API_KEY"})
        environment[name] = "sk-leak";
    desktop.launcher(environment).launchDesktopEntry(entry, {});
    const auto lines = desktop.marker("env");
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
    auto launcher = desktop.launcher();
    // A missing program, a non-zero exit and a Link-type entry each throw.
    EXPECT_THROW(launcher.launchDesktopEntry(missingProgram, {}), DesktopLaunchError);
    EXPECT_THROW(launcher.launchDesktopEntry(failing, {}), DesktopLaunchError);
    EXPECT_THROW(launcher.launchDesktopEntry(link, {}), DesktopLaunchError);
    // A path that climbs out of the folder is judged by where it ends up.
    EXPECT_THROW(launcher.launchDesktopEntry(desktop.dir() / "data/applications/../../elsewhere/outside.desktop", {}),
                 DesktopLaunchError);
    // A plain /bin/true entry inside the folder launches without error.
    EXPECT_NO_THROW(launcher.launchDesktopEntry(escaping, {}));

    // No handler for the scheme: xdg-open fails, and so does the launch.
    EXPECT_THROW(launcher.openURL("quillora-unhandled-scheme:thing"), DesktopLaunchError);

    auto withoutXdgOpen = desktop.environment();
    // PATH now holds only the test's bin folder, which has no xdg-open, so canOpen() is false and
    // openURL throws.
    withoutXdgOpen["PATH"] = (desktop.dir() / "bin").string();
    linux::XdgDesktopLauncher bare({withoutXdgOpen});
    EXPECT_FALSE(bare.canOpen());
    EXPECT_THROW(bare.openURL("https://example.com"), DesktopLaunchError);
}

// Watched to its end, a launch hears a failure however late it comes (xdg-open on a desktop without a file manager
// gives up after seconds); a stop ends the watch early and leaves the program running.
TEST(XdgDesktopLauncher, AWatchToTheEndHearsALateFailureAndAStopLetsTheProgramRun) {
    TestDesktop desktop;
    // The script waits two seconds and then exits with status 3, which the error text must name.
    const auto lateFailure = desktop.dir().write("bin/fail-late", "#!/bin/sh\nsleep 2\nexit 3\n");
    std::filesystem::permissions(lateFailure, std::filesystem::perms::owner_all);
    const auto failing =
        desktop.dir().write("data/applications/fail-late.desktop",
                            "[Desktop Entry]\nType=Application\nName=F\nExec=" + lateFailure.string() + "\n");
    try {
        desktop.launcher().launchDesktopEntry(failing, {});
        ADD_FAILURE() << "a failure after two seconds went unheard";
    } catch (const DesktopLaunchError& error) {
        EXPECT_NE(std::string(error.what()).find("exit status 3"), std::string::npos) << error.what();
    }

    const auto pidFile = desktop.dir() / "markers/pid";
    // The script writes its pid atomically and then execs sleep, so that pid stays the running
    // program's.
    const auto runner = desktop.dir().write("bin/run-on", "#!/bin/sh\necho $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n"
                                                          "exec sleep 600\n");
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    const auto running = desktop.dir().write("data/applications/run-on.desktop",
                                             "[Desktop Entry]\nType=Application\nName=R\nExec=" + runner.string() +
                                                 " " + pidFile.string() + "\n");
    std::stop_source stop;
    // The third field is the stop token that ends the watch.
    linux::XdgDesktopLauncher watching({desktop.environment(), std::nullopt, stop.get_token()});
    // The launch blocks while it watches, so it runs on another thread.
    auto launch = std::async(std::launch::async, [&] { watching.launchDesktopEntry(running, {}); });
    // The pid file appearing shows the program has started.
    const bool started = test::eventually([&] { return std::filesystem::exists(pidFile); }, 60s);
    stop.request_stop();
    const bool returned = launch.wait_for(60s) == std::future_status::ready;
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    // Signal 0 tests whether the process exists without touching it.
    const bool stillRuns = pid > 0 && ::kill(pid, 0) == 0;
    if (pid > 0)
        ::kill(pid, SIGKILL); // also lets a launch that did not stop return
    // The expectations come after the kill so a failing check cannot leave the 600-second sleep
    // running.
    EXPECT_TRUE(started);
    EXPECT_TRUE(returned) << "the stop did not end the watch";
    EXPECT_TRUE(stillRuns);
    // get() on a launch that never returned would block, so it is only called when the future is
    // ready.
    if (returned) {
        EXPECT_NO_THROW(launch.get());
    }
}

TEST(XdgDesktopLauncher, ReturnsWhileTheLaunchedProgramRuns) {
    TestDesktop desktop;
    const auto sleeper = desktop.dir().write("data/applications/sleeper.desktop",
                                             "[Desktop Entry]\nType=Application\nName=S\nExec=/bin/sleep 3\n");
    // The 100ms return limit lets the launch return while the three-second sleep still runs; the
    // 10s bound leaves room for a slow machine.
    linux::XdgDesktopLauncher launcher({desktop.environment(), 100ms});
    const auto start = std::chrono::steady_clock::now();
    launcher.launchDesktopEntry(sleeper, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DesktopEntry, ReadsTheDesktopEntryGroup) {
    // Keys in [Other] and in the action group are ignored, and the spaces around = in "Name =
    // Editor" are trimmed.
    const auto entry = DesktopEntry::parse("# comment\n[Other]\nName=Wrong\n[Desktop Entry]\nType=Application\n"
                                           "Name = Editor\nName[de]=Bearbeiter\nName[sr@latin]=Urednik\n"
                                           "Name[pt_BR]=Editor BR\nComment=a\\sb\\\\c\\nd\nNoDisplay=false\n"
                                           "Categories=Utility;Text\\;Edit;;\n[Desktop Action new]\nName=New\n");
    EXPECT_EQ(entry.value("Name"), "Editor");
    EXPECT_EQ(entry.value("Comment"), "a b\\c\nd");
    // Items split on ;, an escaped \; stays inside its item, and empty items are dropped.
    EXPECT_EQ(entry.listValue("Categories"), (std::vector<std::string>{"Utility", "Text;Edit"}));
    struct Case {
        const char* locale;
        const char* want;
    };
    // de_DE finds Name[de] by dropping the country, sr_RS@latin finds Name[sr@latin] the same way,
    // pt_PT finds no pt key, and C or no locale fall back to the plain Name.
    for (auto [locale, want] :
         {Case{"de_DE.UTF-8", "Bearbeiter"}, Case{"pt_BR.UTF-8", "Editor BR"}, Case{"pt_PT", "Editor"},
          Case{"sr_RS@latin", "Urednik"}, Case{"C.UTF-8", "Editor"}, Case{"", "Editor"}}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(entry.localizedValue("Name", locale), want);
    }
    // Text without a [Desktop Entry] group is not an entry.
    EXPECT_THROW(DesktopEntry::parse("[Other]\nName=x\n"), DesktopEntryError);
}

TEST(DesktopEntry, TellsWhichEntriesAMenuShows) {
    struct Case {
        const char* extra;
        std::vector<std::string> desktops;
        bool visible;
    };
    // OnlyShowIn shows the entry if any current desktop is listed and hides it otherwise;
    // NotShowIn hides it only when a current desktop matches, so an empty list leaves it shown.
    for (const auto& [extra, desktops, visible] :
         {Case{"", {}, true}, Case{"NoDisplay=true\n", {}, false}, Case{"Hidden=true\n", {}, false},
          Case{"OnlyShowIn=KDE;\n", {"GNOME"}, false}, Case{"OnlyShowIn=KDE;XFCE;\n", {"ubuntu", "XFCE"}, true},
          Case{"NotShowIn=GNOME;\n", {"GNOME"}, false}, Case{"NotShowIn=GNOME;\n", {}, true}}) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(DesktopEntry::parse(std::string("[Desktop Entry]\nType=Application\nName=A\nExec=a\n") + extra)
                      .isVisibleApplication(desktops),
                  visible);
    }
    // A Link entry is never a visible application.
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Entry]\nType=Link\nName=A\n").isVisibleApplication({}));
}

TEST(DesktopEntry, SplitsExecLinesWithoutAShell) {
    EXPECT_EQ(splitExecLine("prog  \"a b\" c\"d e\"f \"\\$x \\\\ \\\" \\`\" ;rm -rf"),
              (std::vector<std::string>{"prog", "a b", "cd ef", "$x \\ \" `", ";rm", "-rf"}));
    // An unclosed quote throws, as does building a command line from an entry with no Exec key.
    EXPECT_THROW(splitExecLine("prog \"open"), DesktopEntryError);
    EXPECT_THROW(DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=A\n").commandLine("/a.desktop", {}, ""),
                 DesktopEntryError);
}

TEST(DesktopEntry, ListsTheApplicationFoldersOfTheDataFolders) {
    // The relative data folder is dropped and the trailing slash normalised; the user's data
    // folder comes first and the two flatpak export folders last.
    EXPECT_EQ(xdgApplicationFolders({{"HOME", "/home/u"}, {"XDG_DATA_DIRS", "/opt/share:relative:/usr/share/"}}),
              (std::vector<std::filesystem::path>{"/home/u/.local/share/applications", "/opt/share/applications",
                                                  "/usr/share/applications",
                                                  "/home/u/.local/share/flatpak/exports/share/applications",
                                                  "/var/lib/flatpak/exports/share/applications"}));
    // Without XDG_DATA_DIRS, the second folder comes from the default list, beginning with
    // /usr/local/share.
    EXPECT_EQ(xdgApplicationFolders({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}})[1],
              std::filesystem::path("/usr/local/share/applications"));
    // An absolute XDG_DATA_HOME replaces HOME/.local/share as the first folder.
    EXPECT_EQ(xdgApplicationFolders({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}})[0],
              std::filesystem::path("/d/applications"));
}

} // namespace
} // namespace quillora
