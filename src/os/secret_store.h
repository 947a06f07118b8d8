#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The outcome of one secret-store call, in the store's own terms.
enum class SecretStoreStatus {
    success,
    itemNotFound, // no item of that service and account
    unavailable,  // the store cannot be reached or is locked: nothing was read or written
    failed,       // the store answered with another error
};

struct SecretStoreResult {
    SecretStoreStatus status = SecretStoreStatus::success;
    std::string message; // the store's description of a failure; empty on success
    bool ok() const { return status == SecretStoreStatus::success; }
};

struct SecretStoreReadResult {
    SecretStoreResult result;
    std::string data; // the item's bytes, with `success`
};

// Generic password items of the system's secret store, addressed by service and account. Each call is
// synchronous and goes to the store afresh; implementations keep no copy of a secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual SecretStoreReadResult find(const std::string& service, const std::string& account) = 0;
    // Replaces the secret and label of an existing item; `itemNotFound` when there is none.
    virtual SecretStoreResult update(const std::string& service, const std::string& account, std::string_view data,
                                     const std::string& label) = 0;
    virtual SecretStoreResult add(const std::string& service, const std::string& account, std::string_view data,
                                  const std::string& label) = 0;
    // `itemNotFound` when there was nothing to remove.
    virtual SecretStoreResult remove(const std::string& service, const std::string& account) = 0;
};

} // namespace quillora
