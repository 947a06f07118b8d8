/*
 * Keeps secrets in a map keyed by (service, account), behind one mutex, and answers the
 * SecretStore operations from it. Each of find, update, add and remove first goes through
 * injected, which counts the call and returns any failure set for that operation before the map is
 * touched. put, item, itemCount and the counters skip both injection and counting, so a test can
 * set up and inspect state without changing what it measures.
 */
#include "support/in_memory_secret_store.h"

namespace quillora::test {
namespace {

// This is the status and message that find, update and remove give for a missing item.
SecretStoreResult notFound() { return {SecretStoreStatus::itemNotFound, "The item could not be found."}; }

} // namespace

// The caller already holds mutex_. The call is counted even when it then fails, so calls()
// includes injected failures.
std::optional<SecretStoreResult> InMemorySecretStore::injected(Operation operation) {
    ++calls_[operation];
    if (const auto it = failures_.find(operation); it != failures_.end()) return it->second;
    return std::nullopt;
}

SecretStoreReadResult InMemorySecretStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // The data comes back empty both on an injected failure and on a miss.
    if (auto failure = injected(Operation::find)) return {*failure, {}};
    const auto it = items_.find({service, account});
    if (it == items_.end()) return {notFound(), {}};
    // An empty result paired with the stored data is the success reply.
    return {{}, it->second.data};
}

SecretStoreResult InMemorySecretStore::update(const std::string& service, const std::string& account,
                                              std::string_view data, const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto failure = injected(Operation::update)) return *failure;
    const auto it = items_.find({service, account});
    // Unlike add, update never creates an item, so a missing key gives itemNotFound.
    if (it == items_.end()) return notFound();
    // Both the data and the label are replaced.
    it->second = {std::string(data), label};
    return {};
}

SecretStoreResult InMemorySecretStore::add(const std::string& service, const std::string& account,
                                           std::string_view data, const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto failure = injected(Operation::add)) return *failure;
    // add overwrites an existing item instead of failing.
    items_[{service, account}] = {std::string(data), label};
    return {};
}

SecretStoreResult InMemorySecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto failure = injected(Operation::remove)) return *failure;
    // erase returns how many entries it removed, so 0 means the key was absent.
    if (items_.erase({service, account}) == 0) return notFound();
    return {};
}

void InMemorySecretStore::failOperation(Operation operation, SecretStoreResult result) {
    std::lock_guard lock(mutex_);
    // Setting a failure again for the same operation replaces the earlier result.
    failures_[operation] = std::move(result);
}

void InMemorySecretStore::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

void InMemorySecretStore::makeUnavailable(std::string message) {
    // failOperation takes the lock itself, so this loop must not hold it.
    for (const auto operation : {Operation::find, Operation::update, Operation::add, Operation::remove}) {
        failOperation(operation, {SecretStoreStatus::unavailable, message});
    }
}

void InMemorySecretStore::put(const std::string& service, const std::string& account, std::string data,
                              std::string label) {
    std::lock_guard lock(mutex_);
    // Works like add but is not counted and never meets an injected failure.
    items_[{service, account}] = {std::move(data), std::move(label)};
}

std::optional<InMemorySecretStore::Item> InMemorySecretStore::item(const std::string& service,
                                                                   const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t InMemorySecretStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

// An operation that was never called has no map entry and reports 0.
int InMemorySecretStore::calls(Operation operation) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
}

// Sums the per-operation counts, including calls that returned injected failures.
int InMemorySecretStore::totalCalls() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [operation, count] : calls_) total += count;
    return total;
}

} // namespace quillora::test
