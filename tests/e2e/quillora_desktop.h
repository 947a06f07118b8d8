#pragma once

#include "support/fake_http_peer.h"
#include "support/private_pulse.h"
#include "support/private_secret_service.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"
#include "support/x_session.h"
#include "support/build_paths.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::test {

// A whole desktop for the built `quillora`: Xvfb with openbox and a tray host, a private PulseAudio whose
// microphone is a pipe source, loopback fakes of the transcription service and the language model, and the
// program itself with its configuration folder in a temporary directory. Everything started is stopped by the
// destructor, the program first.
//
// The Secret Service is shared by the whole test program (started once, see `secretService`), because the
// session bus address it sets is read once by the client library.
class QuilloraDesktop {
public:
    QuilloraDesktop();
    ~QuilloraDesktop();
    QuilloraDesktop(const QuilloraDesktop&) = delete;
    QuilloraDesktop& operator=(const QuilloraDesktop&) = delete;

    XSession& x() { return *x_; }
    PrivatePulse& pulse() { return pulse_; }
    FakeHttpPeer& transcription() { return transcription_; }
    FakeHttpPeer& model() { return model_; }

    // The environment the program gets: display, Pulse server, session bus, configuration folder, and the
    // service addresses pointing at the fakes. A test adds its own before `start`.
    std::vector<std::string>& environment() { return environment_; }

    // The program `start` runs: the build's, or an installed copy (an install tree under the test's home).
    void setProgram(std::filesystem::path program) { programPath_ = std::move(program); }
    std::filesystem::path home() const { return dir_.path() / "home"; }
    enum class Until { trayIcon, log };
    // Starts the program (no arguments beyond `arguments`) and waits until its status item is shown (its hotkeys
    // are live then), or only until its log is open (a start-up question may be up).
    // Each start first marks the first-run assistant as finished, as on a desktop past its first run, unless a case
    // about the assistant called `meetFirstRunAssistant`.
    void start(const std::vector<std::string>& arguments = {}, Until until = Until::trayIcon);
    void meetFirstRunAssistant() { marksAssistantFinished_ = false; }
    SpawnedProcess& program() { return *program_; }
    // Runs another launch of the program to its end; answers its exit status (-1 when it did not end in time). The
    // limits are a loaded two-core machine's: a sanitizer build of the program there takes many seconds to start.
    int runSecondLaunch(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit = std::chrono::seconds(90));
    // Sends SIGTERM to the program and waits for it to end on its own; its exit status, -1 when it did not.
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // The program's configuration folder ("<XDG_CONFIG_HOME>/Quillora…") once it made one.
    std::filesystem::path configFolder() const;
    // The folder the program will use, known before it starts.
    std::filesystem::path plannedConfigFolder() const;
    // Writes a file (a USER prompt, replacement rules) into the configuration folder before `start`.
    void writeConfigFile(const std::string& name, const std::string& content);
    // Writes appsettings.Local.json (layered over the shipped settings) as a user who already chose to keep
    // it, so the program asks nothing at start.
    void writeSettings(const std::string& json);
    // Saves a named API key as the preferences do: the secret in the private Secret Service, the name in the
    // configuration folder's credentials.json. Settings then name it as a CredentialName.
    void saveCredential(const std::string& name, const std::string& secret);
    // Stores a key as a user does from a terminal before any preferences window: `secret-tool store` under the
    // program's key service with the name as the account. Settings then name it as a CredentialName.
    void storeKeyWithSecretTool(const std::string& name, const std::string& secret);

    // Presses, holds or releases a key through XTest ("key", "keydown", "keyup"); throws when xdotool fails.
    void pressKey(const std::string& action, const std::string& key);
    // A user's dictation: holds the hotkey (right Alt by default, as an X keysym name), speaks `spoken` into the
    // microphone in real time, releases. Throws std::runtime_error with the diagnostics when the speech finds no
    // recording to take it.
    void dictate(const std::string& spoken, const std::string& hotkey = "Alt_R");
    // Saves a PNG of the screen (or one window) under the build's screenshots/e2e folder, kept after the test
    // for a person to look at.
    void saveScreenshot(const std::string& name, std::uint32_t window = 0) const;
    // The run folders under recordings/, oldest first.
    std::vector<std::filesystem::path> runFolders() const;
    // The log's lines, each without its time stamp: "INFO message".
    std::vector<std::string> logLines() const;
    // Waits until a log line starts with "LEVEL prefix"; false after `limit`.
    bool waitForLog(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    std::size_t countLog(std::string_view prefix) const;
    // The log and the program's own output, for a failure message.
    std::string diagnostics() const;

    static void startSecretService();
    // Stops the shared Secret Service; a test program's end does it, a program without gtest's end calls it.
    static void stopSecretService();

private:
    TempDir dir_;
    std::unique_ptr<XSession> x_;
    std::unique_ptr<SpawnedProcess> tray_;
    PrivatePulse pulse_;
    FakeHttpPeer transcription_;
    FakeHttpPeer model_;
    std::vector<std::string> environment_;
    std::unique_ptr<SpawnedProcess> program_;
    std::filesystem::path programPath_ = QUILLORA_PROGRAM;
    bool marksAssistantFinished_ = true;
};

} // namespace quillora::test
