#pragma once

#include "os/secret_store.h"

namespace quillora::linux {

// Generic password items of the Secret Service (gnome-keyring, KWallet's bridge, KeePassXC), through
// libsecret's synchronous calls. Items carry the attributes "service" and "account" and a label, and
// are added to the default collection. Safe to call from any thread.
class LibsecretSecretStore final : public SecretStore {
public:
    SecretStoreReadResult find(const std::string& service, const std::string& account) override;
    SecretStoreResult update(const std::string& service, const std::string& account, std::string_view data,
                             const std::string& label) override;
    SecretStoreResult add(const std::string& service, const std::string& account, std::string_view data,
                          const std::string& label) override;
    SecretStoreResult remove(const std::string& service, const std::string& account) override;
};

} // namespace quillora::linux
