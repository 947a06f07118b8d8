#pragma once

#include <string>

namespace quillora {

// The secret-store service under which API keys live: the application identifier plus ".api-key".
std::string quilloraAPIKeyKeychainService();

} // namespace quillora
