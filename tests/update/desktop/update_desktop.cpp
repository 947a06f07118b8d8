/*
 * Helpers for an end-to-end update test on Linux. Packages are built with the project's packaging
 * script, and the older one is installed with its own install script. The newer package and its
 * manifest are served from a fake HTTP peer. The processes the installed program starts are found
 * through /proc and ended afterwards. prepareInstalledUpdate chains these steps and sets the
 * desktop's program and environment.
 */
#include "update/desktop/update_desktop.h"

#include "e2e/desktop_settings.h"
#include "support/eventually.h"
#include "support/test_certificate.h"
#include "update/core/update_manifest_url.h"
#include "util/child_process.h"
#include "support/build_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillora::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the file in binary mode; a file that cannot be opened yields an empty string rather than
// an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

void runToEnd(const fs::path& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment) {
    // Runs through /usr/bin/env, so the NAME=value entries come first, then the program and its
    // arguments.
    std::vector<std::string> argv = environment;
    argv.push_back(program.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runChildProcess("/usr/bin/env", argv, "", {});
    // Standard output and error go into the exception only on a nonzero exit status.
    if (result.exitStatus != 0)
        throw std::runtime_error(program.string() + " failed: " + result.standardOutput + result.standardError);
}

fs::path makeUpdatePackage(const fs::path& folder, const std::string& version, const std::string& base) {
    fs::create_directories(folder);
    const std::string platform(currentUpdatePlatform());
    // The script gets the built program, the resources folder, version, platform, output folder
    // and download base; the returned path follows the script's file naming.
    runToEnd("/bin/sh", {std::string(QUILLORA_SOURCE_DIR) + "/scripts/make-linux-package.sh", QUILLORA_PROGRAM,
                         std::string(QUILLORA_SOURCE_DIR) + "/resources", version, platform, folder.string(), base});
    return folder / ("quillora-" + version + "-" + platform + ".tar.gz");
}

bool instanceLockHeld(const fs::path& configFolder) {
    // A read-only descriptor is enough for flock; if the lock file does not exist, no instance has
    // taken it.
    const int fd = ::open((configFolder / ".quillora-instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A non-blocking exclusive try fails while another open file holds the lock; a lock taken here
    // is released by close.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

std::vector<pid_t> processesBelow(const fs::path& folder) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        // Reading exe fails for processes that exit meanwhile or cannot be inspected, and those
        // are skipped.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string().starts_with(folder.string()))
            found.push_back(std::stoi(name));
    }
    return found;
}

ProcessesBelowGuard::~ProcessesBelowGuard() {
    // SIGTERM first, then up to 10 s for the processes to leave, then SIGKILL for any still
    // present.
    for (pid_t pid : processesBelow(folder))
        ::kill(pid, SIGTERM);
    eventually([&] { return processesBelow(folder).empty(); }, 10s);
    for (pid_t pid : processesBelow(folder))
        ::kill(pid, SIGKILL);
}

fs::path prepareInstalledUpdate(QuilloraDesktop& desktop, FakeHttpPeer& storage) {
    const fs::path work = desktop.home() / "work";
    // The first package is only installed from disk, so its download base is never served.
    const fs::path first = makeUpdatePackage(work / "1.0.6", "1.0.6", "https://localhost/");
    fs::create_directories(work / "unpacked");
    runToEnd("/bin/tar",
             {"--extract", "--gzip", "--file", first.string(), "--directory", (work / "unpacked").string()});
    // HOME points at the desktop's home, so the per-user install lands there.
    runToEnd(work / "unpacked" / "install.sh", {}, {"HOME=" + desktop.home().string()});

    const fs::path newer = makeUpdatePackage(work / "1.0.7", "1.0.7", storage.baseUrl() + "/stable/");
    const std::string manifest = readAll(work / "1.0.7" / "manifest.json");
    // Any request past the scripted replies gets a 404.
    storage.otherwise(FakeReply(404, "missing"));
    storage.replyOnce(200, manifest)
        .thenReply(FakeReply(200, readAll(newer), {{"Content-Type", "application/gzip"}}))
        .thenReply(200, manifest);

    setProgramEnvironment(desktop, "QUILLORA_UPDATE_CHECK_ON_STARTUP", "true");
    setProgramEnvironment(desktop, "QUILLORA_UPDATE_MANIFEST_URL", storage.baseUrl() + "/manifest.json");
    // Lets the program's TLS trust the test certificate.
    setProgramEnvironment(desktop, "SSL_CERT_FILE", testCertificate().certificate.string());
    const fs::path root = desktop.home() / ".local" / "opt" / "quillora";
    // Starting from current/ runs whichever install current/ holds, before or after the update.
    desktop.setProgram(root / "current" / "bin" / "quillora");
    return root;
}

} // namespace quillora::test
