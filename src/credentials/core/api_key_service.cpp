#include "credentials/core/api_key_service.h"

namespace quillora {

std::string quilloraAPIKeyKeychainService() { return std::string(QUILLORA_BUNDLE_ID) + ".api-key"; }

} // namespace quillora
