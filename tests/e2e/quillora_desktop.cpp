#include "quillora_desktop.h"

#include "config/quillora_paths.h"
#include "credentials/core/api_key_service.h"
#include "credentials/credential_store.h"
#include "os/linux/libsecret_secret_store.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillora::test {
namespace {

PrivateSecretService* sharedSecretService = nullptr;

// Stops the shared Secret Service when the test program ends: its daemons hold the program's output open, so
// a runner waiting for that output to close would otherwise wait for them.
class SecretServiceTeardown : public testing::Environment {
public:
    void TearDown() override { QuilloraDesktop::stopSecretService(); }
};

[[maybe_unused]] testing::Environment* const secretServiceTeardown =
    testing::AddGlobalTestEnvironment(new SecretServiceTeardown);

} // namespace

void QuilloraDesktop::startSecretService() {
    if (sharedSecretService != nullptr)
        return;
    // Lives to the end of the test program (see SecretServiceTeardown): the client library keeps its bus
    // connection.
    sharedSecretService = new PrivateSecretService();
    linux::LibsecretSecretStore store;
    sharedSecretService->start([&store] {
        return store.find("org.quillora.test.readiness", "probe").result.status != SecretStoreStatus::unavailable;
    });
}

void QuilloraDesktop::stopSecretService() {
    delete sharedSecretService;
    sharedSecretService = nullptr;
}

QuilloraDesktop::QuilloraDesktop() {
    startSecretService();
    x_ = std::make_unique<XSession>(XSession::WindowManager::Openbox);
    // A tray host for the program's status icon. trayer now and then ends at once on a server that has just
    // come up, so it gets a second start before the desktop counts as broken.
    for (int attempt = 1; !tray_; ++attempt) {
        const auto log = dir_ / ("trayer-" + std::to_string(attempt) + ".log");
        tray_ = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24", "--SetDockType", "true", "--transparent", "false"},
            std::vector<std::string>{"DISPLAY=" + x_->display()}, log);
        if (x_->waitForWindow("panel", std::chrono::seconds(20)))
            break;
        tray_.reset();
        if (attempt == 2)
            throw std::runtime_error("trayer did not show its panel: " + fileBytesOrEmpty(log));
    }
    pulse_.start();
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "home");
    environment_ = {
        "DISPLAY=" + x_->display(),
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + (dir_ / "home").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_RUNTIME_DIR=" + dir_.path().string(),
        "PULSE_SERVER=" + pulse_.server(),
        "DBUS_SESSION_BUS_ADDRESS=" + sharedSecretService->busAddress(),
        "QUILLORA_OPENAI_API_BASE=" + transcription_.baseUrl() + "/v1",
        "QUILLORA_TRANSCRIPTION_API_BASE=" + transcription_.baseUrl() + "/v1",
        "QUILLORA_AIPROMPT_API_BASE=" + model_.baseUrl() + "/v1",
        "QUILLORA_UPDATE_CHECK_ON_STARTUP=false",
        "QUILLORA_DISABLE_RECORDING_TONE=true",
    };
}

QuilloraDesktop::~QuilloraDesktop() {
    program_.reset();
    tray_.reset();
    pulse_.stop();
    x_.reset();
}

void QuilloraDesktop::start(const std::vector<std::string>& arguments, Until until) {
    std::vector<std::string> argv{programPath_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (marksAssistantFinished_)
        writeConfigFile(".setup-reminder-shown", kSetupReminderMarkerText);
    // The log is kept across starts: this start's lines are the ones beyond those already there.
    const auto starts = countLog("INFO Application starting.");
    const auto icons = countLog("INFO Status item installed.");
    program_ = std::make_unique<SpawnedProcess>(argv, environment_, dir_ / "program.out");
    // A sanitizer build on a loaded two-core machine can take many seconds to reach each of these.
    constexpr auto kStartLimit = std::chrono::seconds(90);
    if (!eventually([&] { return countLog("INFO Application starting.") > starts; }, kStartLimit))
        throw std::runtime_error("quillora did not start:\n" + diagnostics());
    // The instance socket is made after the signal handlers are in place: from then on SIGTERM ends the program
    // in order rather than killing it.
    if (!eventually([&] { return std::filesystem::exists(configFolder() / ".quillora-instance.sock"); }, kStartLimit))
        throw std::runtime_error("quillora did not start listening for later launches:\n" + diagnostics());
    // The log opens before the start-up questions; the settings file is made after them.
    if (!eventually([&] { return std::filesystem::exists(configFolder() / "appsettings.Local.json"); }, kStartLimit))
        throw std::runtime_error("quillora did not make its settings file:\n" + diagnostics());
    // The hotkeys are live once the status item is: a key pressed before then would go unseen.
    if (until == Until::trayIcon &&
        !eventually([&] { return countLog("INFO Status item installed.") > icons; }, kStartLimit))
        throw std::runtime_error("quillora did not show its status item:\n" + diagnostics());
}

int QuilloraDesktop::runSecondLaunch(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    std::vector<std::string> argv{QUILLORA_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnedProcess second(argv, environment_, dir_ / "second.out");
    return second.wait(static_cast<int>(limit.count()));
}

int QuilloraDesktop::terminate(std::chrono::milliseconds limit) {
    ::kill(program_->pid(), SIGTERM);
    return program_->wait(static_cast<int>(limit.count()));
}

std::filesystem::path QuilloraDesktop::configFolder() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "config", error))
        if (entry.is_directory() && startsWith(entry.path().filename().string(), "Quillora"))
            return entry.path();
    return {};
}

