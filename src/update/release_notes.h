#pragma once

#include "update/update_manifest.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

class HttpClient;

// What an update window shows as release notes: the notes, or a short explanation with an English reason.
struct UpdateReleaseNotesDisplay {
    std::string text;
    std::optional<std::string> sourceURL; // the notes URL, trimmed, whenever the manifest gave one
    bool loadedFromRemote = false;
    std::optional<std::string> failureReason;

    bool operator==(const UpdateReleaseNotesDisplay&) const = default;
};

// Fetches and normalises the update's notes within `timeout` (the whole request). Never throws: a missing or
// invalid URL, a cancelled, timed-out or failed request and empty notes each give their own explanation.
UpdateReleaseNotesDisplay loadUpdateReleaseNotesDisplay(const AvailableUpdate& update,
                                                        std::chrono::milliseconds timeout, const HttpClient& client,
                                                        std::stop_token stop);

// The notes named by the newest published manifest, for the running version. Never throws.
UpdateReleaseNotesDisplay loadCurrentVersionReleaseNotesDisplay(std::string_view manifestURL,
                                                                std::string_view expectedPlatform,
                                                                std::string_view expectedPackageKind,
                                                                std::chrono::milliseconds timeout,
                                                                const HttpClient& client, std::stop_token stop);

// Markdown to plain text for a plain text view: links and images as "text (target)", emphasis and code marks
// dropped, headings, quotes, rules and fences removed, list markers as "• ", runs of blank lines folded. Linear in
// the length of the text; a stop request ends it with CancellationError.
std::string normalizeUpdateReleaseNotesText(std::string_view markdown, std::stop_token stop = {});

} // namespace quillora
