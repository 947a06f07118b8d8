/*
 * Detects text that looks like an API key or bearer credential with one ICU regular expression.
 * The pattern is compiled once per process and shared by every caller. containsCredential turns
 * the text into an ICU string and builds a fresh matcher for each call. Any ICU failure counts as
 * a match.
 */
#include "account/credential_pattern.h"

#include "util/icu_text.h"

#include <unicode/regex.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace quillora {
namespace {

// Each alternative needs a minimum run after its prefix: "sk-" plus 16 or more of letters, digits,
// "_" or "-", with an optional "proj-", "svcacct-" or "ant-" in between. So "sk-abc" has 3 and
// does not match.
constexpr const char* kPattern = "sk-(?:proj-|svcacct-|ant-)?[A-Za-z0-9_-]{16,}"
                                 "|gsk_[A-Za-z0-9]{24,}"
                                 "|AIza[A-Za-z0-9_-]{30,}"
                                 "|Bearer\\s+[A-Za-z0-9._~-]{20,}";

const icu::RegexPattern& pattern() {
    static std::unique_ptr<icu::RegexPattern> compiled;
    static std::once_flag once;
    // std::call_once leaves the flag unset when the lambda throws, so a failed compile is tried
    // again and throws again on the next call.
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        compiled.reset(icu::RegexPattern::compile(toUnicode(kPattern), UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status))
            throw std::logic_error("the credential pattern does not compile");
    });
    return *compiled;
}

} // namespace

bool containsCredential(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject = toUnicode(text);
    // The compiled pattern is only read; the matcher holds the search state, so each call builds
    // its own.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern().matcher(subject, status));
    // A matcher that cannot run answers yes: a text of unknown content is never passed on.
    if (U_FAILURE(status))
        return true;
    const bool found = matcher->find(status);
    // A search that fails partway counts as found, the same rule as a matcher that cannot be
    // built.
    return U_FAILURE(status) || found;
}

} // namespace quillora
