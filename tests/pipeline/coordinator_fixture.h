/*
 * Builds one RecordingStateCoordinator per test over fakes for audio capture, output mute, text
 * output, realtime sessions and on-device speech, while the real HTTP and OpenAI clients reach a
 * local TLS peer through connect-to overrides. The constructor fills a default configuration and
 * builds the coordinator last from dependencies(), which hands it references to the members and
 * lambdas that read the fixture's mutex-guarded configuration. The coordinator's callbacks turn
 * each notification into a short event string in events_. Helpers read back events, completions,
 * archived run folders and parsed log lines so tests can compare them.
 */
#pragma once

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/http_client.h"
#include "ai/clients/open_ai_clients.h"
#include "ai/clients/request_executor.h"
#include "ai/ondevice/on_device_client_hooks.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "config/recording_archive.h"
#include "credentials/core/quillora_error.h"
#include "pipeline/recording_state_coordinator.h"
#include "prompts/prompt_store.h"
#include "support/fake_audio_capture.h"
#include "support/fake_http_peer.h"
#include "support/fake_realtime_session.h"
#include "support/fake_on_device_speech.h"
#include "support/fake_sleeper.h"
#include "support/fake_system_tool_service.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quillora::test {

// A clock for history times that a test can read.
class FixedClock final : public Clock {
public:
    SystemTime now() const override { return SystemTime(std::chrono::seconds(1767225600)); } // 2026-01-01T00:00:00Z
};

// One coordinator over a fake microphone, mute and text output, with the real clients talking to a TLS peer on
// 127.0.0.1 that answers for api.openai.com; the configuration folder, archive and log live in a temp folder.
class CoordinatorFixture : public ::testing::Test {
protected:
    using State = RecordingStateCoordinator::State;

    // Members are built in declaration order, so temp_ exists before paths_, peer_ exists before
    // httpOptions() asks it for connect-to entries, clock_ and sleeper_ exist before requests_,
    // and prewarmLog_ exists before clientOptions() takes its address; reordering the fields below
    // would hand unbuilt objects to these constructors.
    CoordinatorFixture()
        : paths_(QuilloraPaths::discover(PathsEnvironment{temp_ / "config"})), logger_(paths_, std::string("test")),
          prompts_(paths_), archive_(paths_.recordingsDir, std::make_shared<FixedClock>()), http_(httpOptions()),
          curl_(curlOptions()), requests_(http_, curl_, sleeper_, clock_),
          clients_(requests_, http_, logger_, clientOptions()) {
        ::unsetenv("QUILLORA_OFFLINE");
        // The prewarm at recording start must not take a scripted reply: mark the host as just prewarmed.
        prewarmLog_.shouldPrewarm("api.openai.com", clock_.now());
        sleeper_.blockOn(std::chrono::milliseconds(3000));
        // Both endpoints use the host that httpOptions() routes to peer_, so every request the
        // coordinator sends lands on the scripted peer.
        config_.transcription.apiBase = "https://api.openai.com/v1";
        config_.transcription.apiKey = "sk-test-0123456789abcdef";
        config_.transcription.model = "whisper-1";
        config_.aiPrompt.apiBase = "https://api.openai.com/v1";
        config_.aiPrompt.apiKey = "sk-test-0123456789abcdef";
        config_.aiPrompt.model = "gpt-4.1-mini";
        config_.aiPrompt.enableStructuredOutput = false;
        // Correction is off by default; tests that need it turn it on through setConfig.
        config_.aiPrompt.enabled = false;
        config_.outputConversion.chinese = ChineseOutputConversion::none;
        // Built last because dependencies() passes references to nearly every member above;
        // callbacks are set before any entry point is called, so tests see every event from the
        // first start.
        coordinator_ = std::make_unique<RecordingStateCoordinator>(dependencies());
        coordinator_->setCallbacks(recordingCallbacks());
    }

