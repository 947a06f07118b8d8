#pragma once

#include "config/secret_access.h"
#include "credentials/core/quillora_error.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quillora::test {

// An in-memory credential store for settings loading: managed credentials by name, what the migration saved,
// and a switch that makes saving fail like an unavailable secret service.
struct FakeSecrets {
    std::map<std::string, std::string> managed;
    std::vector<std::tuple<std::string, std::string, std::string>> saved; // name, provider, secret
    bool failSaving = false;
    std::vector<std::string> warnings;

    SecretAccess access() {
        SecretAccess access;
        access.lookups.managedCredential = [this](const std::string& name) {
            const auto it = managed.find(name);
            return it == managed.end() ? ManagedCredentialLookupResult::notManaged()
                                       : ManagedCredentialLookupResult::found(it->second);
        };
        access.saveSecret = [this](const std::string& name, const std::string& provider, const std::string& secret) {
            if (failSaving) throw QuilloraError("secret service unavailable");
            saved.emplace_back(name, provider, secret);
            managed[name] = secret;
        };
        access.warn = [this](const std::string& message) { warnings.push_back(message); };
        return access;
    }
};

} // namespace quillora::test
