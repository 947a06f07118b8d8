/*
 * Turns a published JSON manifest into an UpdateManifest and rejects any manifest that does not
 * fit this build. loadUpdateManifest checks the manifest address, reads the bytes from a local
 * file or through fetchUpdateDocument, and has validateHTTPResponse refuse non-2xx answers. It
 * then decodes with fromJson and runs validateUpdateManifest. The URL helpers share
 * parsedWithScheme, so the same trimming and scheme rules serve the manifest address and the
 * addresses inside it. The URL, response and digest checks throw QuilloraError naming the field by
 * its label.
 */
#include "update/update_manifest.h"

#include "ai/clients/http_client.h"
#include "credentials/core/quillora_error.h"
#include "update/app_version.h"
#include "update/update_http.h"
#include "util/atomic_file.h"
#include "util/canonical_equivalence.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

namespace quillora {

namespace {

// A key that is absent or JSON null reads as nullopt; any other non-string value makes
// get<std::string> throw nlohmann's type error.
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<Url> parsedWithScheme(std::string_view text, std::string_view scheme) {
    auto url = Url::parse(trimmed(text));
    if (!url || !url->scheme() || toLowerAscii(*url->scheme()) != scheme)
        return std::nullopt;
    return url;
}

// An https URL with an empty host is refused here, so every accepted result names a server.
std::optional<Url> parsedHTTPS(std::string_view text) {
    auto url = parsedWithScheme(text, "https");
    if (!url || url->lowercasedHost().empty())
        return std::nullopt;
    return url;
}

// Only a local absolute path passes: the host must be empty or "localhost" and the path must start
// with "/", so a file URL naming another host or a relative path is refused.
std::optional<Url> parsedFile(std::string_view text) {
    auto url = parsedWithScheme(text, "file");
    if (!url)
        return std::nullopt;
    const std::string host = url->lowercasedHost();
    if ((!host.empty() && host != "localhost") || !url->path().starts_with("/"))
        return std::nullopt;
    return url;
}

} // namespace

UpdateManifest UpdateManifest::fromJson(const nlohmann::json& json) {
    UpdateManifest manifest;
    manifest.version = json.at("version").get<std::string>();
    manifest.channel = json.at("channel").get<std::string>();
    manifest.platform = json.at("platform").get<std::string>();
    manifest.packageKind = json.at("packageKind").get<std::string>();
    manifest.downloadURL = json.at("downloadUrl").get<std::string>();
    manifest.latestDownloadURL = optionalText(json, "latestDownloadUrl");
    manifest.releaseNotesURL = optionalText(json, "releaseNotesUrl");
    manifest.sha256 = json.at("sha256").get<std::string>();
    // An absent or null "mandatory" leaves the default false; a value that is not a boolean
    // throws.
    if (auto mandatory = json.find("mandatory"); mandatory != json.end() && !mandatory->is_null())
        manifest.mandatory = mandatory->get<bool>();
    manifest.publishedAt = optionalText(json, "publishedAt");
    return manifest;
}

AvailableUpdate::AvailableUpdate(const UpdateManifest& manifest)
    : version(manifest.version), channel(manifest.channel), platform(manifest.platform),
      packageKind(manifest.packageKind), downloadURL(manifest.downloadURL),
      latestDownloadURL(manifest.latestDownloadURL), releaseNotesURL(manifest.releaseNotesURL), sha256(manifest.sha256),
      mandatory(manifest.mandatory), publishedAt(manifest.publishedAt) {}

Url validatedHTTPSURL(std::string_view text, std::string_view label) {
    if (auto url = parsedHTTPS(text))
        return *url;
    throw QuilloraError(std::string(label) + " must be an HTTPS URL: " + std::string(text));
}

// HTTPS is tried first and a file URL only after it fails, so the single error message covers both
// forms.
Url validatedManifestURL(std::string_view text, std::string_view label) {
    if (auto url = parsedHTTPS(text))
        return *url;
    if (auto url = parsedFile(text))
        return *url;
    throw QuilloraError(std::string(label) +
                        " must be an HTTPS URL or file URL for local update testing: " + std::string(text));
}

bool isFileURL(const Url& url) {
    return url.scheme() && toLowerAscii(*url.scheme()) == "file";
}

std::string filePathOf(const Url& url) {
    return url.path();
}

void validateHTTPResponse(const HttpResponse& response, std::string_view label) {
    // A redirect comes back unfollowed when it leaves HTTPS (or after too many hops, which stay on HTTPS): the
    // status alone would not tell the user why.
    if (response.status >= 300 && response.status <= 399) {
        // A missing Location header becomes an empty string; only a target that parses with a
        // non-https scheme gets the redirect message, and every other 3xx falls through and fails
        // below as "request failed with HTTP 3xx".
        const std::string location = trimmed(response.headers.value("Location").value_or(""));
        const auto target = Url::parse(location);
        if (target && target->scheme() && toLowerAscii(*target->scheme()) != "https") {
            throw QuilloraError(std::string(label) + " was redirected away from HTTPS to " + location + ".");
        }
    }
    // Status 0 gets its own message, since "HTTP 0" would tell the user nothing.
    if (response.status == 0)
        throw QuilloraError(std::string(label) + " did not return an HTTP response.");
    if (response.status < 200 || response.status > 299) {
        throw QuilloraError(std::string(label) + " request failed with HTTP " + std::to_string(response.status) + ".");
    }
}

// A string of the wrong length fails even if every character is hex; uppercase digits fail too, so
// a 64-character digest in "ABCDEF" form is refused.
void validateSHA256(std::string_view text) {
    bool valid = text.size() == 64;
    for (char c : text)
        valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!valid)
        throw QuilloraError("SHA-256 must be 64 lowercase hex characters.");
}

