/*
 * Runs one scripted sequence of add, find, update and remove against a store and checks each
 * status and secret with GoogleTest. The store must hold nothing for `service` or its ".other"
 * sibling under the fixed account at the start. Both items it makes are removed again at the end.
 * ASSERT lines return early when a step the rest relies on fails.
 */
#include "support/secret_store_contract.h"

#include <gtest/gtest.h>

namespace quillora::test {

void checkSecretStoreContract(SecretStore& store, const std::string& service) {
    const std::string account = "credential-contract";
    const std::string otherService = service + ".other";

    EXPECT_EQ(store.find(service, account).result.status, SecretStoreStatus::itemNotFound);
    EXPECT_EQ(store.update(service, account, "never", "label").status, SecretStoreStatus::itemNotFound);
    EXPECT_EQ(store.find(service, account).result.status, SecretStoreStatus::itemNotFound)
        << "an update of a missing item must not create it";

    ASSERT_TRUE(store.add(service, account, "first-secret", "Quillora API Key (contract)").ok());
    auto read = store.find(service, account);
    ASSERT_TRUE(read.result.ok()) << read.result.message;
    EXPECT_EQ(read.data, "first-secret");

    // Items are addressed by service and account together.
    EXPECT_EQ(store.find(otherService, account).result.status, SecretStoreStatus::itemNotFound);
    EXPECT_EQ(store.find(service, account + "-2").result.status, SecretStoreStatus::itemNotFound);
    // A second item under another service lets the later steps show that update and remove touch
    // only their own item.
    ASSERT_TRUE(store.add(otherService, account, "other-secret", "other").ok());

    ASSERT_TRUE(store.update(service, account, "second-secret", "Quillora API Key (renamed)").ok());
    EXPECT_EQ(store.find(service, account).data, "second-secret");
    EXPECT_EQ(store.find(otherService, account).data, "other-secret");

    // Secrets are bytes: UTF-8 text beyond ASCII comes back unchanged.
    ASSERT_TRUE(store.update(service, account, "金鑰-🔑-value", "label").ok());
    EXPECT_EQ(store.find(service, account).data, "金鑰-🔑-value");

    EXPECT_TRUE(store.remove(service, account).ok());
    EXPECT_EQ(store.find(service, account).result.status, SecretStoreStatus::itemNotFound);
    // Removing twice reports the item missing rather than succeeding again.
    EXPECT_EQ(store.remove(service, account).status, SecretStoreStatus::itemNotFound);
    EXPECT_EQ(store.find(otherService, account).data, "other-secret");
    EXPECT_TRUE(store.remove(otherService, account).ok());
}

} // namespace quillora::test
