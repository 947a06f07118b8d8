#include "update/linux_update_install.h"

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "update/main_queue.h"
#include "update/tar_builder.h"
#include "util/atomic_file.h"
#include "util/child_process.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string installerScript() {
    return readAll(fs::path(QUILLORA_TEST_RESOURCES) / kLinuxInstallerScriptName);
}

// A per-user install in a temporary folder: versions/<v>/bin/quillora programs that leave a mark when started,
// and current naming the running one.
class ManagedInstallTree {
public:
    explicit ManagedInstallTree(const std::string& running = "1.2.0") {
        fs::create_directories(root() / "versions");
        addVersion(running);
        fs::create_directory_symlink("versions/" + running, root() / "current");
        executable = root() / "versions" / running / "bin" / "quillora";
    }
    fs::path root() const { return dir.path() / "opt" / "quillora"; }
    fs::path started(const std::string& version) const { return dir.path() / ("started-" + version); }
    // A stand-in program that records its start.
    std::string program(const std::string& version) const {
        return "#!/bin/sh\necho started >> '" + started(version).string() + "'\n";
    }
    void addVersion(const std::string& version) {
        const fs::path bin = root() / "versions" / version / "bin";
        fs::create_directories(bin);
        writeFileAtomically(bin / "quillora", program(version), fs::perms::owner_all);
    }
    fs::path current() const { return fs::read_symlink(root() / "current"); }
    std::set<std::string> versions() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root() / "versions"))
            names.insert(entry.path().filename());
        return names;
    }
    ManagedInstall install() const { return {root(), executable.parent_path().parent_path()}; }

    test::TempDir dir;
    fs::path executable;
};

struct Recorded {
    std::vector<std::string> progressShown;
    int progressClosed = 0;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<fs::path> revealed;
    std::vector<std::vector<std::string>> launches;
    std::vector<std::string> terminationReasons;
    int quits = 0;
};

class LinuxInstallerTest : public ::testing::Test {
protected:
    LinuxInstallerTest() {
        PathsEnvironment environment;
        environment.configBase = tree.dir / "config";
        paths = QuilloraPaths::discover(environment);
        logger = std::make_shared<QuilloraLogger>(paths, std::string("1.2.0"));
    }

    std::unique_ptr<LinuxUpdateInstaller> installer(bool writable = true) {
        LinuxUpdateInstallerServices services;
        services.updatesDir = paths.updatesDir;
        services.logFile = paths.logFile;
        services.logger = logger;
        services.executable = tree.executable;
        if (!writable)
            services.writable = [](const fs::path&) { return false; };
        services.scriptText = installerScript;
        services.launch = [this](const fs::path& program, const std::vector<std::string>& arguments) {
            std::vector<std::string> line{program.string()};
            line.insert(line.end(), arguments.begin(), arguments.end());
            recorded.launches.push_back(line);
        };
        services.reveal = [this](const fs::path& file) { recorded.revealed.push_back(file); };
        services.alert = [this](const std::string& title, const std::string& text) {
            recorded.alerts.emplace_back(title, text);
        };
        services.noteTerminationReason = [this](const std::string& reason) {
            recorded.terminationReasons.push_back(reason);
        };
        services.requestQuit = [this] { ++recorded.quits; };
        services.processId = 4242;
        services.postToMain = [this](std::function<void()> work) { main.post(std::move(work)); };
        services.showUnpackProgress = [this](const std::string& version) { recorded.progressShown.push_back(version); };
        services.closeUnpackProgress = [this] { ++recorded.progressClosed; };
        return std::make_unique<LinuxUpdateInstaller>(std::move(services));
    }

    // Offers the package as the GUI thread would, and runs what the unpacking posts back until it has ended.
    void install(const fs::path& package, const AvailableUpdate& offered, bool writable = true) {
        auto made = installer(writable);
        made->openOrInstallUpdatePackage(package, offered);
        ASSERT_TRUE(main.runUntil([&] { return !made->isInstalling(); }));
    }

    AvailableUpdate update(const std::string& version = "1.3.0") {
        AvailableUpdate made;
        made.version = version;
        made.packageKind = "linux-tar-gz";
        return made;
    }

    fs::path package(const test::TarBuilder& builder, const std::string& name = "quillora-1.3.0.tar.gz") {
        const fs::path file = paths.updatesDir / "1.3.0" / name;
        fs::create_directories(file.parent_path());
        builder.write(file);
        return file;
    }

