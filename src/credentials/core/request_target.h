#pragma once

#include "credentials/core/auth_mode.h"

#include <string>

namespace quillora {

// Where one request goes and how its key travels.
struct RequestTarget {
    std::string uri; // absolute URL text
    AuthMode authMode = AuthMode::none;
    bool operator==(const RequestTarget&) const = default;
};

} // namespace quillora
