/*
 * Stores generic passwords in the Secret Service through libsecret's blocking calls, keyed by the
 * attributes "service" and "account" under one schema. Each operation builds its attributes, makes
 * one synchronous call and turns any GError into a status through resultOf. The RAII pointers
 * below free errors, values, attribute tables and item lists on every return path, early returns
 * included. A lookup that ends without an error and without a value, a search that finds no items,
 * or a clear that removed nothing is reported as itemNotFound.
 */
#include "os/linux/libsecret_secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace quillora::linux {
namespace {

// Matching ignores the schema name, so items that other tools wrote with the same attributes are found.
const SecretSchema* schema() {
    // Built once on first use. The attribute list ends with an entry whose name is null, and the
    // trailing zeros fill the schema's reserved fields.
    static const SecretSchema kSchema = {
        "org.quillora.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

// unique_ptr calls its deleter only for a non-null pointer, so wrapping an error slot that stayed
// null frees nothing.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

// Frees the list and also drops the reference that the list holds on each SecretItem in it.
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// Errors of the Secret Service itself (a refused or missing item) are failures; anything below it (no
// session bus, no service answering, a locked collection) means the store is not usable right now.
SecretStoreResult resultOf(const GError* error) {
    // A GError may carry no message, so the detail falls back to a fixed text.
    std::string detail = error->message ? error->message : "unknown error";
    // Any error outside libsecret's own domain counts as unavailable, and so does a locked
    // collection inside it. Only the other libsecret codes count as failed.
    if (error->domain == SECRET_ERROR && error->code != SECRET_ERROR_IS_LOCKED) {
        return {SecretStoreStatus::failed, "Secret Service error: " + detail};
    }
    return {SecretStoreStatus::unavailable, "Secret Service is not available: " + detail};
}

HashTablePtr attributesFor(const std::string& service, const std::string& account) {
    // The table is created without destroy functions and keeps the raw key and value pointers. It
    // is therefore only valid while service and account live, and update uses it within the same
    // call.
    HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return attributes;
}

// The length is passed explicitly, so the data may contain zero bytes and need not be
// null-terminated.
ValuePtr secretValue(std::string_view data) {
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
}

} // namespace

SecretStoreReadResult LibsecretSecretStore::find(const std::string& service, const std::string& account) {
    GError* rawError = nullptr;
    // When the call returns a null value and leaves the error slot empty, nothing matched the
    // attributes.
    ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &rawError, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr));
    ErrorPtr error(rawError);
    if (error) return {resultOf(error.get()), {}};
    if (!value) return {{SecretStoreStatus::itemNotFound, "The item could not be found in the Secret Service."}, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The secret is built from its pointer and its length, so zero bytes inside it are kept.
    return {{}, std::string(bytes, length)};
}

SecretStoreResult LibsecretSecretStore::update(const std::string& service, const std::string& account,
                                               std::string_view data, const std::string& label) {
    const auto attributes = attributesFor(service, account);
    GError* rawError = nullptr;
    // SECRET_SEARCH_ALL returns every matching item rather than the first one only.
    // SECRET_SEARCH_UNLOCK asks for locked items to be unlocked before they are returned.
    ItemListPtr items(secret_service_search_sync(
        nullptr, schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &rawError));
    ErrorPtr error(rawError);
    if (error) return resultOf(error.get());
    // An empty GList is a null pointer, so a search that matched nothing lands here.
    if (!items) return {SecretStoreStatus::itemNotFound, "The item could not be found in the Secret Service."};

    const auto value = secretValue(data);
    // Every match gets the same value and then the label. The loop stops at the first failure, and
    // items handled before it keep the new secret.
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (!secret_item_set_secret_sync(item, value.get(), nullptr, &rawError)) {
            ErrorPtr setError(rawError);
            return resultOf(setError.get());
        }
        if (!secret_item_set_label_sync(item, label.c_str(), nullptr, &rawError)) {
            ErrorPtr setError(rawError);
            return resultOf(setError.get());
        }
    }
    return {};
}

SecretStoreResult LibsecretSecretStore::add(const std::string& service, const std::string& account,
                                            std::string_view data, const std::string& label) {
    const auto value = secretValue(data);
    GError* rawError = nullptr;
    // Creates the item in the default collection under the given label.
    const gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          &rawError, "service", service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(rawError);
    if (error) return resultOf(error.get());
    if (!stored) return {SecretStoreStatus::failed, "The Secret Service did not store the item."};
    return {};
}

SecretStoreResult LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    GError* rawError = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &rawError, "service", service.c_str(),
                                                        "account", account.c_str(), nullptr);
    ErrorPtr error(rawError);
    if (error) return resultOf(error.get());
    if (!removed) return {SecretStoreStatus::itemNotFound, "The item could not be found in the Secret Service."};
    return {};
}

} // namespace quillora::linux
