#pragma once

#include "os/secret_store.h"

namespace quillora::test {

// What every secret store must do, checked with GoogleTest expectations against a store that holds no
// items of `service`: the in-memory fake and the real Secret Service run the same checks.
void checkSecretStoreContract(SecretStore& store, const std::string& service);

} // namespace quillora::test
