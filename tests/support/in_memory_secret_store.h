#pragma once

#include "os/secret_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quillora::test {

// A secret store in memory, with failures a test can inject per operation.
class InMemorySecretStore final : public SecretStore {
public:
    enum class Operation { find, update, add, remove };
    struct Item {
        std::string data;
        std::string label;
        bool operator==(const Item&) const = default;
    };

    SecretStoreReadResult find(const std::string& service, const std::string& account) override;
    SecretStoreResult update(const std::string& service, const std::string& account, std::string_view data,
                             const std::string& label) override;
    SecretStoreResult add(const std::string& service, const std::string& account, std::string_view data,
                          const std::string& label) override;
    SecretStoreResult remove(const std::string& service, const std::string& account) override;

    // Every later call of the operation answers `result` (until cleared); nothing changes in the store.
    void failOperation(Operation operation, SecretStoreResult result);
    void clearFailures();
    // Every operation answers `unavailable`, as when no Secret Service runs.
    void makeUnavailable(std::string message = "Secret Service is not available: no session bus");

    void put(const std::string& service, const std::string& account, std::string data, std::string label = {});
    std::optional<Item> item(const std::string& service, const std::string& account) const;
    std::size_t itemCount() const;
    int calls(Operation operation) const;
    int totalCalls() const;

private:
    std::optional<SecretStoreResult> injected(Operation operation);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    std::map<Operation, SecretStoreResult> failures_;
    std::map<Operation, int> calls_;
};

} // namespace quillora::test
