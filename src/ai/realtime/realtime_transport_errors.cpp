/*
 * Builds the text for a refused realtime WebSocket upgrade from its HTTP status and the request
 * URL's host, adding advice only for 401, 403 and 404.
 */
#include "ai/realtime/realtime_transport_errors.h"

#include "credentials/core/provider_hosts.h"
#include "util/text.h"
#include "util/url.h"

namespace quillora {

std::string realtimeHandshakeFailureMessage(std::int64_t statusCode, const std::optional<std::string>& url) {
    std::string host;
    if (url) {
        // A missing or unparseable URL leaves the host empty, so the text has no host part and
        // never gets the Azure advice.
        if (const auto parsed = Url::parse(*url)) host = parsed->lowercasedHost();
    }
    // The leading dot requires a subdomain: a host equal to the bare domain itself does not count
    // as an Azure resource.
    const bool azureResource =
        endsWith(host, "." + std::string(provider_hosts::kAzureAIServicesDomain)) ||
        endsWith(host, "." + std::string(provider_hosts::kAzureCognitiveServicesDomain));
    std::string text = "Realtime WebSocket handshake 被伺服器拒絕（HTTP " + std::to_string(statusCode) + "）";
    if (!host.empty()) text += "，host=" + host;
    text += "。";
    // Any other status, such as 500, gets only the status line.
    if (statusCode == 401 || statusCode == 403) {
        text += azureResource
                    ? "API 金鑰與 API 基底網址必須屬於同一個 Azure 資源；請確認基底網址指向保存這把金鑰的資源。使用 "
                      "MAI-Transcribe-2-Streaming 時，該資源還必須位於 swedencentral、centralus 或 southindia "
                      "並已部署此模型。"
                    : "請確認 API 金鑰是否正確且仍有效。";
    } else if (statusCode == 404) {
        text += "此 host 沒有這個 realtime 路由；請確認 API 基底網址與提供者設定。";
    }
    return text;
}

} // namespace quillora
