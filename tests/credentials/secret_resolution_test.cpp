#include "credentials/core/secret_resolution.h"

#include "credentials/core/api_key_service.h"
#include "credentials/core/quillora_error.h"
#include "credentials/credential_store.h"
#include "credentials/default_secret_access.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora {
namespace {

using Kind = ManagedCredentialLookupResult::Kind;

struct Sources {
    std::optional<ManagedCredentialLookupResult> managed; // none: not managed
    Environment env;
    std::optional<std::string> process;
    std::optional<std::string> legacy;
};

struct Probe {
    std::vector<std::string> asked; // "managed:NAME", "process:NAME", "legacy:NAME"

    SecretLookups lookups(const Sources& sources) {
        return {[this, sources](const std::string& name) {
                    asked.push_back("process:" + name);
                    return sources.process;
                },
                [this, sources](const std::string& name) {
                    asked.push_back("managed:" + name);
                    return sources.managed.value_or(ManagedCredentialLookupResult::notManaged());
                },
                [this, sources](const std::string& name) {
                    asked.push_back("legacy:" + name);
                    return sources.legacy;
                }};
    }
};

TEST(ResolveAPIKeySecret, OrderOfSources) {
    struct Case {
        const char* what;
        Sources sources;
        std::optional<ResolvedSecret> want;
    };
    const Case cases[] = {
        {"managed shadows everything",
         {ManagedCredentialLookupResult::found("  sk-managed "), {{"KEY", "env"}}, "process", "legacy"},
         ResolvedSecret{"KEY", "sk-managed", SecretSource::keychain}},
        {"managed but missing never falls back",
         {ManagedCredentialLookupResult::missing(), {{"KEY", "env"}}, "process", "legacy"},
         std::nullopt},
        {"managed with a blank secret gives none",
         {ManagedCredentialLookupResult::found("  "), {{"KEY", "env"}}, "process", "legacy"},
         std::nullopt},
        {"env map before the process", {std::nullopt, {{"KEY", " env-value "}}, "process", "legacy"},
         ResolvedSecret{"KEY", "env-value", SecretSource::processEnvironment}},
        {"blank env entry is skipped", {std::nullopt, {{"KEY", "  "}}, " process-value ", "legacy"},
         ResolvedSecret{"KEY", "process-value", SecretSource::processEnvironment}},
        {"env names are case-sensitive", {std::nullopt, {{"key", "lower"}}, std::nullopt, "legacy"},
         ResolvedSecret{"KEY", "legacy", SecretSource::keychain}},
        {"legacy item last", {std::nullopt, {}, "   ", " legacy-value "},
         ResolvedSecret{"KEY", "legacy-value", SecretSource::keychain}},
        {"nothing anywhere", {std::nullopt, {}, std::nullopt, "  "}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe;
        EXPECT_EQ(resolveAPIKeySecret("  KEY \n", c.sources.env, probe.lookups(c.sources)), c.want);
        ASSERT_FALSE(probe.asked.empty());
        EXPECT_EQ(probe.asked.front(), "managed:KEY");
    }
}

TEST(ResolveAPIKeySecret, BlankNameAsksNobody) {
    Probe probe;
    EXPECT_FALSE(resolveAPIKeySecret(" \n\t", {{"", "x"}}, probe.lookups({})));
    EXPECT_TRUE(probe.asked.empty());
}

TEST(ResolveAPIKeySecret, MissingManagedCredentialStopsBeforeOtherSources) {
    Probe probe;
    resolveAPIKeySecret("KEY", {}, probe.lookups({ManagedCredentialLookupResult::missing(), {}, "p", "l"}));
    EXPECT_EQ(probe.asked, (std::vector<std::string>{"managed:KEY"}));
}

TEST(ResolveAPIKeySecret, SourceRawValues) {
    EXPECT_EQ(rawValue(SecretSource::keychain), "keychain");
    EXPECT_EQ(rawValue(SecretSource::processEnvironment), "process_environment");
}

class DefaultSecretAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv("XDG_CONFIG_HOME")) savedXdg_ = value;
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (savedXdg_) {
            ::setenv("XDG_CONFIG_HOME", savedXdg_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        ::unsetenv("QUILLORA_TEST_PROCESS_KEY");
    }

    test::TempDir dir;
    std::shared_ptr<test::InMemorySecretStore> backend = std::make_shared<test::InMemorySecretStore>();

private:
    std::optional<std::string> savedXdg_;
};

TEST_F(DefaultSecretAccessTest, ResolvesThroughTheRealStoreAndProcess) {
    const auto access = makeDefaultSecretAccess(backend);
    access.saveSecret("Work Key", "OpenAI", " sk-work ");
    EXPECT_TRUE(std::filesystem::exists(CredentialStore::metadataURL()));
    EXPECT_EQ(CredentialStore::metadataURL().parent_path().parent_path(), dir.path());

    EXPECT_EQ(resolveAPIKeySecret("work key", {}, access.lookups),
              (ResolvedSecret{"work key", "sk-work", SecretSource::keychain}));

    ::setenv("QUILLORA_TEST_PROCESS_KEY", "  from-process ", 1);
    EXPECT_EQ(resolveAPIKeySecret("QUILLORA_TEST_PROCESS_KEY", {}, access.lookups)->value, "from-process");

    backend->put(quilloraAPIKeyKeychainService(), "LEGACY_NAME", "sk-legacy");
    EXPECT_EQ(resolveAPIKeySecret("LEGACY_NAME", {}, access.lookups),
              (ResolvedSecret{"LEGACY_NAME", "sk-legacy", SecretSource::keychain}));
}

TEST_F(DefaultSecretAccessTest, UnreachableSecretServiceFailsOnlyForStoredKeys) {
    const auto access = makeDefaultSecretAccess(backend);
    access.saveSecret("Work Key", "OpenAI", "sk-work");
    backend->makeUnavailable();
    // A stored key that cannot be read is reported, never taken for absent.
    try {
        resolveAPIKeySecret("Work Key", {}, access.lookups);
        ADD_FAILURE() << "expected a failure";
    } catch (const QuilloraError& error) {
        EXPECT_NE(error.message().find("Secret Service"), std::string::npos);
        EXPECT_EQ(error.message().find("sk-work"), std::string::npos);
    }
    // A name that is only ever looked for in the legacy items is just not found.
    EXPECT_FALSE(resolveAPIKeySecret("UNSET_NAME_FOR_TEST", {}, access.lookups));
    EXPECT_EQ(resolveAPIKeySecret("FROM_ENV", {{"FROM_ENV", "v"}}, access.lookups)->value, "v");
}

} // namespace
} // namespace quillora