void validateUpdateManifest(const UpdateManifest& manifest, std::string_view expectedPlatform,
                            std::string_view expectedPackageKind, bool allowLocalFileURLs) {
    // Constructed only for its check: a version that does not fit the grammar throws from the
    // constructor before any other field is looked at.
    ParsedAppVersion{manifest.version};
    if (trimmed(manifest.channel).empty())
        throw QuilloraError("Update manifest channel is empty.");
    if (!canonicallyEquivalent(manifest.platform, expectedPlatform)) {
        throw QuilloraError("Update manifest platform mismatch: expected " + std::string(expectedPlatform) + ", got " +
                            manifest.platform);
    }
    if (!canonicallyEquivalent(manifest.packageKind, expectedPackageKind)) {
        throw QuilloraError("Update manifest package kind mismatch: expected " + std::string(expectedPackageKind) +
                            ", got " + manifest.packageKind);
    }
    // The download may be a file URL only when allowed; latestDownloadURL and releaseNotesURL must
    // be HTTPS in every case.
    if (allowLocalFileURLs) {
        validatedManifestURL(manifest.downloadURL, "update download URL");
    } else {
        validatedHTTPSURL(manifest.downloadURL, "update download URL");
    }
    if (manifest.latestDownloadURL)
        validatedHTTPSURL(*manifest.latestDownloadURL, "latest update download URL");
    if (manifest.releaseNotesURL)
        validatedHTTPSURL(*manifest.releaseNotesURL, "update release notes URL");
    validateSHA256(manifest.sha256);
}

UpdateManifest loadUpdateManifest(std::string_view manifestURL, std::string_view expectedPlatform,
                                  std::string_view expectedPackageKind, const HttpClient& client,
                                  std::stop_token stop) {
    const Url url = validatedManifestURL(manifestURL, "update manifest URL");
    const bool fromFile = isFileURL(url);
    std::string bytes;
    if (fromFile) {
        // The file is read whole and measured afterwards; anything above kMaxUpdateDocumentBytes
        // is then refused before decoding.
        bytes = readFile(filePathOf(url));
        if (bytes.size() > kMaxUpdateDocumentBytes)
            throw UpdateDocumentTooLargeError("update manifest");
    } else {
        // The trimmed text, not the parsed Url, is fetched; the body limit and HTTPS-only
        // redirects are enforced inside fetchUpdateDocument, and the stop token lets the caller
        // cancel the request.
        HttpResponse response = fetchUpdateDocument(client, trimmed(manifestURL), "update manifest",
                                                    std::chrono::seconds(60), std::nullopt, std::move(stop));
        // Checked before decoding, so an error page in the body is never parsed as a manifest.
        validateHTTPResponse(response, "update manifest");
        bytes = std::move(response.body);
    }
    UpdateManifest manifest = UpdateManifest::fromJson(parseJson(bytes));
    // fromFile doubles as allowLocalFileURLs: a manifest read from disk may point at a local
    // package, while one fetched over HTTPS may not.
    validateUpdateManifest(manifest, expectedPlatform, expectedPackageKind, fromFile);
    return manifest;
}

} // namespace quillora