    // Ends the coordinator in the destructor body, before any member destructor runs, while the
    // fakes, clients, mutex and event lists its dependencies and callbacks refer to all still
    // exist.
    ~CoordinatorFixture() override { coordinator_.reset(); }

    // Rebuilds the coordinator over another realtime session factory (the real sessions, for one).
    void useRealtimeSessionFactory(RealtimeSessionFactory factory) {
        // The old coordinator is dropped first so two never share the fakes at once; the new one
        // gets the same dependencies with only the realtime factory swapped, and its callbacks are
        // set again because they belong to the object, not the fixture.
        coordinator_.reset();
        auto deps = dependencies();
        deps.realtimeSessionFactory = std::move(factory);
        coordinator_ = std::make_unique<RecordingStateCoordinator>(std::move(deps));
        coordinator_->setCallbacks(recordingCallbacks());
    }

    HttpClientOptions httpOptions() {
        HttpClientOptions options;
        // Both host names are routed to the local peer, so clients configured with either base URL
        // reach it.
        options.connectTo.push_back(peer_.connectTo("api.openai.com"));
        options.connectTo.push_back(peer_.connectTo("speech.example.test")); // an OpenAI-compatible service

        // Trusting the test certificate lets the TLS handshake with the peer succeed; offline mode
        // is hard-wired off.
        options.caFile = testCertificate().certificate;
        options.offlineMode = [] { return false; };
        return options;
    }
    CurlHttp2UploaderOptions curlOptions() {
        CurlHttp2UploaderOptions options;
        options.caFile = testCertificate().certificate;
        options.temporaryFolder = curlFolder_.path();
        return options;
    }
    OpenAiClientsOptions clientOptions() {
        OpenAiClientsOptions options;
        options.offlineMode = [] { return false; };
        // The throttle is the same prewarmLog_ the constructor stamps, so the prewarm at recording
        // start finds the host already prewarmed; the clients also read time from the manual
        // clock_.
        options.prewarmThrottle = &prewarmLog_;
        options.clock = &clock_;
        // On-device transcription is this system's: not supported.
        options.appleTranscriber = onDeviceTranscriberFor(std::make_shared<const AppleSpeechAnalyzerTranscriber>(
            AppleSpeechAnalyzerRuntime::system(), AppleSpeechAnalyzerTranscriberOptions{curlFolder_.path(), &sleeper_, {}}));
        // Reads onDeviceCorrection_ at call time, not when the options are built, so a test can
        // set it after construction; while it is empty the call throws QuilloraError.
        options.onDeviceCorrection = [this](const PromptCorrectionInput& input, const EffectiveOpenAiSettings& settings,
                                            ToolHost& host, QuilloraLogger& logger, std::stop_token stop) {
            if (!onDeviceCorrection_)
                throw QuilloraError("on-device model unavailable");
            return onDeviceCorrection_(input, settings, host, logger, stop);
        };
        return options;
    }

    // Each call builds a fresh dependency set over the same members, so a rebuilt coordinator sees
    // the same fakes, archive and log as the one before it.
    RecordingStateCoordinator::Dependencies dependencies() {
        return RecordingStateCoordinator::Dependencies{
            audio_,
            mute_,
            clients_,
            [this]() -> AppConfig {
                // Runs on every config load under mutex_: a stored error is rethrown, otherwise a
                // copy of config_ is returned, so setConfig and failConfigLoad take effect on the
                // coordinator's next load.
                std::lock_guard lock(mutex_);
                if (configError_)
                    std::rethrow_exception(configError_);
                return config_;
            },
            archive_,
            prompts_,
            FakeSystemToolService::factory(output_),
            logger_,
            {},
            test::FakeRealtimeSession::factory(realtime_),
            [] {
                // The foreground target is a fixed snapshot whose JSON and fields agree, so every
                // run records the same target.
                ForegroundTargetSnapshot snapshot;
                snapshot.json = {{"processName", "xterm"}, {"windowTitle", "shell"}};
                snapshot.processName = "xterm";
                snapshot.windowTitle = "shell";
                snapshot.processIdentifier = 42;
                return snapshot;
            },
            std::make_shared<FixedClock>(),
            onDeviceSpeech_,
            raceClock_,
            std::make_shared<SteppingSleeper>(raceClock_),
            [this](RecordingStateCoordinator::Interleaving point) {
                // The coordinator calls this at each of its interleaving points; it does nothing
                // until a test sets interleave_, which is read here without the lock.
                if (interleave_)
                    interleave_(point);
            }};
    }

