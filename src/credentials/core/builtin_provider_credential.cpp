/*
 * Holds a fixed table of ten built-in providers and looks rows up by exact slug or by credential
 * name ignoring case. Those lookups decide whether an editor takes a key by direct input, whether
 * a stored credential may be offered for a provider, and how a provider's drop-down is ordered.
 * The table is built on first use and never changes, so every caller sees the same rows in the
 * same order.
 */
#include "credentials/core/builtin_provider_credential.h"

#include "util/localized_compare.h"
#include "util/text.h"

#include <algorithm>
#include <array>

namespace quillora {
namespace {

// A function-local static, so the rows are built on the first call. The span returned by all()
// points into this storage and stays valid for the rest of the program.
const std::array<BuiltinProviderCredential, 10>& table() {
    static const std::array<BuiltinProviderCredential, 10> rows{{
        {"groq", "Groq", "GROQ_API_KEY"},
        {"openai", "OpenAI", "OPENAI_API_KEY"},
        {"gemini", "Gemini", "GEMINI_API_KEY"},
        {"mistral", "Mistral", "MISTRAL_API_KEY"},
        {"meta", "Meta AI", "MODEL_API_KEY"},
        {"norvale", "諾維教育訓練", "NORVALE_LEARN_API_KEY"},
        {"anthropic", "Anthropic", "ANTHROPIC_API_KEY"},
        {"deepseek", "DeepSeek", "DEEPSEEK_API_KEY"},
        {"openrouter", "OpenRouter", "OPENROUTER_API_KEY"},
        {"cerebras", "Cerebras Cloud", "CEREBRAS_API_KEY"},
    }};
    return rows;
}

} // namespace

std::span<const BuiltinProviderCredential> BuiltinProviderCredential::all() { return table(); }

std::optional<BuiltinProviderCredential> BuiltinProviderCredential::forSlug(const std::optional<std::string>& slug) {
    if (!slug) return std::nullopt;
    for (const auto& row : table()) {
        // The comparison is case-sensitive: "groq" finds its row, while "Groq" finds nothing.
        if (row.slug == *slug) return row;
    }
    return std::nullopt;
}

std::optional<BuiltinProviderCredential> BuiltinProviderCredential::forName(std::string_view name) {
    const auto wanted = trimmed(name);
    for (const auto& row : table()) {
        if (equalsIgnoringCase(row.name, wanted)) return row;
    }
    return std::nullopt;
}

bool BuiltinProviderCredential::isDirectInputCredentialName(std::string_view name) {
    // " custom_foo_api_key " passes once trimmed and upper-cased. "CUSTOM_API_KEY" also passes,
    // because its prefix and suffix share the middle underscore.
    const auto upper = toUpperUnicode(trimmed(name));
    return startsWith(upper, "CUSTOM_") && endsWith(upper, "_API_KEY");
}

bool BuiltinProviderCredential::shouldUseDirectInput(const std::optional<std::string>& slug,
                                                     std::string_view credentialName) {
    const auto name = trimmed(credentialName);
    // A custom direct-input name wins whatever the slug is, even an unknown or absent one.
    if (isDirectInputCredentialName(name)) return true;
    const auto row = forSlug(slug);
    if (!row) return false;
    // A known slug with no credential chosen yet, or with its own built-in name (slug "groq" with
    // "groq_api_key"), is entered directly. Any other name means a managed credential.
    if (name.empty()) return true;
    return equalsIgnoringCase(name, row->name);
}

bool BuiltinProviderCredential::isCredentialAllowedForProvider(const std::string_view credentialName,
                                                               const std::optional<std::string>& providerBuiltinName) {
    const auto name = trimmed(credentialName);
    // The order of tests matters. A blank name is allowed, a custom direct-input name never is,
    // and a name outside the table always is. A built-in name is allowed only for the provider
    // whose built-in name it is, ignoring case, and is refused when no provider is given.
    if (name.empty()) return true;
    if (isDirectInputCredentialName(name)) return false;
    const auto row = forName(name);
    if (!row) return true;
    const auto provider = trimmed(providerBuiltinName.value_or(""));
    if (provider.empty()) return false;
    return equalsIgnoringCase(row->name, provider);
}

std::vector<CredentialMetadata> BuiltinProviderCredential::filterCredentialsForDropdown(
    const std::vector<CredentialMetadata>& credentials, const std::optional<std::string>& providerBuiltinName) {
    // Trimmed once here. isCredentialAllowedForProvider trims again, so an absent or blank
    // provider both behave as no provider.
    const std::optional<std::string> provider = trimmed(providerBuiltinName.value_or(""));
    std::vector<CredentialMetadata> kept;
    for (const auto& credential : credentials) {
        if (isCredentialAllowedForProvider(credential.name, provider)) kept.push_back(credential);
    }
    // Built-in names come first: OPENAI_API_KEY sorts before "alpha". Within each group, names
    // follow a locale-aware, case-insensitive order, and the stable sort keeps names that compare
    // equal in input order. Each comparison scans the table twice through forName.
    std::stable_sort(kept.begin(), kept.end(), [](const CredentialMetadata& a, const CredentialMetadata& b) {
        const bool aBuiltin = forName(a.name).has_value();
        const bool bBuiltin = forName(b.name).has_value();
        if (aBuiltin != bBuiltin) return aBuiltin;
        return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return kept;
}

} // namespace quillora
