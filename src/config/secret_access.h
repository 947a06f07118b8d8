#pragma once

#include "credentials/core/secret_resolution.h"

#include <functional>
#include <string>

namespace quillora {

// How settings loading reaches the credential store without depending on it: the lookups that resolve a
// credential name into a key, and the saver that the legacy migration stores plain keys with. The runtime
// wires the real store; tests pass lambdas over a map. An empty saver makes a migration that has a key to
// move fail, so no plain key is ever dropped.
struct SecretAccess {
    SecretLookups lookups;
    SecretSaver saveSecret;
    // Hears what a load kept from the disk on purpose (a read-only file repaired in memory only); may be empty.
    std::function<void(const std::string&)> warn;
};

} // namespace quillora
