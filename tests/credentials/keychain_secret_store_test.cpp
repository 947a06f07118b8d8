/*
 * Tests KeychainSecretStore over an in-memory backend that counts calls per operation and can be
 * made to fail one operation or become unreachable. set trims the value, refuses blanks before any
 * backend call, and tries update before add. value trims the stored value and reads missing,
 * blank, invalid-byte or find-failed items as absent, but an unreachable store raises an error.
 * Failure messages name the Secret Service and the account, and carry the backend's message or a
 * status fallback.
 */
#include "credentials/keychain_secret_store.h"
#include "support/failure_of.h"

#include "credentials/core/api_key_service.h"
#include "credentials/core/quillora_error.h"
#include "support/in_memory_secret_store.h"
#include "support/secret_store_contract.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::failureOf;

using test::InMemorySecretStore;
using Operation = InMemorySecretStore::Operation;

// The store and the test share one backend, so tests can inspect items and call counts directly.
// The service name comes from the same function the store uses.
class KeychainSecretStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemorySecretStore> backend = std::make_shared<InMemorySecretStore>();
    KeychainSecretStore store{backend};
    const std::string service = quilloraAPIKeyKeychainService();

};

// The in-memory double is run against the shared contract, so the other tests can rely on contract
// behaviour.
TEST(InMemorySecretStore, KeepsTheSecretStoreContract) {
    InMemorySecretStore store;
    test::checkSecretStoreContract(store, "test.service");
}

TEST_F(KeychainSecretStoreTest, ServiceIsTheBundleIdentifierWithApiKeySuffix) {
    EXPECT_EQ(service, std::string(QUILLORA_BUNDLE_ID) + ".api-key");
    EXPECT_EQ(store.service(), service);
}

// The first set tries update, finds nothing and then adds, so each is counted once; the second
// set's update succeeds and add is not called again. The label is stored with the value.
TEST_F(KeychainSecretStoreTest, SetStoresTrimmedValueAddingThenUpdating) {
    store.set("acct", "  sk-1 \n", "Quillora API Key (A)");
    EXPECT_EQ(backend->item(service, "acct"), (InMemorySecretStore::Item{"sk-1", "Quillora API Key (A)"}));
    EXPECT_EQ(backend->calls(Operation::update), 1);
    EXPECT_EQ(backend->calls(Operation::add), 1);

    store.set("acct", "sk-2", "Quillora API Key (B)");
    EXPECT_EQ(backend->item(service, "acct"), (InMemorySecretStore::Item{"sk-2", "Quillora API Key (B)"}));
    EXPECT_EQ(backend->calls(Operation::add), 1);
    EXPECT_EQ(store.value("acct"), "sk-2");
}

// Zero backend calls shows the blank check runs before the store is touched.
TEST_F(KeychainSecretStoreTest, BlankValueFailsWithoutTouchingTheStore) {
    EXPECT_EQ(failureOf([&] { store.set("acct", " \n ", "l"); }), "API key acct 的值不可為空。");
    EXPECT_EQ(backend->totalCalls(), 0);
}

TEST_F(KeychainSecretStoreTest, FailuresNameTheSecretServiceAndTheAccount) {
    backend->failOperation(Operation::update, {SecretStoreStatus::failed, "refused"});
    EXPECT_EQ(failureOf([&] { store.set("acct", "v", "l"); }), "無法更新系統金鑰圈 (Secret Service) 中的 acct：refused");

    backend->clearFailures();
    // With an empty backend message, the text falls back to "Secret Service status=failed".
    backend->failOperation(Operation::add, {SecretStoreStatus::failed, ""});
    EXPECT_EQ(failureOf([&] { store.set("acct", "v", "l"); }),
              "無法寫入系統金鑰圈 (Secret Service) 中的 acct：Secret Service status=failed");

    backend->clearFailures();
    backend->put(service, "acct", "v");
    backend->failOperation(Operation::remove, {SecretStoreStatus::failed, "denied"});
    EXPECT_EQ(failureOf([&] { store.remove("acct"); }), "無法刪除系統金鑰圈 (Secret Service) 中的 acct：denied");
    // A failed remove leaves the item in place.
    EXPECT_TRUE(backend->item(service, "acct"));
}

TEST_F(KeychainSecretStoreTest, RemovingAMissingItemSucceeds) {
    // Removing an account that was never stored is not an error.
    EXPECT_NO_THROW(store.remove("nothing"));
    backend->put(service, "acct", "v");
    store.remove("acct");
    EXPECT_FALSE(backend->item(service, "acct"));
}

TEST_F(KeychainSecretStoreTest, UnusableItemsReadAsNone) {
    backend->put(service, "blank", " \n\t ");
    backend->put(service, "binary", std::string("\xff\xfe\x01", 3));
    backend->put(service, "spaced", "  sk-3  ");
    EXPECT_FALSE(store.value("missing"));
    EXPECT_FALSE(store.value("blank"));
    EXPECT_FALSE(store.value("binary"));
    EXPECT_EQ(store.value("spaced"), "sk-3");

    // A failed find is read as no key, unlike the unreachable case below, which throws.
    backend->failOperation(Operation::find, {SecretStoreStatus::failed, "odd"});
    EXPECT_FALSE(store.value("spaced"));
}

TEST_F(KeychainSecretStoreTest, LegacyLookupTrimsTheNameAndSkipsBlankNames) {
    backend->put(service, "OPENAI_API_KEY", "sk-legacy");
    EXPECT_EQ(store.valueForName("  OPENAI_API_KEY \n"), "sk-legacy");
    const int before = backend->totalCalls();
    // A blank name returns no key without any backend call.
    EXPECT_FALSE(store.valueForName("   "));
    EXPECT_EQ(backend->totalCalls(), before);
}

TEST_F(KeychainSecretStoreTest, UnreachableStoreIsNeverReadAsAMissingKey) {
    backend->put(service, "acct", "sk");
    // Once unreachable, both read and write raise errors carrying the backend's message, so
    // callers never mistake an outage for a missing key.
    backend->makeUnavailable("Secret Service is not available: no session bus");
    EXPECT_EQ(failureOf([&] { store.value("acct"); }),
              "無法讀取系統金鑰圈 (Secret Service) 中的 acct：Secret Service is not available: no session bus");
    EXPECT_EQ(failureOf([&] { store.set("acct", "v", "l"); }),
              "無法更新系統金鑰圈 (Secret Service) 中的 acct：Secret Service is not available: no session bus");
}

} // namespace
} // namespace quillora
