/*
 * Turns the SYSTEM.md template into the system prompt for a run. renderSystemPromptTemplate trims
 * the prompt body and cuts the user-prompt section when that body is empty. It escapes each
 * context value with escapeContextElementText and hands the template and value map to
 * renderContextPlaceholders for one substitution pass. The compiled section pattern is the only
 * shared state; it is built on first use and only read afterwards.
 */
#include "prompts/system_prompt_renderer.h"

#include "config/prompt_context_snapshot.h"
#include "util/icu_text.h"
#include "util/text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace quillora {

namespace {

constexpr std::string_view kPlaceholderOpening = "{{CONTEXT.";
constexpr std::string_view kPlaceholderClosing = "}}";
// U+FFFD in UTF-8, written in place of each character XML cannot carry.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The section heading, the placeholder line and the blank space around them, for a prompt without a body.
constexpr const char* kUserPromptSectionPattern =
    R"((?s)\n?### User-Requested Transformation\s*\n\{\{CONTEXT\.USER_PROMPT\}\}\s*)";

std::string removingUserPromptSection(std::string_view templateText) {
    UErrorCode status = U_ZERO_ERROR;
    // Compiled patterns are immutable and shareable; matchers are made per call.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode compileStatus = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(kUserPromptSectionPattern), 0, parseError, compileStatus));
        return U_SUCCESS(compileStatus) ? std::move(compiled) : nullptr;
    }();
    if (!pattern) return std::string(templateText);
    const auto input = toUnicode(templateText);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::string(templateText);
    // Every match is replaced with nothing, so a repeated section loses each copy; the optional
    // leading newline and trailing \s* take the surrounding blank lines with it.
    const icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString(), status);
    if (U_FAILURE(status)) return std::string(templateText);
    return fromUnicode(result);
}

// The Char production of XML 1.0: tab, line feed, carriage return, and ranges that leave out the
// other C0 controls, surrogates, U+FFFE and U+FFFF.
bool isXmlCharacter(UChar32 c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

std::string renderSystemPromptTemplate(std::string_view templateText, const std::optional<std::string>& userPrompt,
                                       const PromptContextSnapshot& context) {
    const std::string body = userPrompt ? trimmed(*userPrompt) : std::string();
    // If the section pattern does not match, for example after the heading was edited, the
    // template is kept and {{CONTEXT.USER_PROMPT}} is still filled with the empty body.
    const std::string shortened = body.empty() ? removingUserPromptSection(templateText) : std::string(templateText);
    const std::map<std::string, std::string> values{
        {"TODAY_DATE", escapeContextElementText(context.todayDate)},
        {"CURRENT_TIME", escapeContextElementText(context.currentTime)},
        {"OS", escapeContextElementText(context.os)},
        {"PROCESS_NAME", escapeContextElementText(context.processName)},
        {"WINDOW_TITLE", escapeContextElementText(context.windowTitle)},
        {"CLIPBOARD", escapeContextElementText(context.clipboard)},
        {"USER_PROMPT", body},
    };
    return renderContextPlaceholders(shortened, values);
}

std::string renderContextPlaceholders(std::string_view templateText, const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(templateText.size());
    std::size_t position = 0;
    while (true) {
        const auto opening = templateText.find(kPlaceholderOpening, position);
        if (opening == std::string_view::npos) break;
        out.append(templateText.substr(position, opening - position));
        // Example: "a{{CONTEXT.OS}}b" with OS mapped to "macOS" gives "amacOSb"; with OS missing
        // from the map, the placeholder is copied as written.
        const auto closing = templateText.find(kPlaceholderClosing, opening);
        if (closing == std::string_view::npos) {
            // With no closing marker left, the text from this opening onward is copied by the
            // final append.
            position = opening;
            break;
        }
        const auto keyStart = opening + kPlaceholderOpening.size();
        const std::string key(templateText.substr(keyStart, closing - keyStart));
        if (const auto value = values.find(key); value != values.end()) {
            out += value->second;
        } else {
            out.append(templateText.substr(opening, closing + kPlaceholderClosing.size() - opening));
        }
        position = closing + kPlaceholderClosing.size();
    }
    out.append(templateText.substr(position));
    return out;
}

std::string escapeContextElementText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one code point, or past an ill-formed sequence with c set negative,
        // so each bad sequence yields one U+FFFD; bytes 0x41 0xFF give "A" then U+FFFD.
        U8_NEXT(bytes, i, length, c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            if (c < 0 || !isXmlCharacter(c)) out += kReplacementCharacter;
            else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

} // namespace quillora
