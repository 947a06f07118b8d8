/*
 * Tests CredentialStore, which keeps each secret in a secret store under a generated account, plus
 * a JSON metadata file of names, providers, accounts, aliases and timestamps. Each test gets a
 * fresh temporary directory and an in-memory backend that can be told to fail or become
 * unavailable. It also gets a clock that advances one second per call and an identifier generator
 * counting up from 1, so accounts and timestamps are predictable. Saves write the secret item
 * before the metadata. The tests check that a failure at either step leaves the other consistent,
 * that unusable files read as empty and are set aside only on save, and that renames keep old
 * names as aliases.
 */
#include "credentials/credential_store.h"
#include "support/failure_of.h"

#include "config/quillora_logger.h"
#include "config/quillora_paths.h"
#include "credentials/core/api_key_service.h"
#include "credentials/core/quillora_error.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace quillora {
namespace {

using test::failureOf;

using test::InMemorySecretStore;
using Operation = InMemorySecretStore::Operation;

// Each call to now() returns one second past the previous call, so a second save's updatedAt
// differs from the first by exactly one second.
class SteppingClock final : public Clock {
public:
    SystemTime now() const override {
        // 2026-12-12T18:20:00Z, one second later on each call.
        return SystemTime(std::chrono::seconds(1797099600 + calls_++));
    }

private:
    // Mutable because now() is const but must advance the count.
    mutable int calls_ = 0;
};

// Members initialize in declaration order, so dir, backend, metadata and uuidCount must be
// declared before store, which makeStore builds from them.
class CredentialStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<InMemorySecretStore> backend = std::make_shared<InMemorySecretStore>();
    std::filesystem::path metadata = dir / "Quillora" / "credentials.json";
    int uuidCount = 0;
    CredentialStore store = makeStore();
    // Used by assertions that read items straight from the backend.
    const std::string service = quilloraAPIKeyKeychainService();

    // The generator yields uppercase text ending in a 12-digit counter. The store lowercases it
    // and prefixes "credential-", so the first save gets an account ending in "000000000001".
    CredentialStore makeStore(std::shared_ptr<QuilloraLogger> logger = nullptr) {
        return CredentialStore(KeychainSecretStore(backend), metadata, std::move(logger),
                               std::make_shared<SteppingClock>(), [this] {
                                   char text[40];
                                   std::snprintf(text, sizeof text, "E621E1F8-C36C-495A-93FC-%012d", ++uuidCount);
                                   return std::string(text);
                               });
    }

    // Parses the metadata file straight from disk, bypassing the store.
    nlohmann::json file() const { return nlohmann::json::parse(dir.read("Quillora/credentials.json")); }

    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& credential : store.list())
            names.push_back(credential.name);
        return names;
    }
};

// With no metadata file, every read reports nothing and deleting an unknown name does not throw.
// None of these calls creates the file.
TEST_F(CredentialStoreTest, WithoutAFileEverythingIsEmptyAndNothingIsCreated) {
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(store.contains("A"));
    EXPECT_FALSE(store.getSecret("A"));
    EXPECT_EQ(store.lookupManagedSecret("A").kind, ManagedCredentialLookupResult::Kind::notManaged);
    EXPECT_NO_THROW(store.deleteSecret("A"));
    EXPECT_FALSE(std::filesystem::exists(metadata));
}

TEST_F(CredentialStoreTest, SaveWritesTheSecretItemAndTheMetadata) {
    // The name, provider and secret are all trimmed, and the item's label embeds the trimmed name.
    store.saveSecret("  Work Key  ", " OpenAI ", "  sk-work-1234567890 \n");

    const std::string account = "credential-e621e1f8-c36c-495a-93fc-000000000001";
    EXPECT_EQ(backend->item(service, account),
              (InMemorySecretStore::Item{"sk-work-1234567890", "Quillora API Key (Work Key)"}));
    const auto expected = nlohmann::json::parse(R"({
        "Credentials": [{"Account": "credential-e621e1f8-c36c-495a-93fc-000000000001", "Aliases": [],
                         "CreatedAt": "2026-12-12T18:20:00Z", "Name": "Work Key", "Provider": "OpenAI",
                         "UpdatedAt": "2026-12-12T18:20:00Z"}],
        "Version": 2})");
    EXPECT_EQ(file(), expected);
    // Pretty-printed with sorted keys, and no secret in the file.
    const auto text = dir.read("Quillora/credentials.json");
    // Keys are written sorted, so "Account" precedes "Aliases".
    EXPECT_LT(text.find("\"Account\""), text.find("\"Aliases\""));
    EXPECT_EQ(text.find("sk-work"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(metadata.c_str(), &info), 0);
    // Only the owner may read or write the metadata file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Lookups by name ignore case and surrounding whitespace.
    EXPECT_EQ(store.getSecret("work key"), "sk-work-1234567890");
    EXPECT_EQ(store.lookupManagedSecret(" WORK KEY ").secret, "sk-work-1234567890");
}