    test::TarBuilder validTree() {
        test::TarBuilder tar;
        tar.folder("bin/").file("bin/quillora", tree.program("1.3.0"), 0755);
        tar.folder("share/").folder("share/quillora/").file("share/quillora/appsettings.json", "{}");
        tar.symlink("share/quillora/latest", "appsettings.json");
        // Links through links that stay inside are fine.
        tar.symlink("lib", "share/quillora").symlink("share/settings", "../lib/../share/quillora/latest");
        return tar;
    }

    ManagedInstallTree tree;
    QuilloraPaths paths;
    std::shared_ptr<QuilloraLogger> logger;
    Recorded recorded;
    test::MainQueue main;
};

TEST_F(LinuxInstallerTest, StagesTheVersionStartsTheScriptAndQuits) {
    const fs::path pkg = package(validTree());
    install(pkg, update());
    const fs::path staged = tree.root() / "versions" / "1.3.0";
    EXPECT_EQ(readAll(staged / "bin" / "quillora"), tree.program("1.3.0"));
    EXPECT_TRUE(fs::is_symlink(staged / "share" / "quillora" / "latest"));
    EXPECT_EQ(tree.versions(), (std::set<std::string>{"1.2.0", "1.3.0"}));
    EXPECT_EQ(tree.current(), "versions/1.2.0");
    const fs::path script = paths.updatesDir / "install-linux-update.sh";
    ASSERT_EQ(recorded.launches.size(), 1u);
    EXPECT_EQ(recorded.launches[0], (std::vector<std::string>{"/bin/sh", script.string(), staged.string(),
                                                              tree.root().string(), "4242", paths.logFile.string()}));
    EXPECT_EQ(readAll(script), installerScript());
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(recorded.terminationReasons, std::vector<std::string>{"automatic update install 1.3.0"});
    EXPECT_EQ(recorded.quits, 1);
    EXPECT_TRUE(recorded.alerts.empty());
    EXPECT_TRUE(recorded.revealed.empty());
}

// The calling (GUI) thread only opens the progress window; the result of the unpacking comes back as posted
// work, which closes the window and starts the installer.
TEST_F(LinuxInstallerTest, UnpacksOffTheCallingThreadBehindTheProgressWindow) {
    auto made = installer();
    made->openOrInstallUpdatePackage(package(validTree()), update());
    EXPECT_EQ(recorded.progressShown, std::vector<std::string>{"1.3.0"});
    EXPECT_EQ(recorded.progressClosed, 0);
    EXPECT_TRUE(made->isInstalling());
    EXPECT_TRUE(recorded.launches.empty());

    // A second offer meanwhile is not unpacked beside the first.
    made->openOrInstallUpdatePackage(package(validTree()), update());
    EXPECT_EQ(recorded.progressShown.size(), 1u);
    EXPECT_TRUE(recorded.revealed.empty());

    ASSERT_TRUE(main.runUntil([&] { return !made->isInstalling(); }));
    EXPECT_EQ(recorded.progressClosed, 1);
    EXPECT_EQ(recorded.launches.size(), 1u);
    EXPECT_EQ(recorded.quits, 1);
    main.runPending();
    EXPECT_EQ(recorded.launches.size(), 1u);
}

// Quitting while tar still reads (here from a FIFO nobody writes) stops it: nothing is installed or started.
TEST_F(LinuxInstallerTest, QuittingWhileUnpackingStopsTar) {
    const fs::path pkg = paths.updatesDir / "1.3.0" / "quillora-1.3.0.tar.gz";
    fs::create_directories(pkg.parent_path());
    ASSERT_EQ(::mkfifo(pkg.c_str(), 0600), 0);
    auto made = installer();
    made->openOrInstallUpdatePackage(pkg, update());
    ASSERT_TRUE(made->isInstalling());
    made->cancel(); // the quit's cleanup
    EXPECT_FALSE(made->isInstalling());
    EXPECT_EQ(recorded.progressClosed, 1);
    made.reset();
    EXPECT_EQ(recorded.progressClosed, 1);
    main.runPending();
    EXPECT_TRUE(recorded.alerts.empty());
    EXPECT_TRUE(recorded.launches.empty());
    EXPECT_EQ(recorded.quits, 0);
    EXPECT_EQ(tree.versions(), std::set<std::string>{"1.2.0"});
}

