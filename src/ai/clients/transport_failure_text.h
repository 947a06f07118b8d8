#pragma once

#include "ai/clients/http_client.h"

#include <string>
#include <string_view>

namespace quillora {

// A request to `service` (named as the user knows it) that got no answer, in one Chinese sentence: a time-out, no
// connection, no secure connection, or a connection that broke off. The transfer library's English text is for
// the log.
std::string transportFailureText(const HttpTransportError& error, std::string_view service);

} // namespace quillora