// A second save whose name matches ignoring case updates the same credential. The stored name
// keeps its first spelling and createdAt is unchanged. Provider, updatedAt, secret and the item's
// label take the new values, and no second item is created.
TEST_F(CredentialStoreTest, SavingAgainUpdatesTheSameCredential) {
    store.saveSecret("Work", "OpenAI", "sk-1");
    store.saveSecret("WORK", "Groq", "sk-2");
    const auto credentials = store.list();
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials[0].name, "Work");
    EXPECT_EQ(credentials[0].provider, "Groq");
    EXPECT_EQ(credentials[0].createdAt, "2026-12-12T18:20:00Z");
    EXPECT_EQ(credentials[0].updatedAt, "2026-12-12T18:20:01Z");
    EXPECT_EQ(backend->item(service, credentials[0].account),
              (InMemorySecretStore::Item{"sk-2", "Quillora API Key (WORK)"}));
    EXPECT_EQ(backend->itemCount(), 1u);
}

// Newline, carriage return and NUL are rejected, and a secret of only whitespace counts as blank.
TEST_F(CredentialStoreTest, NameAndSecretValidation) {
    EXPECT_EQ(failureOf([&] { store.saveSecret("  ", "p", "s"); }), "金鑰名稱不可為空白。");
    EXPECT_EQ(failureOf([&] { store.saveSecret("a\nb", "p", "s"); }), "金鑰名稱不可包含換行或控制字元。");
    EXPECT_EQ(failureOf([&] { store.saveSecret("a\rb", "p", "s"); }), "金鑰名稱不可包含換行或控制字元。");
    EXPECT_EQ(failureOf([&] { store.saveSecret(std::string("a\0b", 3), "p", "s"); }),
              "金鑰名稱不可包含換行或控制字元。");
    EXPECT_EQ(failureOf([&] { store.saveSecret("a", "p", " \n"); }), "金鑰內容不可為空白。");
    // Validation happens before any backend call or file write.
    EXPECT_EQ(backend->totalCalls(), 0);
    EXPECT_FALSE(std::filesystem::exists(metadata));
    // A tab is allowed in a name.
    EXPECT_EQ(failureOf([&] { store.saveSecret("tab\tname", "p", "s"); }), "(no failure)");
}

// Because the item is written first, a refused add leaves no metadata file behind.
TEST_F(CredentialStoreTest, SecretStoreFailureLeavesTheMetadataAlone) {
    backend->failOperation(Operation::add, {SecretStoreStatus::failed, "refused"});
    EXPECT_NE(failureOf([&] { store.saveSecret("A", "p", "s"); }), "(no failure)");
    EXPECT_FALSE(std::filesystem::exists(metadata));
}

// When the backend is unavailable, save, get and lookup fail with messages naming the Secret
// Service. List still works because it reads only the metadata file.
TEST_F(CredentialStoreTest, UnavailableSecretServiceFailsSaveAndReadWithItsName) {
    store.saveSecret("A", "p", "sk-a");
    backend->makeUnavailable();
    EXPECT_NE(failureOf([&] { store.saveSecret("B", "p", "s"); }).find("Secret Service"), std::string::npos);
    EXPECT_NE(failureOf([&] { store.getSecret("A"); }).find("Secret Service"), std::string::npos);
    EXPECT_NE(failureOf([&] { store.lookupManagedSecret("A"); }).find("Secret Service"), std::string::npos);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"A"}));
}

// This store's metadata path lies under a regular file. The resulting filesystem_error propagates,
// and the item just added for B, whose account is "credential-x" from the generator's "X", is
// removed again, leaving only A's item.
TEST_F(CredentialStoreTest, FailedMetadataWriteOfANewCredentialRemovesItsItem) {
    store.saveSecret("A", "p", "sk-a");
    // The folder cannot be created when a file stands where it should be.
    const auto blocked = CredentialStore(KeychainSecretStore(backend), dir / "file-not-folder" / "credentials.json",
                                         nullptr, std::make_shared<SteppingClock>(), [] { return std::string("X"); });
    dir.write("file-not-folder", "x");
    EXPECT_THROW(blocked.saveSecret("B", "p", "sk-b"), std::filesystem::filesystem_error);
    EXPECT_EQ(backend->itemCount(), 1u);
    EXPECT_FALSE(backend->item(service, "credential-x"));
}