TEST_F(LinuxInstallerTest, RefusesUnsafePackagesBeforeQuitting) {
    struct Case {
        std::string name;
        test::TarBuilder tar;
        std::string reason;
    };
    auto withProgram = [&] {
        test::TarBuilder tar;
        tar.folder("bin/").file("bin/quillora", tree.program("1.3.0"), 0755);
        return tar;
    };
    std::vector<Case> cases;
    cases.push_back({"parent member", withProgram().file("../x", "escape"),
                     "Update package holds a member outside the install tree: ../x"});
    cases.push_back({"absolute member", withProgram().file("/tmp/quillora-update-test-x", "escape"),
                     "Update package holds an absolute member: /tmp/quillora-update-test-x"});
    cases.push_back({"link to a folder outside", withProgram().symlink("etc", "/etc"),
                     "Update package holds a link that leaves the install tree: etc -> /etc"});
    cases.push_back({"relative link outside", withProgram().folder("lib/").symlink("lib/up", "../../.."),
                     "Update package holds a link that leaves the install tree: lib/up -> ../../.."});
    // Each spelled path stays inside; followed link by link, the last one climbs out of the tree.
    cases.push_back({"chain of links climbing out",
                     withProgram().folder("sub/").symlink("sub/s2", "..").symlink("d1", "sub/s2").symlink("e", "d1/.."),
                     "Update package holds a link that leaves the install tree: e -> d1/.."});
    cases.push_back(
        {"nested link reaching a system folder",
         withProgram()
             .folder("sub/")
             .symlink("sub/s2", "..")
             .symlink("d1", "sub/s2")
             .folder("share/")
             .folder("share/quillora/")
             .symlink("share/quillora/etc", "../../d1/../etc"),
         "Update package holds a link that leaves the install tree: share/quillora/etc -> ../../d1/../etc"});
    cases.push_back({"link loop", withProgram().symlink("a", "b").symlink("b", "a"), ""});
    cases.push_back({"device node", withProgram().characterDevice("null"),
                     "Update package holds an entry that is neither a file, a folder nor a link: null"});
    cases.push_back({"no program", test::TarBuilder().folder("share/").file("share/x", "x"),
                     "Update package has no executable bin/quillora."});
    cases.push_back({"program not executable", test::TarBuilder().folder("bin/").file("bin/quillora", "x", 0644),
                     "Update package has no executable bin/quillora."});
    cases.push_back({"program is a link",
                     test::TarBuilder().folder("bin/").file("bin/real", "x", 0755).symlink("bin/quillora", "real"),
                     "Update package has no executable bin/quillora."});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = {};
        install(package(c.tar), update());
        ASSERT_EQ(recorded.alerts.size(), 1u);
        EXPECT_EQ(recorded.alerts[0].first, "Quillora 更新失敗");
        if (c.reason.empty()) {
            EXPECT_TRUE(recorded.alerts[0].second.starts_with(
                "無法安裝 Quillora 更新檔。\n\n錯誤：Update package holds a link that leaves the install tree: "));
        } else {
            EXPECT_EQ(recorded.alerts[0].second, "無法安裝 Quillora 更新檔。\n\n錯誤：" + c.reason);
        }
        EXPECT_EQ(recorded.quits, 0);
        EXPECT_TRUE(recorded.launches.empty());
        EXPECT_TRUE(recorded.revealed.empty());
        EXPECT_EQ(tree.current(), "versions/1.2.0");
        EXPECT_EQ(tree.versions(), std::set<std::string>{"1.2.0"});
        EXPECT_EQ(readAll(tree.executable), tree.program("1.2.0"));
    }
    EXPECT_FALSE(fs::exists("/tmp/quillora-update-test-x"));
    EXPECT_FALSE(fs::exists(tree.root() / "versions" / "x"));
}

// However the offered version is spelled, a package never takes the place of the folder the program runs from.
TEST_F(LinuxInstallerTest, NeverReplacesTheRunningVersionsFolder) {
    for (const std::string version : {"1.2.0", "1.2.0+", " 1.2.0", "-1.2.0-", "1.2.0\t"}) {
        SCOPED_TRACE(version);
        recorded = {};
        install(package(validTree()), update(version));
        ASSERT_EQ(recorded.alerts.size(), 1u);
        EXPECT_EQ(recorded.alerts[0].second,
                  "無法安裝 Quillora 更新檔。\n\n錯誤：Update version 1.2.0 is the running version.");
        EXPECT_EQ(readAll(tree.executable), tree.program("1.2.0"));
        EXPECT_FALSE(fs::exists(tree.root() / "versions" / "1.2.0" / "share"));
        EXPECT_EQ(tree.versions(), std::set<std::string>{"1.2.0"});
        EXPECT_EQ(tree.current(), "versions/1.2.0");
        EXPECT_TRUE(recorded.launches.empty());
        EXPECT_EQ(recorded.quits, 0);
    }
}

