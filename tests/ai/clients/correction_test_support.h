/*
 * Shared fixture and helpers for prompt-correction tests. CorrectionFixture routes every provider
 * host listed in httpOptions() to one local TLS FakeHttpPeer, then builds the HTTP client, curl
 * uploader, manual clock and fake sleeper into a RequestExecutor, which a PromptCorrectionService
 * uses together with the logger and the ScriptedTools executor. A test queues peer replies built
 * with chatTextReply or chatToolReply, scripts tools by name, calls correct(), and then inspects
 * sentBodies(), the archived files, the log, FakeToolHost and ScriptedTools::received. Members are
 * constructed in declaration order, which each initialiser relies on.
 */
#pragma once

#include "ai/clients/curl_http2_uploader.h"
#include "ai/clients/http_client.h"
#include "ai/clients/prompt_correction.h"
#include "ai/clients/request_executor.h"
#include "ai/tools/core/application_catalog_entry.h"
#include "ai/tools/tool_call_executor.h"
#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "config/recording_archive.h"
#include "credentials/core/quillora_error.h"
#include "output/tool_host.h"
#include "support/fake_http_peer.h"
#include "support/fake_sleeper.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillora::test {

// The installed-applications catalogue and the applications opened, as a test sees them.
class FakeToolHost final : public ToolHost {
public:
    // Tests fill this catalogue, and installedApplications hands back a copy on each call.
    std::vector<ApplicationCatalogEntry> catalogue;
    // Both openApplicationTarget and openApplication append here, so only the recorded string
    // tells which one was used.
    std::vector<std::string> opened;

    std::vector<ApplicationCatalogEntry> installedApplications() override { return catalogue; }
    void openApplicationTarget(const std::string& launchTarget) override { opened.push_back(launchTarget); }
    void openApplication(const std::string& name) override { opened.push_back(name); }
    void openURL(const std::string&) override {}
    // The shell tool always yields an empty string, whatever the command, folder or stop token.
    std::string runShell(const std::optional<std::string>&, const std::optional<std::string>&,
                         std::stop_token) override {
        return {};
    }
    void sendKeys(const std::string&) override {}
    void duvozOdida(const std::string&) override {}
    // Local file reads are always refused, and there is no config directory.
    bool allowLocalFileRead() override { return false; }
    std::optional<std::filesystem::path> localConfigDirectory() override { return std::nullopt; }
    void warning(const std::string&) override {}
};

// Tools scripted per name; records every call it receives (with the arguments the tool got) and the offline
// flag it was given.
class ScriptedTools {
public:
    // One entry per executor call, holding a copy of the call and the offline flag it was run
    // with.
    struct Received {
        ToolCall call;
        bool offlineMode = false;
    };
    using Behaviour = std::function<std::string(const ToolCall&)>;

    // Assigning into the map replaces any earlier behaviour for the same name.
    void on(const std::string& name, Behaviour behaviour) { behaviours_[name] = std::move(behaviour); }
    void answer(const std::string& name, std::string output) {
        on(name, [output](const ToolCall&) { return output; });
    }
    void fail(const std::string& name, std::string message) {
        // The thrown QuilloraError comes out of the executor just as a real tool failure would.
        on(name, [message](const ToolCall&) -> std::string { throw QuilloraError(message); });
    }

    // The lambda captures this, so ScriptedTools must outlive whatever holds the executor. The
    // enabled tools, host and stop token it receives are ignored.
    ToolCallExecutor executor() {
        return [this](const EnabledTools&, ToolHost&, const ToolCall& call, bool offlineMode, std::stop_token) {
            // The call is recorded before the lookup, so calls to unknown tools are recorded too.
            received.push_back({call, offlineMode});
            const auto it = behaviours_.find(call.name);
            if (it == behaviours_.end())
                throw QuilloraError("Unknown tool call: " + call.name);
            return ToolCallResult{call.name, it->second(call)};
        };
    }

    std::vector<Received> received;

private:
    std::map<std::string, Behaviour> behaviours_;
};

// The launch target is derived from the name, so "Files" gives
// "/usr/share/applications/Files.desktop"; source and score are fixed, and only the name and rank
// vary.
inline ApplicationCatalogEntry catalogueEntry(std::string name, std::int64_t rank) {
    ApplicationCatalogEntry entry;
    entry.displayName = name;
    entry.launchTarget = "/usr/share/applications/" + name + ".desktop";
    entry.source = "applications_folder";
    entry.cachedAt = "2025-03-01T08:15:30Z";
    entry.usageRank = rank;
    entry.usageScore = 0.5;
    return entry;
}

