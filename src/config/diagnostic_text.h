#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The 64-bit FNV-1a hash of the text in lower-case hex without leading zeros: logged in place of user text.
std::string diagnosticTextFingerprint(std::string_view text);

// An update-check failure as the update checker hands it to the log. Transfers that were cancelled or found
// no network carry the URL-loading domain and its code; any other failure only needs its description.
struct UpdateCheckErrorDetails {
    std::string domain;
    std::int64_t code = 0;
    std::optional<std::string> failingURL;
    std::string description;
};

inline constexpr std::string_view kURLErrorDomain = "NSURLErrorDomain";
inline constexpr std::int64_t kURLErrorCancelled = -999;
inline constexpr std::int64_t kURLErrorNotConnectedToInternet = -1009;

// One line: "cancelled (domain=…, code=-999, url=…)", "offline (…)", or the description with its line breaks
// turned into spaces. The URL is written with key-like query values redacted.
std::string formatUpdateCheckErrorForLog(const UpdateCheckErrorDetails& error);

} // namespace quillora
