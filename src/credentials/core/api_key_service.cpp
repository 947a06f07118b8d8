/*
 * Builds the API-key secret-store service name at compile time by joining string literals.
 */
#include "credentials/core/api_key_service.h"

namespace quillora {

std::string quilloraAPIKeyKeychainService() {
    return QUILLORA_BUNDLE_ID ".api-key";
}

} // namespace quillora
