#pragma once

#include "credentials/core/credential_metadata.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The cloud providers the application knows by slug, with the conventional credential name of each
// provider's API key.
struct BuiltinProviderCredential {
    std::string slug;           // lower case; also the slug of the remembered credential per provider
    std::string title;          // display title
    std::string name;           // credential name of the provider's key, e.g. "GROQ_API_KEY"
    bool operator==(const BuiltinProviderCredential&) const = default;

    // The ten providers, in the order the credential manager offers them.
    static std::span<const BuiltinProviderCredential> all();

    // Exact, case-sensitive slug; none for an absent slug.
    static std::optional<BuiltinProviderCredential> forSlug(const std::optional<std::string>& slug);
    // The row whose credential name equals the trimmed name ignoring letter case.
    static std::optional<BuiltinProviderCredential> forName(std::string_view name);

    // A key typed straight into an editor: trimmed and upper-cased, it begins "CUSTOM_" and ends "_API_KEY".
    static bool isDirectInputCredentialName(std::string_view name);

    // Whether an editor shows the key of this provider as a directly entered value rather than a choice
    // among managed credentials.
    static bool shouldUseDirectInput(const std::optional<std::string>& slug, std::string_view credentialName);

    // Whether a stored credential may be offered for a provider whose built-in credential name is
    // `providerBuiltinName` (none for providers without a row, such as a custom endpoint).
    static bool isCredentialAllowedForProvider(std::string_view credentialName,
                                               const std::optional<std::string>& providerBuiltinName);

    // The credentials of a provider's drop-down: the allowed ones, built-in names first, then by name.
    static std::vector<CredentialMetadata> filterCredentialsForDropdown(
        const std::vector<CredentialMetadata>& credentials, const std::optional<std::string>& providerBuiltinName);
};

} // namespace quillora