// List hides direct-input names in any letter case, yet contains and getSecret still find them.
// "CUSTOM_KEY" lacks the suffix and stays listed. Sorting ignores case: "Alpha", "beta",
// "CUSTOM_KEY", "zeta".
TEST_F(CredentialStoreTest, ListHidesDirectInputNamesAndSortsByName) {
    for (const char* name :
         {"zeta", "CUSTOM_OPENAI_API_KEY", "Alpha", "custom_x_transcription_api_key", "CUSTOM_KEY", "beta"}) {
        store.saveSecret(name, "p", "s");
    }
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"Alpha", "beta", "CUSTOM_KEY", "zeta"}));
    EXPECT_TRUE(store.contains("CUSTOM_OPENAI_API_KEY"));
    EXPECT_EQ(store.getSecret("custom_x_transcription_api_key"), "s");
}

TEST_F(CredentialStoreTest, UnusableFilesReadAsEmpty) {
    // An entry that would be fine but for an extra value nested far past any real file.
    const std::string deep =
        R"({"Version": 2, "Credentials": [{"Name": "A", "Provider": "p", "Account": "a", "CreatedAt": "t", "UpdatedAt": "t", "X": )" +
        std::string(100'000, '[') + std::string(100'000, ']') + "}]}";
    for (
        const std::string& text :
        {std::string("{not json"), std::string(R"({"Version": 2})"),
         std::string(
             R"({"Version": 2, "Credentials": [{"Name": "A", "Provider": "p", "CreatedAt": "t", "UpdatedAt": "t"}]})"),
         std::string(
             R"({"Version": 2, "Credentials": [{"Name": "A", "Provider": "p", "Account": "a", "CreatedAt": "t", "UpdatedAt": "t", "Aliases": "x"}]})"),
         deep}) {
        // Only the first 80 characters are traced, keeping the deep case's failure output short.
        SCOPED_TRACE(text.substr(0, 80));
        dir.write("Quillora/credentials.json", text);
        EXPECT_TRUE(store.list().empty());
        EXPECT_EQ(store.lookupManagedSecret("A").kind, ManagedCredentialLookupResult::Kind::notManaged);
    }
    // A FIFO or a device in the file's place reads as empty at once instead of blocking or never ending.
    std::filesystem::remove(metadata);
    // The FIFO has no writer, so any blocking read would hang the test.
    ASSERT_EQ(::mkfifo(metadata.c_str(), 0600), 0);
    EXPECT_TRUE(store.list().empty());
    std::filesystem::remove(metadata);
    // "/dev/zero" yields endless bytes, so only a read that refuses non-regular files returns.
    std::filesystem::create_symlink("/dev/zero", metadata);
    EXPECT_TRUE(store.list().empty());
}

// A metadata file over the bound is not read at all: it lists nothing, and the next save keeps it whole beside the
// new file.
TEST_F(CredentialStoreTest, AnOversizedFileIsNotReadAndIsKeptBesideTheNewOne) {
    // A valid JSON prefix padded with kMaxCredentialMetadataBytes spaces exceeds the bound by the
    // prefix length while remaining valid JSON.
    const std::string oversized =
        R"({"Version": 2, "Credentials": [{"Name": "A", "Provider": "p", "Account": "a", "CreatedAt": "t", "UpdatedAt": "t"}]})" +
        std::string(kMaxCredentialMetadataBytes, ' ');
    dir.write("Quillora/credentials.json", oversized);
    // The matching item exists, so the empty list comes from the size bound alone.
    backend->put(service, "a", "sk-a");
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(store.lookupManagedSecret("A").kind, ManagedCredentialLookupResult::Kind::notManaged);

    store.saveSecret("B", "p", "sk-b");
    EXPECT_EQ(listedNames(), std::vector<std::string>{"B"});
    std::vector<std::filesystem::path> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Quillora"))
        if (entry.path().filename().string().starts_with("credentials.json.unreadable-"))
            setAside.push_back(entry.path());
    ASSERT_EQ(setAside.size(), 1u);
    // The set-aside copy must match the original byte for byte.
    EXPECT_EQ(readFile(setAside[0], oversized.size()), oversized);
}

// Any write drops unknown root and entry fields and rewrites Version as 2. Aliases that are null
// or missing both become an empty array, and renaming B to C records "B" as an alias.
TEST_F(CredentialStoreTest, MissingOrNullAliasesReadAsEmptyAndAreWrittenBack) {
    dir.write("Quillora/credentials.json", R"({"Version": 7, "Extra": 1, "Credentials": [
        {"Name": "A", "Provider": "p", "Account": "acct-a", "CreatedAt": "c", "UpdatedAt": "u", "Aliases": null, "X": 1},
        {"Name": "B", "Provider": "p", "Account": "acct-b", "CreatedAt": "c", "UpdatedAt": "u"}]})");
    backend->put(service, "acct-a", "sk-a");
    EXPECT_EQ(store.getSecret("a"), "sk-a");
    store.renameSecret("B", "C");
    const auto written = file();
    EXPECT_EQ(written["Version"], 2);
    EXPECT_FALSE(written.contains("Extra"));
    EXPECT_EQ(written["Credentials"][0]["Aliases"], nlohmann::json::array());
    EXPECT_FALSE(written["Credentials"][0].contains("X"));
    EXPECT_EQ(written["Credentials"][1]["Aliases"], nlohmann::json::array({"B"}));
}

