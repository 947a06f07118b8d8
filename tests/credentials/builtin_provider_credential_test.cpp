/*
 * Tests the built-in provider credential table and the rules built on it. These cover lookup from
 * slug to credential name and back, the CUSTOM_..._API_KEY pattern of direct-input names, whether
 * a credential may serve a provider, and the filtering and order of the credential dropdown. Name
 * lookups ignore case and surrounding whitespace, while slug lookups are exact and reject a null
 * slug. Two text helpers are checked at the end.
 */
#include "credentials/core/builtin_provider_credential.h"

#include "util/text.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Row = BuiltinProviderCredential;

// The table holds ten rows in a fixed order. The row at index 4 uses a credential name that does
// not follow the slug-plus-API_KEY pattern, so the next test finds nothing for that pattern.
TEST(BuiltinProviderCredential, TableOrderAndMetaName) {
    const auto rows = Row::all();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().slug, "groq");
    EXPECT_EQ(rows[4], (Row{"meta", "Meta AI", "MODEL_API_KEY"}));
    EXPECT_EQ(rows[5], (Row{"norvale", "諾維教育訓練", "NORVALE_LEARN_API_KEY"}));
    EXPECT_EQ(rows.back().slug, "cerebras");
}

TEST(BuiltinProviderCredential, LookupBySlugAndName) {
    EXPECT_EQ(Row::forName("  openai_api_key\n")->slug, "openai");
    EXPECT_EQ(Row::forName("model_api_key")->slug, "meta");
    EXPECT_FALSE(Row::forName("META_API_KEY"));
    EXPECT_EQ(Row::forSlug(std::string("groq"))->name, "GROQ_API_KEY");
    EXPECT_EQ(Row::forSlug(std::string("deepseek"))->name, "DEEPSEEK_API_KEY");
    EXPECT_EQ(Row::forName("deepseek_api_key")->slug, "deepseek");
    EXPECT_FALSE(Row::forSlug(std::string("OpenAI")));
    EXPECT_FALSE(Row::forSlug(std::string(" groq")));
    EXPECT_FALSE(Row::forSlug(std::nullopt));
}

TEST(BuiltinProviderCredential, DirectInputNames) {
    // A direct-input name, after trimming and ignoring case, starts with CUSTOM_ and ends with
    // _API_KEY. In "CUSTOM_API_KEY" the two share one underscore and still qualify, while a
    // CUSTOM_ prefix without the suffix, or the suffix without the prefix, does not.
    EXPECT_TRUE(Row::isDirectInputCredentialName("custom_x_api_key"));
    EXPECT_TRUE(Row::isDirectInputCredentialName(" CUSTOM_API_KEY "));
    EXPECT_TRUE(Row::isDirectInputCredentialName("CUSTOM_P_AIPROMPT_API_KEY"));
    EXPECT_FALSE(Row::isDirectInputCredentialName("CUSTOM_TOKEN"));
    EXPECT_FALSE(Row::isDirectInputCredentialName("MY_CUSTOM_API_KEY"));
}

TEST(BuiltinProviderCredential, ShouldUseDirectInput) {
    // For a built-in slug, direct input applies when the name is blank, is that provider's own
    // credential name, or is a direct-input name. Another provider's name or a free-form name does
    // not qualify.
    const std::optional<std::string> groq = "groq";
    EXPECT_TRUE(Row::shouldUseDirectInput(groq, ""));
    EXPECT_TRUE(Row::shouldUseDirectInput(groq, "   "));
    EXPECT_TRUE(Row::shouldUseDirectInput(groq, "groq_api_key"));
    EXPECT_FALSE(Row::shouldUseDirectInput(groq, "OPENAI_API_KEY"));
    EXPECT_FALSE(Row::shouldUseDirectInput(groq, "my key"));
    EXPECT_TRUE(Row::shouldUseDirectInput(groq, "CUSTOM_GROQ_API_KEY"));
    // "custom" matches no row, so a blank name is rejected. Without a slug, only direct-input
    // names qualify.
    EXPECT_FALSE(Row::shouldUseDirectInput(std::string("custom"), ""));
    EXPECT_FALSE(Row::shouldUseDirectInput(std::nullopt, "GROQ_API_KEY"));
    EXPECT_TRUE(Row::shouldUseDirectInput(std::nullopt, "custom_x_api_key"));
}

TEST(BuiltinProviderCredential, CredentialAllowedForProvider) {
    // A built-in credential name is allowed only for the provider whose name matches it ignoring
    // case; a missing or blank provider does not allow it. Any other name, blank included, is
    // allowed when there is no provider. A direct-input name is refused for a built-in provider.
    EXPECT_FALSE(Row::isCredentialAllowedForProvider("GROQ_API_KEY", std::string("OPENAI_API_KEY")));
    EXPECT_FALSE(Row::isCredentialAllowedForProvider("GROQ_API_KEY", std::nullopt));
    EXPECT_FALSE(Row::isCredentialAllowedForProvider("GROQ_API_KEY", std::string("  ")));
    EXPECT_TRUE(Row::isCredentialAllowedForProvider("GROQ_API_KEY", std::string("groq_api_key")));
    EXPECT_TRUE(Row::isCredentialAllowedForProvider(" ", std::nullopt));
    EXPECT_TRUE(Row::isCredentialAllowedForProvider("my work key", std::nullopt));
    EXPECT_FALSE(Row::isCredentialAllowedForProvider("CUSTOM_X_API_KEY", std::string("GROQ_API_KEY")));
}

TEST(BuiltinProviderCredential, DropdownKeepsAllowedBuiltinFirstThenByName) {
    std::vector<CredentialMetadata> stored;
    for (const char* name : {"zeta", "GROQ_API_KEY", "Alpha", "OPENAI_API_KEY", "CUSTOM_P_AIPROMPT_API_KEY", "alpha"}) {
        stored.push_back({name, {}, "", std::string("credential-") + name, "", ""});
    }
    std::vector<std::string> names;
    // The dropdown drops other providers' built-in names and direct-input names, puts the
    // provider's own credential first, and sorts the rest by name ignoring case, with "Alpha"
    // ahead of "alpha".
    for (const auto& credential : Row::filterCredentialsForDropdown(stored, std::string("GROQ_API_KEY"))) {
        names.push_back(credential.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"GROQ_API_KEY", "Alpha", "alpha", "zeta"}));
}

TEST(TextHelpers, TrimmingTrailingSlash) {
    // Every trailing slash is removed, so "/" becomes the empty string.
    EXPECT_EQ(trimmingTrailingSlash("https://api.groq.com/openai/v1//"), "https://api.groq.com/openai/v1");
    EXPECT_EQ(trimmingTrailingSlash("/"), "");
    EXPECT_EQ(trimmingTrailingSlash("https://api.groq.com/v1"), "https://api.groq.com/v1");
    EXPECT_EQ(trimmed(" \t\n key \r\n"), "key");
}

} // namespace
} // namespace quillora
