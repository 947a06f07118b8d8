#pragma once

#include "support/fake_http_peer.h"
#include "support/private_pulse.h"
#include "support/private_secret_service.h"
#include "support/spawned_process.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

#include <chrono>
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

    // Starts the program (no arguments beyond `arguments`) and waits for its startup line in the log.
    void start(const std::vector<std::string>& arguments = {});
    SpawnedProcess& program() { return *program_; }
    // Runs another launch of the program to its end; answers its exit status (-1 when it did not end in time).
    int runSecondLaunch(const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends SIGTERM to the program and waits for it to end on its own; its exit status, -1 when it did not.
    int terminate(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The program's configuration folder ("<XDG_CONFIG_HOME>/Quillora…") once it made one.
    std::filesystem::path configFolder() const;
    // The log's lines, each without its time stamp: "INFO message".
    std::vector<std::string> logLines() const;
    // Waits until a log line starts with "LEVEL prefix"; false after `limit`.
    bool waitForLog(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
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
};

} // namespace quillora::test