// tar's own words reach the alert as the lines it wrote; only the log line escapes them.
TEST_F(LinuxInstallerTest, ATarFailureShowsTarsLinesAndLogsThemEscaped) {
    const fs::path pkg = paths.updatesDir / "1.3.0" / "quillora-1.3.0.tar.gz";
    fs::create_directories(pkg.parent_path());
    std::ofstream(pkg) << "not a gzip stream\n";
    install(pkg, update());
    ASSERT_EQ(recorded.alerts.size(), 1u);
    const std::string& text = recorded.alerts[0].second;
    EXPECT_TRUE(text.starts_with("無法安裝 Quillora 更新檔。\n\n錯誤：The update package could not be read: "
                                 "tar ended with status 2: gzip: stdin: not in gzip format\n"))
        << text;
    EXPECT_EQ(text.find("\\n"), std::string::npos) << text;
    const std::string log = readAll(paths.logFile);
    const auto line = log.find("Automatic Linux update install refused the package.");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string refused = log.substr(line, log.find('\n', line) - line);
    EXPECT_NE(refused.find("not in gzip format\\n"), std::string::npos) << refused;
    EXPECT_EQ(recorded.quits, 0);
}

TEST_F(LinuxInstallerTest, ManualPaths) {
    const fs::path pkg = package(validTree());
    const std::string revealText = "無法自動完成安裝，已在檔案管理員顯示下載好的更新檔。\n\n"
                                   "請手動解開更新檔（.tar.gz），並用其中的檔案覆蓋目前執行的位置。";
    // A read-only root: the instructions naming the install, then the package shown.
    install(pkg, update(), false);
    ASSERT_EQ(recorded.alerts.size(), 2u);
    EXPECT_EQ(recorded.alerts[0].second,
              "目前的安裝位置無法由 Quillora 自動覆蓋，已在檔案管理員顯示下載好的更新檔。\n\n"
              "請手動解開更新檔（.tar.gz），並用其中的檔案覆蓋目前執行的位置：\n" +
                  tree.root().string() + "\n\n覆蓋完成後，請結束並重新啟動 Quillora。");
    EXPECT_EQ(recorded.alerts[1], (std::pair<std::string, std::string>{"Quillora 更新檔已下載", revealText}));
    EXPECT_EQ(recorded.revealed, (std::vector<fs::path>{pkg, pkg}));
    EXPECT_EQ(tree.versions(), std::set<std::string>{"1.2.0"});
    EXPECT_EQ(recorded.quits, 0);

    // Not a managed install (a build folder, a distribution package), or another kind of package.
    for (bool otherKind : {false, true}) {
        recorded = {};
        AvailableUpdate offered = update();
        if (otherKind) {
            offered.packageKind = "macos-dmg";
        } else {
            fs::remove(tree.root() / "current");
        }
        install(pkg, offered);
        EXPECT_EQ(recorded.alerts,
                  (std::vector<std::pair<std::string, std::string>>{{"Quillora 更新檔已下載", revealText}}));
        EXPECT_EQ(recorded.revealed, std::vector<fs::path>{pkg});
        EXPECT_EQ(recorded.quits, 0);
        if (!otherKind)
            fs::create_directory_symlink("versions/1.2.0", tree.root() / "current");
    }
}

TEST(LinuxInstall, PruningKeepsTheRunningThePreviousAndCurrent) {
    ManagedInstallTree tree("1.3.0");
    for (const std::string version : {"1.0.0", "1.2.0", "1.2.9", "1.4.0", "notes"})
        tree.addVersion(version);
    fs::create_directory(tree.root() / "versions" / ".staging-99");
    const fs::path outside = tree.dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "x";
    fs::create_directory_symlink(outside, tree.root() / "versions" / "1.1.0");
    // After a swap that waited in vain, current names the newer version while this one still runs.
    fs::remove(tree.root() / "current");
    fs::create_directory_symlink("versions/1.4.0", tree.root() / "current");

    pruneOldVersions(tree.install());
    EXPECT_EQ(tree.versions(), (std::set<std::string>{"1.2.9", "1.3.0", "1.4.0"}));
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

// The script as the user's machine runs it: /bin/sh with the real tools.
class InstallerScript : public ::testing::Test {
protected:
    InstallerScript() {
        script = writeLinuxUpdateInstallerScript(tree.dir / "updates", installerScript());
        tree.addVersion("1.3.0");
    }
    ChildProcessResult run(pid_t pid) {
        return runChildProcess("/bin/sh",
                               {script.string(), (tree.root() / "versions" / "1.3.0").string(), tree.root().string(),
                                std::to_string(pid), log.string()},
                               "", {});
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find(" [") + 1));
        return lines;
    }
    // A process id that names no process any more.
    static pid_t endedProcess() {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    ManagedInstallTree tree;
    fs::path script;
    fs::path log = tree.dir / "quillora.log";
};

