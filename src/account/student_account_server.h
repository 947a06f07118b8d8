#pragma once

#include "config/quillora_paths.h"
#include "util/url.h"

#include <optional>
#include <string>

namespace quillora {

// Which origin of the account service this build talks to, and the namespace that keeps the secrets and state
// files of different origins apart.
struct StudentAccountServer {
    // The production origin and the service's internal test origin (scheme and host only).
    static const Url& production();
    static const Url& internalTest();

    // The origin to use: production, unless a development build (identifier ending in ".dev") names a loopback
    // origin or the internal test origin in "student-account-server.json" ("baseURL") in the configuration
    // folder. Every defect of that file silently selects production. Never throws.
    static Url resolve(const QuilloraPaths& paths, const std::optional<std::string>& bundleIdentifier);

    static bool isLoopback(const Url& url);
    static bool isDevelopmentOrigin(const Url& url);
    // Empty for the production origin, else the first 8 bytes of the SHA-256 of the URL text as 16 lowercase
    // hexadecimal digits.
    static std::string namespaceFor(const Url& url);
    // "本機測試  ·  host:port" for a loopback origin, "諾維測試機  ·  host" for the internal test origin, none
    // for any other.
    static std::optional<std::string> developmentLabel(const Url& url);
    // Whether a provisioning answer from `portal` may set the hosted AI service's API base to `apiBase`: the
    // hosted base always; a development build talking to a loopback origin also that origin's mock base.
    static bool acceptsAIBase(const std::string& apiBase, const Url& portal, bool development);
};

// True when the build's identifier ends with ".dev" (case-sensitive); none is a release build.
bool isDevelopmentBuild(const std::optional<std::string>& bundleIdentifier);

} // namespace quillora