    RecordingStateCoordinator::Callbacks recordingCallbacks() {
        RecordingStateCoordinator::Callbacks callbacks;
        // Events are flat strings: a change to error with message m becomes "state:error:m", a
        // change without a message just "state:idle".
        callbacks.onStateChanged = [this](State state, const std::optional<std::string>& message) {
            record("state:" + std::string(caseName(state)) + (message ? ":" + *message : ""));
        };
        // Live partial text and the final transcript are told apart only by the prefix.
        callbacks.onTranscriptionCompleted = [this](const std::string& text, bool live) {
            record(std::string(live ? "live:" : "transcript:") + text);
        };
        callbacks.onCorrectionCompleted = [this](const HUDCompletionContext& context) {
            // Pushes the context and its event under one lock, so completions() and events() never
            // disagree about how many corrections finished.
            std::lock_guard lock(mutex_);
            completions_.push_back(context);
            events_.push_back("completed:" + context.outputText);
        };
        callbacks.onEmptyTranscription = [this](EmptyTranscriptionReason reason) {
            record("empty:" + std::string(caseName(reason)));
        };
        return callbacks;
    }

    // Event and configuration access goes through mutex_, since the callbacks that call record()
    // may run on the coordinator's own tasks while the test thread reads.
    void record(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Returns a copy, so the caller can inspect it while the coordinator keeps appending.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clearEvents() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<HUDCompletionContext> completions() const {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    void setConfig(const std::function<void(AppConfig&)>& change) {
        std::lock_guard lock(mutex_);
        change(config_);
    }
    // The stored error stays in place: every later config load rethrows it until a call with a
    // null pointer clears it.
    void failConfigLoad(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        configError_ = error;
    }

    // Writes the main prompt document (front matter lines, then the body).
    void writePrompt(const std::vector<std::string>& frontMatter, const std::string& body = "Fix the text.") {
        // Default prompt documents are ensured first; this document then overwrites USER.md under
        // localDir.
        prompts_.ensureDefaults();
        std::string text;
        // With front matter {"model: x"} the file is a line of three dashes, the line model: x,
        // three dashes again, then the body; with no front matter it is only the body, without
        // delimiters.
        if (!frontMatter.empty()) {
            text = "---\n";
            for (const auto& line : frontMatter)
                text += line + "\n";
            text += "---\n";
        }
        writeFileAtomically(paths_.localDir / "USER.md", text + body);
    }

    // Starts and stops one recording; waits for its processing to end.
    void dictate() {
        // An ASSERT in a void helper only returns from dictate(), so the calling test goes on
        // unless it checks HasFatalFailure().
        ASSERT_TRUE(coordinator_->tryStartRecording());
        // The context provider ignores its arguments and returns a snapshot stamped with the fixed
        // clock's time.
        ASSERT_TRUE(coordinator_->tryStopRecording(
            [](const PromptContextOptions&, bool) { return PromptContextSnapshot(FixedClock().now()); }));
        // Waits at most 20 seconds for the coordinator's background work; a false result fails the
        // test.
        ASSERT_TRUE(coordinator_->waitForTasks(std::chrono::seconds(20)));
    }

    // The run folders under the archive root.
    std::vector<std::filesystem::path> runFolders() const {
        std::vector<std::filesystem::path> folders;
        // A missing archive root means nothing was archived yet, giving an empty list rather than
        // an iterator error.
        if (!std::filesystem::exists(paths_.recordingsDir))
            return folders;
        for (const auto& entry : std::filesystem::directory_iterator(paths_.recordingsDir))
            folders.push_back(entry.path());
        // Sorted so repeated calls list the folders in the same order.
        std::sort(folders.begin(), folders.end());
        return folders;
    }
    static std::set<std::string> fileNames(const std::filesystem::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    // Parses the whole file; text that is not valid JSON makes nlohmann::json::parse throw.
    static nlohmann::json jsonFile(const std::filesystem::path& file) { return nlohmann::json::parse(readFile(file)); }
    static std::set<std::string> keysOf(const nlohmann::json& object) {
        std::set<std::string> keys;
        for (const auto& item : object.items())
            keys.insert(item.key());
        return keys;
    }

    std::vector<std::string> logLines(std::string_view prefix = "") const {
        std::vector<std::string> result;
        if (!std::filesystem::exists(paths_.logFile))
            return result;
        for (const auto& line : split(readFile(paths_.logFile), '\n')) {
            // The level is the text between the first " [" and the next "] "; it is joined to the
            // rest of the line, so "T [INFO] Started. x=1" becomes "INFO Started. x=1".
            const auto open = line.find(" [");
            // The closing bracket is searched from the opening one, so a "] " earlier in the line
            // is not taken.
            const auto close = line.find("] ", open == std::string::npos ? 0 : open);
            // Lines missing either marker are skipped.
            if (open == std::string::npos || close == std::string::npos)
                continue;
            const auto entry = line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2);
            // An empty prefix keeps every parsed line.
            if (startsWith(entry, prefix))
                result.push_back(entry);
        }
        return result;
    }

    // Body shaped like a transcription response: a single text field.
    static std::string transcriptReply(const std::string& text) { return nlohmann::json{{"text", text}}.dump(); }
    // Body shaped like a chat completion whose first choice carries the corrected text as the
    // assistant message's content.
    static std::string correctionReply(const std::string& text) {
        return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
    }

    TempDir temp_;
    TempDir curlFolder_;
    QuilloraPaths paths_;
    QuilloraLogger logger_;
    PromptStore prompts_;
    RecordingArchiveService archive_;
    FakeHttpPeer peer_{FakeHttpPeer::Transport::https};
    HttpClient http_;
    CurlHttp2Uploader curl_;
    ManualClock clock_;
    FakeSleeper sleeper_{&clock_};
    RequestExecutor requests_;
    PromptCorrectionPrewarmLog prewarmLog_;
    OpenAiClients clients_;
    FakeAudioCapture audio_;
    std::shared_ptr<FakeOnDeviceSpeech> onDeviceSpeech_ = std::make_shared<FakeOnDeviceSpeech>();
    std::shared_ptr<ManualClock> raceClock_ = std::make_shared<ManualClock>();
    FakeOutputMute mute_;
    std::shared_ptr<FakeRealtimeSession::Control> realtime_ = std::make_shared<FakeRealtimeSession::Control>();
    std::shared_ptr<FakeSystemToolService::Record> output_ = std::make_shared<FakeSystemToolService::Record>();

    // Guards config_, configError_, events_ and completions_; mutable so the const readers can
    // lock it.
    mutable std::mutex mutex_;
    AppConfig config_;
    std::exception_ptr configError_;
    std::vector<std::string> events_;
    std::vector<HUDCompletionContext> completions_;
    OnDevicePromptCorrection onDeviceCorrection_; // set before the first run
    // Runs at the coordinator's interleaving points; set before the run it acts on.
    std::function<void(RecordingStateCoordinator::Interleaving)> interleave_;
    // Declared last, so it would also be destroyed first if the destructor did not reset it.
    std::unique_ptr<RecordingStateCoordinator> coordinator_;
};

} // namespace quillora::test
