#pragma once

#include "config/secret_access.h"
#include "os/secret_store.h"

#include <memory>

namespace quillora {

class QuilloraLogger;

// The lookups and saver that settings loading, the editors and the shell use: managed credentials of a
// CredentialStore at its default location (a fresh store per call, so every lookup reads the file anew),
// the running process's environment, and legacy items whose account is the name. A legacy lookup that
// finds the secret store unreachable counts as nothing found: it is only a last resort for names that are
// usually not there.
SecretAccess makeDefaultSecretAccess(std::shared_ptr<SecretStore> store, std::shared_ptr<QuilloraLogger> logger = nullptr);

} // namespace quillora