// On save, an undecodable file is renamed to "credentials.json.unreadable-" plus a time stamp
// before the new file is written, and a warning is logged.
TEST_F(CredentialStoreTest, UndecodableFileIsMovedAsideNotOverwritten) {
    dir.write("Quillora/credentials.json", "{\"Version\": 2, \"Credentials\": [truncated");
    // The logger is rooted in the temporary directory, so the log lands in Quillora/logs inside
    // it.
    auto logger = std::make_shared<QuilloraLogger>(QuilloraPaths::forEnvironment({dir.path(), std::nullopt, {}, {}}));
    store = makeStore(logger);

    store.saveSecret("A", "p", "sk-a");

    EXPECT_EQ(file()["Credentials"].size(), 1u);
    std::vector<std::filesystem::path> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(metadata.parent_path())) {
        if (entry.path().filename().string().starts_with("credentials.json.unreadable-"))
            setAside.push_back(entry.path());
    }
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].filename(), "credentials.json.unreadable-20261212-182001");
    EXPECT_EQ(dir.read("Quillora/" + setAside[0].filename().string()), "{\"Version\": 2, \"Credentials\": [truncated");

    const auto log = dir.read("Quillora/logs/quillora.log");
    EXPECT_NE(log.find("WARN"), std::string::npos);
    EXPECT_NE(log.find("Credential metadata file could not be read or decoded"), std::string::npos);

    // Reads alone never move the file.
    dir.write("Quillora/credentials.json", "garbage");
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(dir.read("Quillora/credentials.json"), "garbage");
}

// Rename keeps the account, records the old name as an alias and advances updatedAt. Old and new
// names both resolve.
TEST_F(CredentialStoreTest, RenameKeepsTheOldNameAsAlias) {
    store.saveSecret("A", "p", "sk-a");
    const auto account = store.list()[0].account;
    store.renameSecret("a", " B ");
    EXPECT_TRUE(store.contains("A"));
    EXPECT_TRUE(store.contains("b"));
    auto credential = store.list()[0];
    EXPECT_EQ(credential.name, "B");
    EXPECT_EQ(credential.aliases, (std::vector<std::string>{"A"}));
    EXPECT_EQ(credential.account, account);
    EXPECT_EQ(credential.updatedAt, "2026-12-12T18:20:01Z");
    // The secret item keeps its account and the label it was saved under.
    EXPECT_EQ(backend->item(service, account)->label, "Quillora API Key (A)");

    // Renaming back swaps them: "A" becomes the name again and "B" the alias, and "A" is no longer
    // an alias.
    store.renameSecret("B", "A");
    credential = store.list()[0];
    EXPECT_EQ(credential.name, "A");
    EXPECT_EQ(credential.aliases, (std::vector<std::string>{"B"}));
}

// The rename would add "B", but "b" is already listed ignoring case, so the aliases stay as ["b"].
TEST_F(CredentialStoreTest, RenameNeverListsAnAliasTwice) {
    // A hand-edited file that already lists the name among its aliases, in another letter case.
    dir.write("Quillora/credentials.json", R"({"Version": 2, "Credentials": [
        {"Name": "B", "Provider": "p", "Account": "acct-b", "CreatedAt": "c", "UpdatedAt": "u", "Aliases": ["b"]}]})");
    store.renameSecret("B", "C");
    EXPECT_EQ(file()["Credentials"][0]["Aliases"], nlohmann::json::array({"b"}));
}

