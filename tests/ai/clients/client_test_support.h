#pragma once

#include "ai/clients/http_client.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "support/fake_http_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "util/text.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

// A logger writing into a temporary configuration folder, with the lines read back as "LEVEL message".
class TestLog {
public:
    TestLog() {
        PathsEnvironment environment;
        environment.configBase = folder_.path();
        paths_ = QuilloraPaths::discover(environment);
        logger_ = std::make_unique<QuilloraLogger>(paths_, std::string("test"));
    }

    QuilloraLogger& logger() { return *logger_; }
    const QuilloraPaths& paths() const { return paths_; }

    // Every line after the file's header, as "INFO message", "WARN message".
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::string text;
        try {
            text = readFile(paths_.logFile);
        } catch (const std::exception&) {
            return result;
        }
        for (const auto& line : split(text, '\n')) {
            auto open = line.find(" [");
            auto close = line.find("] ", open == std::string::npos ? 0 : open);
            if (open == std::string::npos || close == std::string::npos) continue;
            auto entry = line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2);
            if (startsWith(entry, "INFO Quillora log initialized.")) continue;
            result.push_back(entry);
        }
        return result;
    }

    std::vector<std::string> linesStartingWith(std::string_view prefix) const {
        std::vector<std::string> result;
        for (auto& line : lines()) {
            if (startsWith(line, prefix)) result.push_back(line);
        }
        return result;
    }

    // Waits for a line to appear (another thread writes it); false after a generous limit.
    bool waitForLine(std::string_view prefix) const {
        for (int i = 0; i < 4000; ++i) {
            if (!linesStartingWith(prefix).empty()) return true;
            sleepFor(std::chrono::milliseconds(5), std::stop_token());
        }
        return false;
    }

private:
    TempDir folder_;
    QuilloraPaths paths_;
    std::unique_ptr<QuilloraLogger> logger_;
};

// Client options that send requests for the given host (port 443) to the peer and trust the test certificate.
inline HttpClientOptions routedTo(const FakeHttpPeer& peer, std::initializer_list<std::string_view> hosts) {
    HttpClientOptions options;
    for (auto host : hosts) options.connectTo.push_back(peer.connectTo(host));
    options.caFile = testCertificate().certificate;
    options.offlineMode = [] { return false; };
    return options;
}

} // namespace quillora::test
