/*
 * Shared HTTP rules for update documents. Redirects are followed only to https URLs that have a
 * host. fetchUpdateDocument sends a no-cache request bounded by a size cap, a redirect limit and
 * one total timeout, and turns an oversized body into UpdateDocumentTooLargeError carrying the
 * caller's label.
 */
#include "update/update_http.h"

#include "util/text.h"
#include "util/url.h"

namespace quillora {

bool isHTTPSRedirectTarget(std::string_view target) {
    auto url = Url::parse(target);
    // The scheme is compared case-insensitively; an unparsable target, or one with an empty host,
    // refuses the redirect.
    return url && url->scheme() && toLowerAscii(*url->scheme()) == "https" && !url->lowercasedHost().empty();
}

HttpResponse fetchUpdateDocument(const HttpClient& client, const std::string& url, std::string_view label,
                                 std::chrono::milliseconds timeout, std::optional<std::string> accept,
                                 std::stop_token stop) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.headers.set("Cache-Control", "no-cache");
    if (accept)
        request.headers.set("Accept", *accept);
    HttpTransferControl control;
    control.maxBodyBytes = kMaxUpdateDocumentBytes;
    control.totalTimeout = timeout;
    control.followRedirect = isHTTPSRedirectTarget;
    control.maxRedirects = kMaxUpdateRedirects;
    try {
        return client.send(request, std::move(stop), control);
    } catch (const HttpBodyTooLargeError&) {
        throw UpdateDocumentTooLargeError(label);
    }
}

} // namespace quillora