// A correction wired to a TLS peer on 127.0.0.1 that answers for every provider host, with the run's archive
// in a temporary folder and the log in another.
class CorrectionFixture : public ::testing::Test {
protected:
    // The initialisers run in member declaration order, not in list order: temp_ exists before
    // paths_ uses it, peer_ before http_, clock_ before sleeper_, and tools_ before service_ takes
    // its executor. QUILLORA_OFFLINE is cleared so the environment cannot switch the run offline.
    CorrectionFixture()
        : peer_(FakeHttpPeer::Transport::https), http_(httpOptions(peer_)), requests_(http_, curl_, sleeper_, clock_),
          paths_(QuilloraPaths::discover(PathsEnvironment{temp_ / "config"})), logger_(paths_),
          service_(requests_, logger_, tools_.executor(), serviceOptions()) {
        ::unsetenv("QUILLORA_OFFLINE");
        // The hedged duplicate waits on this; it must not fire while the peer answers at once.
        sleeper_.blockOn(std::chrono::milliseconds(3000));
        // The archive folder exists before any correction writes to it, and archivedFiles()
        // iterates it.
        createOwnerOnlyDirectories(archiveFolder());
    }

    // Only the hosts listed are routed to the peer. All are served with the one test certificate,
    // and the HTTP client itself is never offline; the service's own offline check is the one
    // tests toggle.
    static HttpClientOptions httpOptions(const FakeHttpPeer& peer) {
        HttpClientOptions options;
        for (const char* host :
             {"api.openai.com", "api.groq.com", "api.cerebras.ai", "api.deepseek.com", "openrouter.ai",
              "generativelanguage.googleapis.com", "api.llama.com", "myres.openai.azure.com"}) {
            options.connectTo.push_back(peer.connectTo(host));
        }
        options.caFile = testCertificate().certificate;
        options.offlineMode = [] { return false; };
        return options;
    }

    PromptCorrectionService::Options serviceOptions() {
        PromptCorrectionService::Options options;
        // offline_ is read each time the service asks, so a test can flip it after construction.
        options.offlineMode = [this] { return offline_; };
        return options;
    }

    std::filesystem::path archiveFolder() const { return temp_ / "run"; }
    RecordingArchiveSession archive() const { return {archiveFolder(), true}; }

    // The folder is created in the constructor, so the iteration has a folder to list; only file
    // names are collected.
    std::set<std::string> archivedFiles() const {
        std::set<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(archiveFolder())) {
            names.insert(file.path().filename().string());
        }
        return names;
    }
    std::string archived(const std::string& name) const { return readFile(archiveFolder() / name); }
    // Parsing throws if the archived file is not JSON.
    nlohmann::json archivedJSON(const std::string& name) const { return nlohmann::json::parse(archived(name)); }

    // The log file may not exist yet, in which case an empty string is returned.
    std::string log() const {
        return std::filesystem::exists(paths_.logFile) ? readFile(paths_.logFile) : std::string();
    }

    // Structured output and output conversion are off, and the tool loop is capped at 10, so a
    // test enables only what it exercises.
    static AppConfig configFor(std::string apiBase, std::string model) {
        AppConfig config;
        config.aiPrompt.apiBase = std::move(apiBase);
        config.aiPrompt.apiKey = "sk-test-0123456789abcdef";
        config.aiPrompt.model = std::move(model);
        config.aiPrompt.temperature = 0.2;
        config.aiPrompt.enableStructuredOutput = false;
        config.aiPrompt.toolCallLoopLimit = 10;
        config.outputConversion.enabled = false;
        return config;
    }

    // The archive session is attached to every input, so each correction writes into
    // archiveFolder().
    PromptCorrectionInput inputFor(AppConfig config, std::string transcription = "hello world") const {
        PromptCorrectionInput input;
        input.config = std::move(config);
        input.transcription = std::move(transcription);
        input.systemPrompt = "Fix the text.";
        input.archive = archive();
        return input;
    }

    PromptCorrectionResult correct(const PromptCorrectionInput& input, std::stop_token stop = {}) {
        return service_.correct(input, host_, stop);
    }

    // Every request the peer received is parsed in arrival order; a body that is not JSON makes
    // this throw.
    std::vector<nlohmann::json> sentBodies() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : peer_.requests())
            bodies.push_back(nlohmann::json::parse(request.body));
        return bodies;
    }

    TempDir temp_;
    FakeHttpPeer peer_;
    HttpClient http_;
    CurlHttp2Uploader curl_;
    ManualClock clock_;
    FakeSleeper sleeper_{&clock_};
    RequestExecutor requests_;
    QuilloraPaths paths_;
    QuilloraLogger logger_;
    FakeToolHost host_;
    ScriptedTools tools_;
    bool offline_ = false;
    PromptCorrectionService service_;
};

// Replies in each request style.
inline std::string chatTextReply(const nlohmann::json& content) {
    // The content is inserted as JSON, so a test can supply a string or a structured object as the
    // single choice's message content.
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

inline nlohmann::json chatCall(const std::string& id, const std::string& name, const nlohmann::json& arguments) {
    // The arguments are dumped to a string, the form the chat style carries them in.
    return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

// A tool-call reply has null content and lists the given calls in order.
inline std::string chatToolReply(const std::vector<nlohmann::json>& calls) {
    return nlohmann::json{
        {"choices", {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}}}}}}
        .dump();
}

} // namespace quillora::test
