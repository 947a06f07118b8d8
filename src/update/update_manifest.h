#pragma once

#include "util/url.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class HttpClient;
struct HttpResponse;

// The package kind this build installs: a gzip-compressed tar of a relocatable install tree.
inline constexpr std::string_view kLinuxPackageKind = "linux-tar-gz";

// The per-platform document that names the newest version, its package and the package's SHA-256.
struct UpdateManifest {
    std::string version;
    std::string channel;
    std::string platform;
    std::string packageKind;
    std::string downloadURL;
    std::optional<std::string> latestDownloadURL;
    std::optional<std::string> releaseNotesURL;
    std::string sha256;
    bool mandatory = false;
    std::optional<std::string> publishedAt;

    // Keys exactly as published, unknown ones ignored; a missing or null required key, or a value of the wrong
    // JSON type, throws nlohmann's own error.
    static UpdateManifest fromJson(const nlohmann::json& json);
    bool operator==(const UpdateManifest&) const = default;
};

// An update newer than the running version: the manifest's ten fields.
struct AvailableUpdate {
    std::string version;
    std::string channel;
    std::string platform;
    std::string packageKind;
    std::string downloadURL;
    std::optional<std::string> latestDownloadURL;
    std::optional<std::string> releaseNotesURL;
    std::string sha256;
    bool mandatory = false;
    std::optional<std::string> publishedAt;

    AvailableUpdate() = default;
    explicit AvailableUpdate(const UpdateManifest& manifest);
    bool operator==(const AvailableUpdate&) const = default;
};

// Trimmed and parsed, an absolute URL of the scheme https (any letter case). Otherwise throws QuilloraError
// "<label> must be an HTTPS URL: <text as passed in>".
Url validatedHTTPSURL(std::string_view text, std::string_view label);
// The same, a file URL accepted too; the message then ends " must be an HTTPS URL or file URL for local
// update testing: <text>".
Url validatedManifestURL(std::string_view text, std::string_view label);
bool isFileURL(const Url& url);
// The local path a file URL names.
std::string filePathOf(const Url& url);

// Throws "<label> was redirected away from HTTPS to <address>." for a redirect left unfollowed because it leaves
// HTTPS, "<label> did not return an HTTP response." or "<label> request failed with HTTP <status>.".
void validateHTTPResponse(const HttpResponse& response, std::string_view label);
// Exactly 64 characters of 0-9 and a-f, else "SHA-256 must be 64 lowercase hex characters.".
void validateSHA256(std::string_view text);

// Version grammar, channel, platform, package kind, the three URLs and the digest, in that order; throws the
// first failure.
void validateUpdateManifest(const UpdateManifest& manifest, std::string_view expectedPlatform,
                            std::string_view expectedPackageKind, bool allowLocalFileURLs);

// Reads the manifest from a file URL or over HTTPS (60 s for the whole request, caches bypassed, redirects
// only to HTTPS), decodes and validates it. Transport errors and CancellationError propagate unchanged.
UpdateManifest loadUpdateManifest(std::string_view manifestURL, std::string_view expectedPlatform,
                                  std::string_view expectedPackageKind, const HttpClient& client, std::stop_token stop);

} // namespace quillora