// The same spelling writes nothing at all. A change of letter case only updates the name and adds
// no alias.
TEST_F(CredentialStoreTest, RenameChangingOnlyLetterCaseChangesTheSpellingWithoutAnAlias) {
    store.saveSecret("Key", "p", "s");
    const auto before = dir.read("Quillora/credentials.json");
    store.renameSecret("Key", "Key");
    EXPECT_EQ(dir.read("Quillora/credentials.json"), before); // the same spelling: nothing to write

    store.renameSecret("key", " KEY ");
    const auto credential = store.list()[0];
    EXPECT_EQ(credential.name, "KEY");
    EXPECT_TRUE(credential.aliases.empty()); // an alias equal to the name ignoring case would say nothing
    EXPECT_EQ(store.getSecret("Key"), "s");
}

// Collision checks include aliases: "b" is taken because it became an alias of C.
// validateRenameName returns the trimmed new name. Renaming C to its own alias B is allowed and
// makes C the alias.
TEST_F(CredentialStoreTest, RenameCollisionsAndMissingSources) {
    store.saveSecret("A", "p", "s");
    store.saveSecret("B", "p", "s");
    store.renameSecret("B", "C"); // B is now an alias of C
    EXPECT_EQ(failureOf([&] { store.renameSecret("A", " b "); }), "金鑰名稱已存在：b");
    EXPECT_EQ(failureOf([&] { store.validateRenameName("A", "c"); }), "金鑰名稱已存在：c");
    EXPECT_EQ(store.validateRenameName("C", " b "), "b");
    store.renameSecret("C", "B");
    // List is sorted by name, so A is at index 0 and B at index 1.
    EXPECT_EQ(store.list()[1].name, "B");
    EXPECT_EQ(store.list()[1].aliases, (std::vector<std::string>{"C"}));

    // The not-found message quotes the name untrimmed.
    EXPECT_EQ(failureOf([&] { store.renameSecret("  nobody ", "D"); }), "找不到金鑰名稱：  nobody ");
    EXPECT_EQ(failureOf([&] { store.renameSecret(" ", "D"); }), "金鑰名稱不可為空白。");
    EXPECT_EQ(failureOf([&] { store.renameSecret("A", "x\ny"); }), "金鑰名稱不可包含換行或控制字元。");
}

// Delete trims and ignores case, and removes both the entry and its item.
TEST_F(CredentialStoreTest, DeleteRemovesEntryAndItem) {
    store.saveSecret("A", "p", "sk-a");
    store.saveSecret("B", "p", "sk-b");
    const auto accountA = store.list()[0].account;
    store.deleteSecret(" a ");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"B"}));
    EXPECT_FALSE(backend->item(service, accountA));

    // An item already gone is no obstacle.
    backend->remove(service, store.list()[0].account);
    // With the item gone, lookup reports the missing kind, and deleting still removes the entry.
    EXPECT_EQ(store.lookupManagedSecret("B").kind, ManagedCredentialLookupResult::Kind::missing);
    store.deleteSecret("B");
    EXPECT_TRUE(store.list().empty());
}

// The item is removed before the entry, so a refused removal keeps the entry listed.
TEST_F(CredentialStoreTest, DeleteFailureOfTheItemKeepsTheEntry) {
    store.saveSecret("A", "p", "sk-a");
    backend->failOperation(Operation::remove, {SecretStoreStatus::failed, "denied"});
    EXPECT_NE(failureOf([&] { store.deleteSecret("A"); }), "(no failure)");
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"A"}));
}

// Entries that differ only in case are both listed, in file order, and name lookups resolve to the
// first.
TEST_F(CredentialStoreTest, HandEditedDuplicatesKeepOrderAndTheFirstWins) {
    dir.write("Quillora/credentials.json", R"({"Version": 2, "Credentials": [
        {"Name": "key", "Provider": "p", "Account": "first", "CreatedAt": "c", "UpdatedAt": "u"},
        {"Name": "KEY", "Provider": "p", "Account": "second", "CreatedAt": "c", "UpdatedAt": "u"}]})");
    backend->put(service, "first", "one");
    backend->put(service, "second", "two");
    const auto listed = store.list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].account, "first");
    EXPECT_EQ(store.getSecret("Key"), "one");
}

// The default path is credentials.json in the local configuration folder derived from the process
// environment.
TEST_F(CredentialStoreTest, DefaultLocationIsTheConfigurationFolder) {
    EXPECT_EQ(CredentialStore::metadataURL().filename(), "credentials.json");
    EXPECT_EQ(CredentialStore::metadataURL().parent_path(),
              QuilloraPaths::forEnvironment(processPathsEnvironment()).localDir);
}

} // namespace
} // namespace quillora
