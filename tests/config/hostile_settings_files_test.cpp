#include "config/app_config.h"

#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "config/settings_file_error.h"
#include "util/atomic_file.h"

#include "config/fake_secrets.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Allocations of at least this many bytes fail on the thread that sets it (0: none fail), so a test can show
// what a load does when memory runs out.
namespace {
thread_local std::size_t failAllocationsFrom = 0;
}

void* operator new(std::size_t size) {
    if (failAllocationsFrom != 0 && size >= failAllocationsFrom)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::string nested(std::size_t depth) {
    return R"({"OpenAI": {"ApiKey": "sk-plain"}, "Extra": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

class HostileSettingsFiles : public ::testing::Test {
protected:
    HostileSettingsFiles() {
        paths.localDir = dir / "config";
        paths.localSettings = paths.localDir / "appsettings.Local.json";
        paths.bundleSettings = dir / "resources/appsettings.json";
        paths.logFile = paths.localDir / "logs/quillora.log";
        fs::create_directories(paths.localDir / "logs");
    }

    test::TempDir dir;
    QuilloraPaths paths;
    test::FakeSecrets secrets;
};

// Each bad file fails the load with an error naming it; the file stays as it was, no key moves into the store.
TEST_F(HostileSettingsFiles, FailTheLoadNamingTheFileAndWriteNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> make;
        std::string reason;   // part of the error, which also names the file
        bool starved = false; // allocations of a megabyte or more fail during the load
    };
    const Case cases[] = {
        {"nested 100,000 levels", [](const fs::path& f) { writeFileAtomically(f, nested(100'000)); }, "parse error"},
        {"nested 10,000 levels", [](const fs::path& f) { writeFileAtomically(f, nested(10'000)); }, "parse error"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "not a regular file"},
        {"larger than any real file",
         [](const fs::path& f) {
             writeFileAtomically(f, "{}");
             fs::resize_file(f, kMaxReadFileBytes + 1);
         },
         "file is too large"},
        // The repair would write the Groq key's name into the file, but validation fails after it.
        {"valid until validation after the repair",
         [](const fs::path& f) {
             writeFileAtomically(f, R"({"OpenAI": {"ApiBase": "https://api.groq.com/openai/v1", "ApiKey": "sk-plain"},
                                       "AiPrompt": {"ToolCallLoopLimit": 0}})");
         },
         "Tool call loop limit must be between 1 and 10: 0"},
        {"a number out of range",
         [](const fs::path& f) {
             writeFileAtomically(f, R"({"AiPrompt": {"ToolCallLoopLimit": 9223372036854775807}})");
         },
         "Tool call loop limit must be between 1 and 10: 9223372036854775807"},
        {"a number past 64 bits",
         [](const fs::path& f) {
             writeFileAtomically(f, R"({"AiPrompt": {"ToolCallLoopLimit": 18446744073709551616}})");
         },
         "ToolCallLoopLimit"},
        {"more than memory allows",
         [](const fs::path& f) {
             writeFileAtomically(f, R"({"Transcription": {"Language": ")" + std::string(2 << 20, 'a') + "\"}}");
         },
         "not enough memory to load this file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(paths.localSettings, ignored);
        c.make(paths.localSettings);
        const auto before = fs::symlink_status(paths.localSettings).type();
        const auto bytes = fs::is_regular_file(paths.localSettings) && fs::file_size(paths.localSettings) < (8 << 20)
                               ? readFile(paths.localSettings)
                               : std::string();
        secrets.managed["GROQ_API_KEY"] = "gsk-stored";
        try {
            failAllocationsFrom = c.starved ? 1 << 20 : 0;
            (void)AppConfig::load(paths, {}, secrets.access());
            failAllocationsFrom = 0;
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            // Read errors come as the system's file errors, the rest as settings file errors; all name the file.
            failAllocationsFrom = 0;
            const std::string message = e.what();
            EXPECT_NE(message.find(paths.localSettings.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        EXPECT_EQ(fs::symlink_status(paths.localSettings).type(), before);
        if (!bytes.empty()) {
            EXPECT_EQ(readFile(paths.localSettings), bytes);
        }
        EXPECT_TRUE(secrets.saved.empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(paths.localDir), {}), 2) << "a temporary file was left";
    }
}

// Users who keep their settings in a dotfile repository keep the link when a load writes a repair back.
TEST_F(HostileSettingsFiles, WriteBackGoesThroughALinkAndKeepsIt) {
    const auto target = dir.write("dotfiles/appsettings.Local.json",
                                  R"({"OpenAI": {"ApiBase": "https://api.groq.com/openai/v1", "ApiKey": "sk-plain"}})");
    fs::create_symlink(target, paths.localSettings);
    const auto config = AppConfig::load(paths, {}, secrets.access());
    EXPECT_EQ(config.openAi.apiKey, "sk-plain");
    EXPECT_TRUE(fs::is_symlink(paths.localSettings));
    EXPECT_EQ(readFile(target).find("sk-plain"), std::string::npos);
    EXPECT_NE(readFile(target).find("DEFAULT_OPENAI_API_KEY"), std::string::npos);
    ASSERT_EQ(secrets.saved.size(), 1u);
}

// A settings file its owner made read-only is never rewritten by a load: the repair and the plain key are used in
// memory, no key moves into the store, the file keeps its bytes and mode, and the load says why.
TEST_F(HostileSettingsFiles, AReadOnlyFileIsRepairedInMemoryOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const AppConfig&)> check;
    };
    const Case cases[] = {
        {"a provider repair",
         R"({"OpenAI": {"ApiBase": "https://api.groq.com/openai/v1", "CredentialName": "OPENAI_API_KEY"}})",
         [](const AppConfig& config) {
             EXPECT_EQ(config.openAi.credentialName, "GROQ_API_KEY");
             EXPECT_EQ(config.openAi.apiKey, "gsk-stored");
         }},
        {"a plain key to move into the store", R"({"OpenAI": {"ApiKey": "sk-plain"}})",
         [](const AppConfig& config) { EXPECT_EQ(config.openAi.apiKey, "sk-plain"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(paths.localSettings, ignored);
        writeFileAtomically(paths.localSettings, c.text);
        fs::permissions(paths.localSettings, fs::perms::owner_read, fs::perm_options::replace);
        secrets.managed = {{"GROQ_API_KEY", "gsk-stored"}};
        secrets.saved.clear();
        secrets.warnings.clear();

        c.check(AppConfig::load(paths, {}, secrets.access()));
        EXPECT_EQ(readFile(paths.localSettings), c.text);
        EXPECT_EQ(fs::status(paths.localSettings).permissions() & fs::perms::mask, fs::perms::owner_read);
        EXPECT_TRUE(secrets.saved.empty());
        ASSERT_EQ(secrets.warnings.size(), 1u);
        EXPECT_NE(secrets.warnings[0].find("read-only"), std::string::npos);
        EXPECT_NE(secrets.warnings[0].find(paths.localSettings.string()), std::string::npos);

        secrets.warnings.clear();
        // The repair and the migration on their own: the file as read, before any repair.
        AppConfig asRead;
        asRead.mergeJSONFile(paths.localSettings);
        asRead.repairLocalProviderSettings(paths, {}, secrets.access());
        AppConfig::migrateLegacySecretsIfNeeded(paths, secrets.access());
        EXPECT_EQ(readFile(paths.localSettings), c.text);
        EXPECT_TRUE(secrets.saved.empty());
    }
}

// A FIFO in the log's place would hold every caller for ever; the log just skips the line.
TEST_F(HostileSettingsFiles, LogSkipsAFifoWithoutWaiting) {
    ASSERT_EQ(::mkfifo(paths.logFile.c_str(), 0600), 0);
    QuilloraLogger logger(paths, std::string("1.0"));
    logger.info("first line");
    EXPECT_EQ(QuilloraLogger::readFirstLineVersion(paths.logFile), std::nullopt);
    EXPECT_EQ(fs::status(paths.logFile).type(), fs::file_type::fifo);
}

} // namespace
} // namespace quillora
