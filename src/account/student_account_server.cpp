/*
 * Picks the account-service origin this build talks to and derives the values that depend on it.
 * resolve looks at the override file only in development builds, and it falls back to production
 * whenever that file is missing or rejected. namespaceFor turns any non-production origin into a
 * short hash key. developmentLabel and acceptsAIBase reuse the same isLoopback and
 * isDevelopmentOrigin checks, so resolve, the label and the AI-base rule agree on which origins
 * count. The two fixed origins are function-local statics, parsed on first use.
 */
#include "account/student_account_server.h"

#include "credentials/core/provider_hosts.h"
#include "util/atomic_file.h"
#include "util/json_reading.h"
#include "util/text.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>

namespace quillora {
namespace {

// Looked up in paths.localDir; only resolve reads it.
constexpr const char* kOverrideFileName = "student-account-server.json";

bool lacksExtras(const Url& url) {
    return !url.user() && !url.password() && !url.percentEncodedQuery() && !url.percentEncodedFragment() &&
           (url.percentEncodedPath().empty() || url.percentEncodedPath() == "/");
}

// Lowercases ASCII letters only and leaves every other byte unchanged.
std::string lowercase(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A failed parse gives a default-constructed Url instead of throwing.
Url parsed(const char* text) {
    auto url = Url::parse(text);
    return url ? *url : Url();
}

} // namespace

// The size check keeps compare in range for short identifiers. "app.dev" passes; "app.DEV" and
// "dev" do not.
bool isDevelopmentBuild(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier && bundleIdentifier->size() >= 4 &&
           bundleIdentifier->compare(bundleIdentifier->size() - 4, 4, ".dev") == 0;
}

const Url& StudentAccountServer::production() {
    static const Url url = parsed("https://norvalelearn.com");
    return url;
}

const Url& StudentAccountServer::internalTest() {
    static const Url url = parsed("https://staging.norvalelearn.com");
    return url;
}

// The scheme check ignores case. The host must be one of four literal loopback spellings, and any
// port is allowed.
bool StudentAccountServer::isLoopback(const Url& url) {
    const std::string scheme = lowercase(url.scheme().value_or(""));
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string host = url.lowercasedHost();
    if (host != "localhost" && host != "127.0.0.1" && host != "::1" && host != "[::1]")
        return false;
    return lacksExtras(url);
}

// Loopback wins first, with http allowed. Otherwise the origin must be https on the internal test
// host, with no port or port 443.
bool StudentAccountServer::isDevelopmentOrigin(const Url& url) {
    if (isLoopback(url))
        return true;
    if (!url.scheme() || lowercase(*url.scheme()) != "https")
        return false;
    if (!url.host() || url.lowercasedHost() != internalTest().lowercasedHost())
        return false;
    if (url.port() && *url.port() != 443)
        return false;
    return lacksExtras(url);
}

Url StudentAccountServer::resolve(const QuilloraPaths& paths, const std::optional<std::string>& bundleIdentifier) {
    if (!isDevelopmentBuild(bundleIdentifier))
        return production();
    try {
        // readFile throwing on a missing file is caught below; parseJsonIfValid gives no value for
        // text that is not JSON.
        const auto json = parseJsonIfValid(readFile(paths.localDir / kOverrideFileName));
        if (!json || !json->is_object())
            return production();
        // A single non-string member rejects the whole file, even one with an unrelated key.
        for (const auto& [name, value] : json->items())
            if (!value.is_string())
                return production();
        const auto member = json->find("baseURL");
        if (member == json->end())
            return production();
        const auto url = Url::parse(member->get<std::string>());
        if (!url || !isDevelopmentOrigin(*url))
            return production();
        if (!isLoopback(*url))
            return internalTest();
        std::string text = url->toString().value_or("");
        while (!text.empty() && text.front() == '/')
            text.erase(text.begin());
        while (!text.empty() && text.back() == '/')
            text.pop_back();
        const auto trimmedURL = Url::parse(text);
        return trimmedURL ? *trimmedURL : production();
    } catch (const std::exception&) {
        return production();
    }
}

std::string StudentAccountServer::namespaceFor(const Url& url) {
    // Production gets an empty namespace.
    if (url == production())
        return {};
    const std::string text = url.toString().value_or("");
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // Hashes the exact serialised text, so two loopback ports give two namespaces.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    std::string hex;
    char pair[3];
    // The first 8 digest bytes give 16 hex characters; pair holds two digits plus the terminating
    // NUL.
    for (std::size_t i = 0; i < 8; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::optional<std::string> StudentAccountServer::developmentLabel(const Url& url) {
    if (!isDevelopmentOrigin(url))
        return std::nullopt;
    if (!isLoopback(url))
        return "諾維測試機  ·  " + internalTest().lowercasedHost();
    const int port = url.port().value_or(url.scheme() == "https" ? 443 : 80);
    return "本機測試  ·  " + url.host().value_or("localhost") + ":" + std::to_string(port);
}

bool StudentAccountServer::acceptsAIBase(const std::string& apiBase, const Url& portal, bool development) {
    // Exact string match with the hosted base.
    if (apiBase == provider_hosts::kNorvaleAPIBase)
        return true;
    if (!development || !isLoopback(portal))
        return false;
    std::string origin = portal.toString().value_or("");
    if (origin.empty() || origin.back() != '/')
        origin += '/';
    return apiBase == origin + "dev/quillora/mock-ai/v1";
}

} // namespace quillora
