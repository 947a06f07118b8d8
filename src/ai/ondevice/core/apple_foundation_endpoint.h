#pragma once

// isAppleFoundationEndpoint(apiBase): whether an API base names the on-device language model. Trimmed,
// lower-cased and without trailing "/", the base is "apple-foundation://on-device" or "apple-foundation",
// or begins with "apple-foundation://".
//
// The provider-kind detection of the credentials layer needs the same test and sits below this layer, so it
// holds the one definition; callers that ask the on-device question include this header.
#include "credentials/core/provider_endpoints.h"
