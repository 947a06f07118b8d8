#pragma once

#include "util/http_request.h"

#include <string_view>

namespace quillora {

enum class RedirectDecision { follow, refuse };

// Decides whether a redirect of an API request may be followed. A refused redirect is not an error: the
// redirect response itself becomes the request's answer.
//
// Refused:
// - a target that is not http or https;
// - while offline, a target whose host is not "localhost" or "127.0.0.1", so no hop leaves the machine;
// - any redirect of a request carrying the maker's client-key header;
// - a request carrying any authentication header (the key of any auth mode) to another origin than the
//   request's own, or from https to http, so a key never reaches a host it was not meant for.
class ModelCredentialRedirectPolicy {
public:
    static RedirectDecision decide(const HttpRequest& originalRequest, std::string_view targetUrl, bool offlineMode);
};

} // namespace quillora