TEST_F(InstallerScript, SwitchesCurrentAndStartsTheNewVersion) {
    std::ofstream(log) << "2026-12-14T06:00:00.000Z [INFO] Application termination requested.\n";
    ASSERT_EQ(run(endedProcess()).exitStatus, 0);
    EXPECT_EQ(tree.current(), "versions/1.3.0");
    EXPECT_TRUE(test::eventually([&] { return fs::exists(tree.started("1.3.0")); }, 20s));
    EXPECT_FALSE(fs::exists(tree.started("1.2.0")));
    EXPECT_TRUE(fs::exists(tree.root() / "versions" / "1.2.0"));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].starts_with("[INFO] Linux update helper started. versionPath="));
    EXPECT_TRUE(lines[2].starts_with("[INFO] Linux update helper switched current."));
    EXPECT_TRUE(lines[3].starts_with("[INFO] Linux update helper relaunched Quillora."));
    std::ifstream in(log);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // The helper's lines follow the application's, stamped to the second in UTC.
    ASSERT_GT(second.size(), 28u);
    EXPECT_EQ(second[10], 'T');
    EXPECT_EQ(second.substr(19, 9), "Z [INFO] ");
}

TEST_F(InstallerScript, AFailedSwitchLogsAndStartsTheVersionCurrentNames) {
    // current replaced by a folder (a copy of the old version): the rename over it fails.
    fs::remove(tree.root() / "current");
    fs::create_directories(tree.root() / "current" / "bin");
    writeFileAtomically(tree.root() / "current" / "bin" / "quillora", tree.program("1.2.0"), fs::perms::owner_all);
    EXPECT_EQ(run(endedProcess()).exitStatus, 1);
    EXPECT_TRUE(test::eventually([&] { return fs::exists(tree.started("1.2.0")); }, 20s));
    EXPECT_FALSE(fs::exists(tree.started("1.3.0")));
    const auto lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("[ERROR] Linux update helper failed: could not replace")) << lines.back();
    EXPECT_FALSE(fs::exists(tree.root() / (".current.new")));
}

// Quillora did not quit: nothing is switched under it, nothing is started beside it, and the log says why.
TEST_F(InstallerScript, AProcessThatDoesNotEndKeepsItsVersionAndIsLogged) {
    ASSERT_EQ(run(::getpid()).exitStatus, 1);
    EXPECT_EQ(tree.current(), "versions/1.2.0");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[ERROR] Linux update helper stopped: Quillora (pid " + std::to_string(::getpid()) +
                            ") did not end within 20 seconds, so current was not switched and 1.3.0 was not "
                            "installed. versionPath=" +
                            (tree.root() / "versions" / "1.3.0").string());
    EXPECT_FALSE(fs::exists(tree.started("1.3.0")));
    EXPECT_FALSE(fs::exists(tree.started("1.2.0")));
}

std::size_t countOf(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

std::size_t startsRecorded(const fs::path& file) {
    const std::string text = readAll(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The same install started twice, one after the other or both at once, switches and relaunches once.
TEST_F(InstallerScript, OneInstallRelaunchesOnce) {
    for (bool together : {false, true}) {
        SCOPED_TRACE(together ? "together" : "one after the other");
        fs::remove(tree.root() / "current");
        fs::create_directory_symlink("versions/1.2.0", tree.root() / "current");
        fs::remove(log);
        fs::remove(tree.started("1.3.0"));
        const pid_t quit = endedProcess();
        std::vector<int> statuses;
        if (together) {
            auto first = std::async(std::launch::async, [&] { return run(quit).exitStatus; });
            auto second = std::async(std::launch::async, [&] { return run(quit).exitStatus; });
            statuses = {first.get(), second.get()};
        } else {
            statuses = {run(quit).exitStatus, run(quit).exitStatus};
        }
        EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
        EXPECT_EQ(tree.current(), "versions/1.3.0");
        const auto lines = logLines();
        EXPECT_EQ(countOf(lines, "[INFO] Linux update helper switched current."), 1u);
        EXPECT_EQ(countOf(lines, "[INFO] Linux update helper relaunched Quillora."), 1u);
        EXPECT_EQ(countOf(lines, "[INFO] Linux update helper found this update already handled; nothing to do."), 1u);
        EXPECT_TRUE(test::eventually([&] { return startsRecorded(tree.started("1.3.0")) >= 1; }, 20s));
        EXPECT_EQ(startsRecorded(tree.started("1.3.0")), 1u);
        EXPECT_FALSE(fs::exists(tree.started("1.2.0")));
    }
}

} // namespace
} // namespace quillora
