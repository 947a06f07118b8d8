/*
 * Turns a libcurl error code into a short message that names the service: a time-out, no
 * connection (host, proxy or connect failure), no secure connection (TLS and certificate errors),
 * or, for every other code, a broken connection.
 */
#include "ai/clients/transport_failure_text.h"

#include <curl/curl.h>

namespace quillora {

std::string transportFailureText(const HttpTransportError& error, std::string_view service) {
    const std::string name(service);
    switch (error.code()) {
    case CURLE_OPERATION_TIMEDOUT:
        return name + "回應逾時，請稍後再試。";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return "無法連線到" + name + "，請確認網路連線後再試。";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return "無法與" + name + "建立安全連線。";
    default:
        return "與" + name + "的連線中斷，請稍後再試。";
    }
}

} // namespace quillora
