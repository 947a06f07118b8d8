/*
 * Decides which environment variable names may carry a key, and removes those variables from an
 * environment that is passed on.
 */
#include "credentials/core/credential_variables.h"

#include "credentials/core/builtin_provider_credential.h"
#include "util/text.h"

namespace quillora {

bool isCredentialVariable(std::string_view name) {
    // The prefix and suffix are matched after ASCII upper-casing, so "quillora_x" and
    // "Foo_Api_Key" both count. Only names outside both patterns reach the table lookup.
    const std::string upper = toUpperAscii(std::string(name));
    if (startsWith(upper, "QUILLORA_") || endsWith(upper, "_API_KEY"))
        return true;
    return BuiltinProviderCredential::forName(name).has_value();
}

Environment withoutCredentialVariables(Environment environment) {
    std::erase_if(environment, [](const auto& entry) { return isCredentialVariable(entry.first); });
    return environment;
}

} // namespace quillora
