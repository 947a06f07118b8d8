/*
 * Wraps a SecretStore backend for one service name and turns its status results into optional
 * values or a QuilloraError carrying a user-facing text. Reads tell an unreachable store (which
 * throws) apart from an absent or unusable item (which gives none). set tries an update first and
 * adds the item only when it is missing. remove treats a missing item as already done.
 */
#include "credentials/keychain_secret_store.h"

#include "credentials/core/api_key_service.h"
#include "credentials/core/quillora_error.h"
#include "util/text.h"

namespace quillora {
namespace {

// Where the user-facing texts name the store.
constexpr std::string_view kStoreName = "系統金鑰圈 (Secret Service)";

std::string_view statusName(SecretStoreStatus status) {
    switch (status) {
    case SecretStoreStatus::success: return "success";
    case SecretStoreStatus::itemNotFound: return "itemNotFound";
    case SecretStoreStatus::unavailable: return "unavailable";
    case SecretStoreStatus::failed: return "failed";
    }
    // Reached only for a status outside the enumerators.
    return "failed";
}

std::string failureText(std::string_view verb, const std::string& account, const SecretStoreResult& result) {
    // The verb names the failed action; the backend's own text, when present, is preferred over
    // the bare status name.
    return "無法" + std::string(verb) + std::string(kStoreName) + " 中的 " + account + "：" +
           KeychainSecretStore::securityErrorMessage(result);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::shared_ptr<SecretStore> backend)
    : KeychainSecretStore(std::move(backend), quilloraAPIKeyKeychainService()) {}

KeychainSecretStore::KeychainSecretStore(std::shared_ptr<SecretStore> backend, std::string service)
    : backend_(std::move(backend)), service_(std::move(service)) {}

std::string KeychainSecretStore::securityErrorMessage(const SecretStoreResult& result) {
    if (!result.message.empty()) return result.message;
    return "Secret Service status=" + std::string(statusName(result.status));
}

std::optional<std::string> KeychainSecretStore::value(const std::string& account) const {
    const auto read = backend_->find(service_, account);
    // Only unavailable throws; failed, itemNotFound and data that is not UTF-8 all read as none.
    if (read.result.status == SecretStoreStatus::unavailable) throw QuilloraError(failureText("讀取", account, read.result));
    if (!read.result.ok() || !isValidUtf8(read.data)) return std::nullopt;
    // Data that is blank after trimming also reads as none.
    return nilIfEmpty(trimmed(read.data));
}

std::optional<std::string> KeychainSecretStore::valueForName(std::string_view name) const {
    const auto account = trimmed(name);
    if (account.empty()) return std::nullopt;
    return value(account);
}

void KeychainSecretStore::set(const std::string& account, std::string_view value, const std::string& label) const {
    const auto secret = trimmed(value);
    // This check runs before any backend call, so a blank value never creates or overwrites an
    // item.
    if (secret.empty()) throw QuilloraError("API key " + account + " 的值不可為空。");
    const auto updated = backend_->update(service_, account, secret, label);
    if (updated.ok()) return;
    // The update comes first, so an existing item is changed in place. Only itemNotFound falls
    // through to add; any other update failure is reported with the update verb.
    if (updated.status == SecretStoreStatus::itemNotFound) {
        const auto added = backend_->add(service_, account, secret, label);
        if (added.ok()) return;
        throw QuilloraError(failureText("寫入", account, added));
    }
    throw QuilloraError(failureText("更新", account, updated));
}

void KeychainSecretStore::remove(const std::string& account) const {
    const auto removed = backend_->remove(service_, account);
    if (removed.ok() || removed.status == SecretStoreStatus::itemNotFound) return;
    throw QuilloraError(failureText("刪除", account, removed));
}

} // namespace quillora
