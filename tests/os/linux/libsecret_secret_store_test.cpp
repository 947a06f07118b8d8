#include "os/linux/libsecret_secret_store.h"

#include "credentials/core/quillora_error.h"
#include "credentials/credential_store.h"
#include "support/private_secret_service.h"
#include "support/secret_store_contract.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>

namespace quillora {
namespace {

// The label as any Secret Service client (a keyring manager) shows it.
std::optional<std::string> labelOf(const std::string& service, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) g_error_free(error);
    std::optional<std::string> label;
    if (items) {
        gchar* text = secret_item_get_label(static_cast<SecretItem*>(items->data));
        label = text;
        g_free(text);
    }
    g_list_free_full(items, g_object_unref);
    return label;
}

// One private Secret Service for the whole suite: D-Bus clients keep their first session connection for
// the life of the process, so the bus address must be set before anything opens it and must not change.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service_ = new test::PrivateSecretService();
        store_ = std::make_shared<linux::LibsecretSecretStore>();
        try {
            service_->start([] {
                return store_->find("org.quillora.test.readiness", "probe").result.status != SecretStoreStatus::unavailable;
            });
        } catch (const std::exception& error) {
            startFailure_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        store_.reset();
    }
    void SetUp() override {
        // Fail, never skip: a Secret Service that cannot start here is a broken setup to be fixed.
        ASSERT_TRUE(startFailure_.empty()) << "private Secret Service could not start: " << startFailure_;
    }

    static inline test::PrivateSecretService* service_ = nullptr;
    static inline std::shared_ptr<linux::LibsecretSecretStore> store_;
    static inline std::string startFailure_;
};

TEST_F(SecretServiceTest, KeepsTheSecretStoreContract) {
    test::checkSecretStoreContract(*store_, "org.quillora.test.contract");
}

TEST_F(SecretServiceTest, ItemsLandInThePrivateKeyring) {
    const auto keyring = service_->keyringFolder() / "login.keyring";
    ASSERT_TRUE(std::filesystem::exists(keyring)) << service_->keyringLog();
    const auto before = std::filesystem::file_size(keyring);
    ASSERT_TRUE(store_->add("org.quillora.test.private", "acct", "a-secret-that-grows-the-file", "label").ok());
    EXPECT_GT(std::filesystem::file_size(keyring), before);
    EXPECT_TRUE(store_->remove("org.quillora.test.private", "acct").ok());
}

TEST_F(SecretServiceTest, CredentialStoreSavesReadsRenamesAndDeletesAKey) {
    test::TempDir dir;
    const std::string service = "org.quillora.test.api-key";
    const CredentialStore credentials(KeychainSecretStore(store_, service), dir / "credentials.json");

    credentials.saveSecret(" Work Key ", "OpenAI", "  sk-integration-0123456789 \n");
    const auto account = credentials.list().at(0).account;
    EXPECT_EQ(store_->find(service, account).data, "sk-integration-0123456789");
    EXPECT_EQ(labelOf(service, account), "Quillora API Key (Work Key)");
    EXPECT_EQ(credentials.getSecret("work key"), "sk-integration-0123456789");
    EXPECT_EQ(dir.read("credentials.json").find("sk-integration"), std::string::npos);

    credentials.saveSecret("WORK KEY", "OpenAI", "sk-integration-second-key");
    EXPECT_EQ(credentials.getSecret("Work Key"), "sk-integration-second-key");
    EXPECT_EQ(labelOf(service, account), "Quillora API Key (WORK KEY)");

    credentials.renameSecret("Work Key", "Office Key");
    EXPECT_EQ(credentials.getSecret("office key"), "sk-integration-second-key");
    EXPECT_EQ(credentials.getSecret("Work Key"), "sk-integration-second-key");
    EXPECT_EQ(credentials.list().at(0).account, account);

    credentials.deleteSecret("Office Key");
    EXPECT_TRUE(credentials.list().empty());
    EXPECT_FALSE(credentials.getSecret("Office Key"));
    EXPECT_EQ(store_->find(service, account).result.status, SecretStoreStatus::itemNotFound);
}

// Runs last: it stops the keyring daemon.
TEST_F(SecretServiceTest, ZzAStoppedServiceIsReportedUnavailableByName) {
    service_->stopKeyring();
    const auto read = store_->find("org.quillora.test.contract", "acct");
    EXPECT_EQ(read.result.status, SecretStoreStatus::unavailable);
    EXPECT_NE(read.result.message.find("Secret Service"), std::string::npos);

    const KeychainSecretStore keychain(store_, "org.quillora.test.api-key");
    try {
        keychain.set("acct", "sk-never-stored", "label");
        ADD_FAILURE() << "saving must fail without a Secret Service";
    } catch (const QuilloraError& error) {
        EXPECT_NE(error.message().find("系統金鑰圈 (Secret Service)"), std::string::npos) << error.message();
        EXPECT_EQ(error.message().find("sk-never-stored"), std::string::npos);
    }
    EXPECT_THROW(keychain.value("acct"), QuilloraError);
}

} // namespace
} // namespace quillora
