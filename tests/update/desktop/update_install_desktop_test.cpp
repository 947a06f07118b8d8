// A whole update as a user lives it: Quillora installed per user from the package the packaging script makes,
// the newer package and its manifest served over HTTPS from 127.0.0.1, "安裝更新項目" pressed in the real window.
#include "e2e/desktop_settings.h"
#include "e2e/quillora_desktop.h"
#include "support/eventually.h"
#include "support/test_certificate.h"
#include "update/core/update_manifest_url.h"
#include "util/atomic_file.h"
#include "util/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(const fs::path& program, const std::vector<std::string>& arguments,
         const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runChildProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), "", {});
    if (result.exitStatus != 0)
        throw std::runtime_error(program.string() + " failed: " + result.standardOutput + result.standardError);
}

// The package and manifest the packaging script makes for `version`, the manifest naming `base` as the folder.
fs::path makePackage(const fs::path& folder, const std::string& version, const std::string& base) {
    fs::create_directories(folder);
    run("/bin/sh",
        {QUILLORA_SOURCE_DIR "/scripts/make-linux-package.sh", QUILLORA_PROGRAM, QUILLORA_SOURCE_DIR "/resources",
         version, std::string(currentUpdatePlatform()), folder.string(), base});
    return folder / ("quillora-" + version + "-" + std::string(currentUpdatePlatform()) + ".tar.gz");
}

// Whether some process holds the single-instance lock of the configuration folder.
bool lockHeld(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Every process whose program lies below `folder`.
std::vector<pid_t> processesBelow(const fs::path& folder) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string().starts_with(folder.string()))
            found.push_back(std::stoi(name));
    }
    return found;
}

// Ends whatever the installer started from the test's home, also when the test fails.
struct RelaunchedProcesses {
    fs::path home;
    ~RelaunchedProcesses() {
        for (pid_t pid : processesBelow(home))
            ::kill(pid, SIGTERM);
        test::eventually([&] { return processesBelow(home).empty(); }, 10s);
        for (pid_t pid : processesBelow(home))
            ::kill(pid, SIGKILL);
    }
};

TEST(UpdateInstallDesktop, InstallsTheNewerPackageAndStartsIt) {
    test::QuilloraDesktop desktop;
    RelaunchedProcesses relaunched{desktop.home()};
    const fs::path work = desktop.home() / "work";

    // The first install, as a user runs it from the unpacked package.
    const fs::path first = makePackage(work / "1.0.6", "1.0.6", "https://localhost/");
    fs::create_directories(work / "unpacked");
    run("/bin/tar", {"--extract", "--gzip", "--file", first.string(), "--directory", (work / "unpacked").string()});
    run(work / "unpacked" / "install.sh", {}, {"HOME=" + desktop.home().string()});
    const fs::path root = desktop.home() / ".local" / "opt" / "quillora";
    ASSERT_EQ(fs::read_symlink(root / "current"), "versions/1.0.6");
    const std::string entry = readAll(desktop.home() / ".local/share/applications/quillora.desktop");
    EXPECT_NE(entry.find("Exec=\"" + (root / "current/bin/quillora").string() + "\" %u"), std::string::npos);
    EXPECT_NE(entry.find("x-scheme-handler/quillora;"), std::string::npos);

    // The newer package on the storage peer.
    test::FakeHttpPeer storage(test::FakeHttpPeer::Transport::https);
    const std::string base = storage.baseUrl() + "/stable/";
    const fs::path newer = makePackage(work / "1.0.7", "1.0.7", base);
    // The manifest names no notes: the check asks for the manifest, the install for the package, and the new
    // version's own start-up check for the manifest again.
    const std::string manifest = readAll(work / "1.0.7" / "manifest.json");
    storage.otherwise(test::FakeReply(404, "missing"));
    storage.replyOnce(200, manifest)
        .thenReply(test::FakeReply(200, readAll(newer), {{"Content-Type", "application/gzip"}}))
        .thenReply(200, manifest);

    test::setProgramEnvironment(desktop, "QUILLORA_UPDATE_CHECK_ON_STARTUP", "true");
    test::setProgramEnvironment(desktop, "QUILLORA_UPDATE_MANIFEST_URL", storage.baseUrl() + "/manifest.json");
    test::setProgramEnvironment(desktop, "SSL_CERT_FILE", test::testCertificate().certificate.string());
    desktop.setProgram(root / "current" / "bin" / "quillora");
    desktop.start();

    const auto window = desktop.x().waitForWindow("Quillora 更新可用", 20s);
    ASSERT_TRUE(window) << desktop.diagnostics();
    // Mapped comes before painted: a frame that is still black compresses to almost nothing.
    const fs::path shot = fs::path(QUILLORA_E2E_SCREENSHOTS) / "update-prompt-installed.png";
    EXPECT_TRUE(test::eventually(
        [&] {
            desktop.saveScreenshot("update-prompt-installed", *window);
            return fs::file_size(shot) > 20'000;
        },
        10s));
    desktop.x().startClient({"xdotool", "windowactivate", "--sync", std::to_string(*window)})->wait(5000);
    desktop.pressKey("key", "Return");

    // Quillora quits, the helper switches current, and the new version takes the lock and shows its tray icon.
    ASSERT_GE(desktop.program().wait(30000), 0) << desktop.diagnostics();
    const fs::path lockFile = desktop.configFolder() / ".quillora-instance.lock";
    ASSERT_TRUE(test::eventually([&] { return lockHeld(lockFile); }, 30s)) << desktop.diagnostics();
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1.0.7");
    ASSERT_TRUE(test::eventually([&] { return desktop.countLog("INFO Status item installed.") >= 2; }, 30s))
        << desktop.diagnostics();
    const auto running = processesBelow(root / "versions" / "1.0.7");
    EXPECT_EQ(running.size(), 1u);
    EXPECT_TRUE(processesBelow(root / "versions" / "1.0.6").empty());
    EXPECT_TRUE(fs::exists(root / "versions" / "1.0.6" / "bin" / "quillora"));

    // The helper's lines sit between the old run's and the new one's.
    const auto lines = desktop.logLines();
    auto at = [&](std::string_view prefix, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].starts_with(prefix))
                return i;
        return lines.size();
    };
    const std::size_t started = at("INFO Automatic Linux update install started. version=1.0.7");
    const std::size_t cleanup = at("INFO Application shutdown cleanup completed.", started);
    const std::size_t helper = at("INFO Linux update helper started.", cleanup);
    const std::size_t relaunch = at("INFO Linux update helper relaunched Quillora.", helper);
    const std::size_t restart = at("INFO Application starting.", helper);
    ASSERT_LT(started, lines.size()) << desktop.diagnostics();
    EXPECT_LT(cleanup, helper);
    EXPECT_LT(helper, relaunch);
    EXPECT_LT(relaunch, lines.size());
    EXPECT_LT(helper, restart);
    EXPECT_LT(restart, lines.size());
}

} // namespace
} // namespace quillora
