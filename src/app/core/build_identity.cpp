/*
 * Gives the source tree's resource folder from the build-time QUILLORA_SOURCE_RESOURCES macro.
 */
#include "app/core/build_identity.h"

namespace quillora {

const std::string_view kSourceResourcesFolder = QUILLORA_SOURCE_RESOURCES;

} // namespace quillora
