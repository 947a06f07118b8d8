#pragma once

#include <functional>
#include <string>

namespace quillora {

// A random (version 4) UUID in upper case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuid();

// Injectable where a test needs predictable identifiers.
using UuidSource = std::function<std::string()>;

// Secure random bytes (OpenSSL). Throws std::runtime_error when the generator fails.
std::string secureRandomBytes(std::size_t count);

} // namespace quillora
