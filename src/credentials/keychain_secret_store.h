#pragma once

#include "os/secret_store.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The secrets of one service in the system's secret store (the Secret Service on Linux): read, write and
// delete the secret of one account. A value type; copies share the backend.
class KeychainSecretStore {
public:
    // `service` defaults to quilloraAPIKeyKeychainService().
    explicit KeychainSecretStore(std::shared_ptr<SecretStore> backend);
    KeychainSecretStore(std::shared_ptr<SecretStore> backend, std::string service);

    const std::string& service() const { return service_; }

    // The item's secret, trimmed; none when the item is missing, its data is not UTF-8 or it is blank.
    // Throws QuilloraError naming the secret store when the store cannot be reached: a key that exists
    // but cannot be read is never reported as absent.
    std::optional<std::string> value(const std::string& account) const;
    // A legacy item whose account is the credential name itself: trims the name; blank gives none
    // without asking the store.
    std::optional<std::string> valueForName(std::string_view name) const;

    // Creates or updates the item with the trimmed value and the label. Throws QuilloraError.
    void set(const std::string& account, std::string_view value, const std::string& label) const;
    // Removes the item; a missing item is no error. Throws QuilloraError.
    void remove(const std::string& account) const;

    // The store's text for a failed call, or "Secret Service status=" and the status name without one.
    static std::string securityErrorMessage(const SecretStoreResult& result);

private:
    std::shared_ptr<SecretStore> backend_;
    std::string service_;
};

} // namespace quillora
