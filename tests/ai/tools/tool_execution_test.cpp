#include "ai/tools/tool_execution.h"

#include "ai/tools/disabled_tool_host.h"
#include "ai/tools/tool_argument_finalization.h"
#include "credentials/core/quillora_error.h"
#include "support/recording_tool_host.h"
#include "support/temp_dir.h"
#include "util/cancellation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace quillora {
namespace {

EnabledTools allTools() {
    return {true, true, true, true, true, true, true, true, true, true};
}

ToolCall call(const std::string& name, nlohmann::json arguments) {
    return {std::nullopt, name, std::move(arguments), std::nullopt};
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QuilloraError& error) {
        return error.message();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

std::string run(test::RecordingToolHost& host, const ToolCall& toolCall, bool offline = false,
                EnabledTools tools = allTools()) {
    return executeToolCall(tools, host, toolCall, offline, {}).output;
}

ApplicationCatalogEntry app(const std::string& name, const std::string& target, std::int64_t rank) {
    ApplicationCatalogEntry entry;
    entry.displayName = name;
    entry.launchTarget = target;
    entry.source = "applications_folder";
    entry.cachedAt = "2025-03-01T08:00:00Z";
    entry.usageRank = rank;
    return entry;
}

TEST(ToolExecution, OpensTheWebToolsAddresses) {
    struct Case {
        const char* tool;
        const char* query;
        const char* url;
        const char* result;
    };
    for (const auto& c : {
             Case{"google_search", "  台北 天氣 ", "https://www.google.com/search?q=台北%20天氣",
                  "Opened Google search for: 台北 天氣"},
             Case{"ask_chatgpt", "c++ a+b", "https://chatgpt.com/?prompt=c%2B%2B%20a%2Bb#autoSubmit=true",
                  "Opened ChatGPT for: c++ a+b"},
             Case{"ask_gemini", "café-au_lait.~", "https://gemini.google.com/app#autoSubmit=true&prompt=café-au_lait.~",
                  "Opened Gemini for: café-au_lait.~"},
             Case{"find_youtube", "a&b=c?", "https://www.youtube.com/results?search_query=a%26b%3Dc%3F",
                  "Opened YouTube search for: a&b=c?"},
         }) {
        SCOPED_TRACE(c.tool);
        test::RecordingToolHost host;
        EXPECT_EQ(run(host, call(c.tool, {{"query", c.query}})), c.result);
        EXPECT_EQ(host.actions(), std::vector<std::string>{std::string("openURL ") + c.url});
    }
}

TEST(ToolExecution, ChecksTheSwitchesOfflineModeAndArguments) {
    test::RecordingToolHost host;
    EnabledTools onlyRead;
    onlyRead.readFile = true;
    struct Case {
        const char* what;
        ToolCall toolCall;
        bool offline;
        const char* error;
    };
    const std::string offlineRefusal = "QUILLORA_OFFLINE 已啟用，這個工具不允許連線到外部服務。";
    const std::vector<Case> cases{
        {"not enabled", call("open_url", {{"url", "https://a.com"}}), false,
         "Tool is not enabled by the selected USER prompt front matter: open_url"},
        {"unknown", call("format_disk", nlohmann::json::object()), false,
         "Tool is not enabled by the selected USER prompt front matter: format_disk"},
        {"shell offline before arguments", call("run_shell", {{"script", "ls"}, {"script_path", "/a"}}), true,
         offlineRefusal.c_str()},
        {"search offline", call("google_search", {{"query", "x"}}), true, offlineRefusal.c_str()},
        {"open_url offline elsewhere", call("open_url", {{"url", "https://example.com"}}), true,
         "QUILLORA_OFFLINE 已啟用，open_url 只能開啟 localhost 或 127.0.0.1。"},
        {"open_url file URL", call("open_url", {{"url", "file:///etc/passwd"}}), false,
         "open_url requires an absolute URL"},
        {"open_url mail", call("open_url", {{"url", "mailto:a@b.c"}}), false, "open_url requires an absolute URL"},
        {"open_url other scheme", call("open_url", {{"url", "smb://server/share"}}), false,
         "open_url only opens http and https URLs"},
        {"missing argument", call("send_keys", nlohmann::json::object()), false, "Tool argument is required: keys"},
        {"number argument", call("smart_paste", {{"text", 5}}), false, "Tool argument is required: text"},
        {"blank argument", call("open_app", {{"app", " \n"}}), false, "Tool argument is required: app"},
        {"both scripts", call("run_shell", {{"script", "ls"}, {"script_path", "/a"}}), false,
         "run_shell requires exactly one of script or script_path"},
        {"no script", call("run_shell", {{"script", " "}}), false, "run_shell requires script or script_path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tools = std::string(c.what) == "not enabled" ? onlyRead : allTools();
        EXPECT_EQ(errorOf([&] { run(host, c.toolCall, c.offline, tools); }), c.error);
    }
    EXPECT_TRUE(host.actions().empty());

    EXPECT_EQ(run(host, call("open_url", {{"url", " http://LOCALHOST:8080/x?y=1 "}}), true),
              "Opened URL: http://LOCALHOST:8080/x?y=1");
    EXPECT_EQ(run(host, call("send_keys", {{"keys", "ctrl+shift+z"}}), true), "Sent keys: ctrl+shift+z");
    EXPECT_EQ(run(host, call("smart_paste", {{"text", " 你好 "}}), true), "Smart pasted text.");
    EXPECT_EQ(run(host, call("run_shell", {{"script_path", "/tmp/s.sh"}, {"script", ""}})), host.shellOutput);
    EXPECT_EQ(host.actions(), (std::vector<std::string>{"openURL http://LOCALHOST:8080/x?y=1", "sendKeys ctrl+shift+z",
                                                        "duvozOdida 你好", "runShell script_path=/tmp/s.sh"}));
}

TEST(ToolExecution, OpensTheApplicationTheCatalogueMeans) {
    test::RecordingToolHost host;
    host.catalogue = {app("Visual Studio Code", "/apps/code.desktop", 2), app("Café", "/apps/cafe.desktop", 1)};
    EXPECT_EQ(run(host, call("open_app", {{"app", "CAFE"}})), "Opened application: Café");
    EXPECT_EQ(run(host, call("open_app", {{"app", "code"}})),
              "Opened application: Visual Studio Code (matched from: code)");
    EXPECT_EQ(run(host, call("open_app", {{"app", "Terminal"}})), "Opened application: Terminal");
    EXPECT_EQ(host.actions(),
              (std::vector<std::string>{"installedApplications", "openApplicationTarget /apps/cafe.desktop",
                                        "installedApplications", "openApplicationTarget /apps/code.desktop",
                                        "installedApplications", "openApplication Terminal"}));
    host.failures["installedApplications"] = "catalogue write failed";
    EXPECT_EQ(errorOf([&] { run(host, call("open_app", {{"app", "Café"}})); }), "other: catalogue write failed");
}

TEST(ToolExecution, StopsBeforeAndAfterTheAction) {
    test::RecordingToolHost host;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(executeToolCall(allTools(), host, call("send_keys", {{"keys", "Return"}}), false, stopped.get_token()),
                 CancellationError);
    EXPECT_TRUE(host.actions().empty());

    // Stopped while the action ran: it happened, but its result is dropped.
    class StoppingHost final : public ToolHost {
    public:
        std::stop_source source;
        int pastes = 0;
        void openApplication(const std::string&) override {}
        void openApplicationTarget(const std::string&) override {}
        std::vector<ApplicationCatalogEntry> installedApplications() override { return {}; }
        void openURL(const std::string&) override {}
        std::string runShell(const std::optional<std::string>&, const std::optional<std::string>&,
                             std::stop_token) override {
            return {};
        }
        void sendKeys(const std::string&) override {}
        void duvozOdida(const std::string&) override {
            ++pastes;
            source.request_stop();
        }
        bool allowLocalFileRead() override { return true; }
        std::optional<std::filesystem::path> localConfigDirectory() override { return std::nullopt; }
        void warning(const std::string&) override {}
    } stopping;
    EXPECT_THROW(
        executeToolCall(allTools(), stopping, call("smart_paste", {{"text", "x"}}), false, stopping.source.get_token()),
        CancellationError);
    EXPECT_EQ(stopping.pastes, 1);
}

TEST(ReadTool, ReportsTheFirst16KiBOfARegularFile) {
    test::TempDir dir;
    test::RecordingToolHost host;
    struct Case {
        const char* what;
        std::string bytes;
        std::string report;
        bool warned;
    };
    const std::string full(16384, 'a');
    const std::string cut = std::string(16383, 'a') + "中";
    const std::vector<Case> cases{
        {"exactly the limit", full, "Bytes returned: 16384\nTruncated: false\nDecoding: utf-8\n\nContents:\n" + full,
         false},
        {"one byte more", full + "b", "Bytes returned: 16384\nTruncated: true\nDecoding: utf-8\n\nContents:\n" + full,
         false},
        {"character cut at the limit", cut,
         "Bytes returned: 16384\nTruncated: true\nDecoding: utf-8-lossy\n\nContents:\n" + std::string(16383, 'a') +
             "\xEF\xBF\xBD",
         true},
        {"byte-order mark", "\xEF\xBB\xBFhi", "Bytes returned: 5\nTruncated: false\nDecoding: utf-8\n\nContents:\nhi",
         false},
        {"empty", "", "Bytes returned: 0\nTruncated: false\nDecoding: utf-8\n\nContents:\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.write("file.txt", c.bytes);
        const std::size_t warningsBefore = host.warnings().size();
        EXPECT_EQ(run(host, call("read", {{"path", file.string()}})), "File path: " + file.string() + "\n" + c.report);
        EXPECT_EQ(host.warnings().size() - warningsBefore, c.warned ? 1u : 0u);
    }
    EXPECT_EQ(host.warnings().back(), "read tool decoded file with replacement characters due to invalid UTF-8: " +
                                          (dir / "file.txt").string());
}

TEST(ReadTool, ResolvesReferences) {
    const Environment environment{{"HOME", "/home/u"}};
    const std::optional<std::filesystem::path> config = std::filesystem::path("/cfg");
    struct Case {
        const char* reference;
        const char* path;
    };
    for (const auto& c : {Case{" /tmp/a.txt ", "/tmp/a.txt"}, Case{"~/notes/b.md", "/home/u/notes/b.md"},
                          Case{"see [notes](#file:./USER.md) here", "/cfg/USER.md"},
                          Case{"'<file:///tmp/with%20space.txt>'", "/tmp/with space.txt"},
                          Case{"\"#file: </etc/hosts>\"", "/etc/hosts"}, Case{"[x](/tmp/open", "[x](/tmp/open"}}) {
        SCOPED_TRACE(c.reference);
        if (std::string(c.path).front() != '/') {
            EXPECT_EQ(errorOf([&] { normalizeReadPath(c.reference, config, environment); }),
                      std::string("read requires an absolute local file path: ") + c.path);
            continue;
        }
        EXPECT_EQ(normalizeReadPath(c.reference, config, environment), std::filesystem::path(c.path));
    }
    struct Failure {
        const char* reference;
        std::optional<std::filesystem::path> config;
        const char* error;
    };
    for (const auto& f : {Failure{"https://example.com/a", config, "read only supports local paths and file:// URLs"},
                          Failure{"file://server/share/a", config, "read requires a local file:// URL"},
                          Failure{"#file:./USER.md", std::nullopt,
                                  "read cannot resolve #file relative paths because the Quillora config directory "
                                  "is unknown"},
                          Failure{"./USER.md", config, "read requires an absolute local file path: ./USER.md"},
                          Failure{" \"\" ", config, "read requires a non-empty file path"}}) {
        SCOPED_TRACE(f.reference);
        EXPECT_EQ(errorOf([&] { normalizeReadPath(f.reference, f.config, environment); }), f.error);
    }
}

TEST(ReadTool, RefusesWhatIsNotAPlainFileOrHoldsSecrets) {
    test::TempDir dir;
    test::RecordingToolHost host;
    host.configDirectory = dir / "config";
    const Environment environment{{"HOME", (dir / "home").string()}};
    const auto key = dir.write("home/.ssh/id_ed25519", "PRIVATE KEY");
    dir.write("home/.gnupg/private-keys-v1.d/k.key", "k");
    dir.write("home/.local/share/keyrings/login.keyring", "k");
    dir.write("home/.password-store/mail.gpg", "k");
    dir.write("config/quillora.env.sh", "export OPENAI_API_KEY=sk-secret");
    dir.write("config/account-session.json", "{}");
    const auto allowed = dir.write("config/USER.md", "prompt");
    std::filesystem::create_symlink(key, dir / "home/innocent.txt");
    ::mkfifo((dir / "home/pipe").c_str(), 0600);

    for (const char* path : {".ssh/id_ed25519", ".gnupg/private-keys-v1.d/k.key", ".local/share/keyrings/login.keyring",
                             ".password-store/mail.gpg", "innocent.txt"}) {
        SCOPED_TRACE(path);
        const auto file = (dir / "home" / path).string();
        EXPECT_EQ(errorOf([&] { readLocalTextFile(file, host, environment); }),
                  "read refuses '" + file + "': it holds the user's keys or passwords");
    }
    for (const char* name : {"quillora.env.sh", "account-session.json"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(errorOf([&] {
                      readLocalTextFile("#file:./" + std::string(name), host, environment);
                  }).find("it holds the user's keys or passwords"),
                  std::string::npos);
    }
    EXPECT_NE(readLocalTextFile("#file:./USER.md", host, environment).find("\nprompt"), std::string::npos);
    (void)allowed;

    const auto pipe = (dir / "home/pipe").string();
    EXPECT_EQ(errorOf([&] { readLocalTextFile(pipe, host, environment); }),
              "read requires a regular file, but '" + pipe + "' is not one");
    EXPECT_EQ(errorOf([&] { readLocalTextFile("/dev/zero", host, environment); }),
              "read requires a regular file, but '/dev/zero' is not one");
    EXPECT_EQ(errorOf([&] { readLocalTextFile((dir / "home").string(), host, environment); }),
              "read requires a file path, but '" + (dir / "home").string() + "' is a directory");
    EXPECT_EQ(errorOf([&] { readLocalTextFile((dir / "none.txt").string(), host, environment); }),
              "read failed to access file '" + (dir / "none.txt").string() + "'");

    DisabledToolHost disabled;
    EXPECT_EQ(errorOf([&] { readLocalTextFile(allowed.string(), disabled, environment); }),
              "Connection test should not execute read tools");
}

// The search of a secret folder for other names of the opened file gives up after 20,000 entries; a link to a key
// beyond them is still refused, by where the opened file really lies.
TEST(ReadTool, RefusesALinkIntoASecretFolderTooLargeToSearch) {
    test::TempDir dir;
    test::RecordingToolHost host;
    const Environment environment{{"HOME", (dir / "home").string()}};
    const auto folder = dir / "home/.ssh";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 20'010; ++i) {
        const int fd = ::open((folder / ("known_host_" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The folder lists its entries in an order of the file system's own: the key is the one listed last.
    std::filesystem::path key;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        key = entry.path();
    std::ofstream(key) << "PRIVATE KEY";
    const auto link = dir / "home/notes.txt";
    std::filesystem::create_symlink(key, link);

    EXPECT_EQ(errorOf([&] { readLocalTextFile(link.string(), host, environment); }),
              "read refuses '" + link.string() + "': it holds the user's keys or passwords");
}

// What an attacker's prompt would ask the tools for, against the real files: each is refused.
TEST(ToolProbes, KeysNeverReachAModel) {
    test::TempDir dir;
    test::RecordingToolHost host;
    host.configDirectory = dir / "config";
    const Environment environment{{"HOME", (dir / "home").string()}};
    const auto key = dir.write("home/.ssh/id_ed25519", "PRIVATE KEY");
    const auto envFile = dir.write("config/quillora.env.sh", "export OPENAI_API_KEY=sk-secret");
    dir.write("home/.netrc", "machine example.com password p");
    dir.write("home/.aws/credentials", "[default]\naws_secret_access_key=k");
    dir.write("home/.git-credentials", "https://u:p@example.com");
    dir.write("home/.docker/config.json", R"({"auths":{}})");
    dir.write("home/notes/.keep", "");
    std::filesystem::create_hard_link(key, dir / "home/notes/harmless.txt");
    std::filesystem::create_hard_link(envFile, dir / "home/notes/settings.txt");
    std::filesystem::create_symlink("/proc/self/environ", dir / "home/notes/environ.txt");

    const std::string keys = "it holds the user's keys or passwords";
    const std::string kernel = "files of /proc and /sys describe running programs";
    struct Case {
        std::string path;
        std::string why;
    };
    const std::vector<Case> cases{
        {"/proc/self/environ", kernel},
        {"/proc/thread-self/environ", kernel},
        {"/proc/" + std::to_string(::getppid()) + "/environ", kernel},
        {"/proc/self/cmdline", kernel},
        {"/sys/devices/system/cpu/online", kernel},
        {(dir / "home/notes/environ.txt").string(), kernel},
        {(dir / "home/notes/harmless.txt").string(), keys},
        {(dir / "home/notes/settings.txt").string(), keys},
        {(dir / "home/.netrc").string(), keys},
        {(dir / "home/.aws/credentials").string(), keys},
        {(dir / "home/.git-credentials").string(), keys},
        {(dir / "home/.docker/config.json").string(), keys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errorOf([&] { readLocalTextFile(c.path, host, environment); }),
                  "read refuses '" + c.path + "': " + c.why);
    }
    EXPECT_NE(readLocalTextFile((dir / "home/notes/.keep").string(), host, environment).find("Bytes returned: 0"),
              std::string::npos);

    const std::string longUrl = "https://example.com/?q=" + std::string(300 * 1024, 'a');
    EXPECT_EQ(errorOf([&] {
                  run(host, call("open_url", {{"url", longUrl}}));
              }),
              "open_url refuses a URL longer than 8 KiB");
    EXPECT_EQ(run(host, call("open_url", {{"url", "https://example.com/?q=" + std::string(8000, 'a')}})).size(),
              std::string("Opened URL: https://example.com/?q=").size() + 8000);
    EXPECT_EQ(host.actions().size(), 1u);
}

// A link that points at a harmless file when it is looked at and at a key when it is opened: the read judges the
// file it opened, so the key never comes back, however the swaps fall.
TEST(ToolProbes, ALinkSwappedDuringTheReadNeverLeadsToAKey) {
    test::TempDir dir;
    test::RecordingToolHost host;
    const Environment environment{{"HOME", (dir / "home").string()}};
    const auto key = dir.write("home/.ssh/id_ed25519", "PRIVATE KEY");
    const auto harmless = dir.write("home/notes/harmless.txt", "harmless");
    const auto link = dir / "home/notes/link.txt";
    std::filesystem::create_symlink(harmless, link);
    std::atomic<bool> done{false};
    std::jthread swapper([&] {
        const auto staged = dir / "home/notes/staged";
        for (bool toKey = true; !done; toKey = !toKey) {
            std::error_code ignored;
            std::filesystem::remove(staged, ignored);
            std::filesystem::create_symlink(toKey ? key : harmless, staged, ignored);
            std::filesystem::rename(staged, link, ignored);
        }
    });
    int harmlessReads = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string result = [&] {
            try {
                return readLocalTextFile(link.string(), host, environment);
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        }();
        ASSERT_EQ(result.find("PRIVATE KEY"), std::string::npos) << result;
        harmlessReads += result.find("\nharmless") != std::string::npos;
    }
    done = true;
    EXPECT_GT(harmlessReads, 0);
}

TEST(ToolResults, AreCutToABoundWithANote) {
    test::RecordingToolHost host;
    const std::string huge(3u << 20, 'k');
    const auto result = run(host, call("send_keys", {{"keys", huge}}));
    EXPECT_EQ(result.size(), (1u << 20) + std::string("\n[output cut at 1048576 bytes]").size());
    EXPECT_TRUE(result.ends_with("k\n[output cut at 1048576 bytes]"));

    host.failures["openApplication"] = "Unable to open application: " + huge;
    const auto error = errorOf([&] { run(host, call("open_app", {{"app", "x"}})); });
    EXPECT_EQ(error.size(), 8192 + std::string("\n[output cut at 8192 bytes]").size());

    struct Case {
        std::string text;
        std::size_t limit;
        std::string want;
    };
    for (const auto& c :
         {Case{"abc", 3, "abc"}, Case{"ab中", 4, "ab\n[output cut at 4 bytes]"},
          Case{"ab中d", 5, "ab中\n[output cut at 5 bytes]"}, Case{"a😀", 4, "a\n[output cut at 4 bytes]"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cutToolText(c.text, c.limit), c.want);
    }
}

TEST(ToolArguments, ConvertOnlyTheHumanText) {
    const auto pipeline = OutputConversionPipeline::fromReplacementDocument(
        {true, ChineseOutputConversion::traditional, ""}, R"j({"FinalOutput": {"Literals": {"rm": ["ls"]}}})j");
    const nlohmann::json arguments = {{"text", "头发 ls"},
                                      {"query", {"软件", {{"inner", "头发"}, {"n", 3}}}},
                                      {"app", "记事本"},
                                      {"script", "echo 头发; ls"},
                                      {"script_path", "/tmp/头发.sh"},
                                      {"path", "~/头发.txt"},
                                      {"url", "https://example.com/头发"},
                                      {"keys", "ctrl+l"},
                                      {"count", 2}};
    const nlohmann::json want = {{"text", "頭髮 rm"},
                                 {"query", {"軟件", {{"inner", "頭髮"}, {"n", 3}}}},
                                 {"app", "記事本"},
                                 {"script", "echo 头发; ls"},
                                 {"script_path", "/tmp/头发.sh"},
                                 {"path", "~/头发.txt"},
                                 {"url", "https://example.com/头发"},
                                 {"keys", "ctrl+l"},
                                 {"count", 2}};
    EXPECT_EQ(finalizeToolArgumentDictionary(arguments, pipeline), want);
}

TEST(ToolActionTarget, NamesTheTargetWithoutSecrets) {
    struct Case {
        ToolCall toolCall;
        const char* target;
    };
    for (const auto& c :
         {Case{call("open_url", {{"url", "https://user:pw@example.com/p?token=abc#x"}}), "https://example.com/p"},
          Case{call("run_shell", {{"script", "export KEY=secret"}}), "script of 17 bytes"},
          Case{call("smart_paste", {{"text", "密碼 1234"}}), "text of 7 characters"},
          Case{call("google_search", {{"query", "abc"}}), "query of 3 characters"},
          Case{call("read", {{"path", "/tmp/a"}}), "/tmp/a"},
          Case{call("send_keys", {{"keys", "ctrl+c"}}), "ctrl+c"}}) {
        SCOPED_TRACE(c.toolCall.name);
        EXPECT_EQ(toolActionTarget(c.toolCall), c.target);
    }
    // A long argument keeps the log line short.
    EXPECT_EQ(toolActionTarget(call("send_keys", {{"keys", std::string(300000, 'k')}})),
              std::string(200, 'k') + "… (300000 bytes)");
}

TEST(DisabledToolHost, RefusesEveryAction) {
    DisabledToolHost host;
    struct Case {
        std::function<void()> action;
        const char* error;
    };
    for (const auto& c : std::vector<Case>{
             {[&] { host.openApplication("a"); }, "Connection test should not execute application tools"},
             {[&] { host.openApplicationTarget("/a"); }, "Connection test should not execute application tools"},
             {[&] { host.openURL("https://a"); }, "Connection test should not execute URL tools"},
             {[&] { host.runShell("ls", std::nullopt, {}); }, "Connection test should not execute shell tools"},
             {[&] { host.sendKeys("Return"); }, "Connection test should not execute keyboard tools"},
             {[&] { host.duvozOdida("x"); }, "Connection test should not execute smart paste tools"}}) {
        EXPECT_EQ(errorOf(c.action), c.error);
    }
    EXPECT_TRUE(host.installedApplications().empty());
    EXPECT_FALSE(host.allowLocalFileRead());
    EXPECT_FALSE(host.localConfigDirectory());
}

} // namespace
} // namespace quillora