std::filesystem::path QuilloraDesktop::plannedConfigFolder() const {
    return QuilloraPaths::forEnvironment(pathsEnvironmentFrom({{"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                                               {"HOME", (dir_ / "home").string()}}))
        .localDir;
}

void QuilloraDesktop::writeConfigFile(const std::string& name, const std::string& content) {
    createOwnerOnlyDirectories(plannedConfigFolder());
    writeFileAtomically(plannedConfigFolder() / name, content);
}

void QuilloraDesktop::writeSettings(const std::string& json) {
    writeConfigFile("appsettings.Local.json", json);
    // Any installed-version marker means the user has already answered whether to keep these settings.
    writeConfigFile(".local-settings-install-version", "e2e");
}

void QuilloraDesktop::saveCredential(const std::string& name, const std::string& secret) {
    createOwnerOnlyDirectories(plannedConfigFolder());
    const CredentialStore store(KeychainSecretStore(std::make_shared<linux::LibsecretSecretStore>()),
                                plannedConfigFolder() / "credentials.json");
    store.saveSecret(name, "OpenAI", secret);
}

void QuilloraDesktop::storeKeyWithSecretTool(const std::string& name, const std::string& secret) {
    const auto out = dir_ / "secret-tool.out";
    // The secret goes in on standard input, as secret-tool reads it when that is no terminal.
    SpawnedProcess tool({"/bin/sh", "-c",
                         "printf %s \"$E2E_SECRET\" | secret-tool store --label=\"$2\" service \"$1\" account \"$2\"",
                         "sh", quilloraAPIKeyKeychainService(), name},
                        {"DBUS_SESSION_BUS_ADDRESS=" + sharedSecretService->busAddress(), "E2E_SECRET=" + secret}, out);
    if (tool.wait(10000) != 0)
        throw std::runtime_error("secret-tool store failed: " + fileBytesOrEmpty(out));
}

void QuilloraDesktop::pressKey(const std::string& action, const std::string& key) {
    auto xdotool = x_->startClient({"xdotool", action, key});
    if (xdotool->wait(5000) != 0)
        throw std::runtime_error("xdotool " + action + " " + key + " failed");
}

void QuilloraDesktop::dictate(const std::string& spoken, const std::string& hotkey) {
    const auto speech = pulse_.speech(spoken);
    pressKey("keydown", hotkey);
    try {
        pulse_.feed(speech, true);
    } catch (const std::exception& error) {
        pressKey("keyup", hotkey);
        throw std::runtime_error(std::string(error.what()) + "\n" + diagnostics());
    }
    pressKey("keyup", hotkey);
}

void QuilloraDesktop::saveScreenshot(const std::string& name, std::uint32_t window) const {
    const std::filesystem::path folder = QUILLORA_E2E_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    x_->saveScreenshot(folder / (name + ".png"), window);
}

std::vector<std::filesystem::path> QuilloraDesktop::runFolders() const {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(plannedConfigFolder() / "recordings", error))
        if (entry.is_directory())
            folders.push_back(entry.path());
    // Named by their start time, so the names sort as the runs began.
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<std::string> QuilloraDesktop::logLines() const {
    std::vector<std::string> result;
    const auto folder = configFolder();
    if (folder.empty())
        return result;
    for (const auto& line : split(fileBytesOrEmpty(folder / "logs" / "quillora.log"), '\n')) {
        const auto open = line.find(" [");
        const auto close = line.find("] ", open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        result.push_back(line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2));
    }
    return result;
}

std::size_t QuilloraDesktop::countLog(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& line : logLines())
        if (startsWith(line, prefix))
            ++count;
    return count;
}

bool QuilloraDesktop::waitForLog(std::string_view prefix, std::chrono::milliseconds limit) const {
    return eventually([&] { return countLog(prefix) > 0; }, limit);
}

std::string QuilloraDesktop::diagnostics() const {
    std::string text = "--- log ---\n";
    for (const auto& line : logLines())
        text += line + "\n";
    text += "--- program output ---\n" + fileBytesOrEmpty(dir_ / "program.out");
    text += "--- second launch output ---\n" + fileBytesOrEmpty(dir_ / "second.out");
    return text;
}

} // namespace quillora::test
