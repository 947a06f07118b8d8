#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Drops one leading byte order mark and turns CR LF, then any lone CR, into LF.
std::string normalizedPromptDocumentText(std::string_view document);

// The text between an opening "---" line and the next LF followed by "---", or nothing when the document
// has no closed front matter. The closing LF must come after the opening line, so "---\n---" is no front matter.
std::optional<std::string> userPromptFrontMatter(std::string_view document);

// The front matter and body of a document as the strict parse sees them: without a closed front matter the
// whole normalised text is the body. The body is not trimmed here.
struct PromptDocumentSections {
    std::optional<std::string> frontMatter;
    std::string body;
};
PromptDocumentSections splitPromptDocument(std::string_view document);

// Trims tab and the Unicode space separators only; line breaks stay.
std::string trimmedSpaces(std::string_view text);

// Removes every leading and trailing '"' and '\'' character, in any mix; nothing else.
std::string strippingEnclosingQuotes(std::string_view text);

// The key of a front-matter line: the part before its first colon, trimmed of spaces, upper-cased,
// "-" replaced by "_". Nothing when the line has no colon.
std::optional<std::string> normalizedFrontMatterKey(std::string_view line);

// The value of a front-matter line: one trailing CR dropped, the text after the first colon trimmed of
// spaces and line breaks, enclosing quotes removed. Nothing when the line has no colon.
std::optional<std::string> promptFrontMatterValue(std::string_view line);

// Keys that would hold a key itself rather than name a credential ("*_API_KEY_ENV" names one).
bool isAPIKeyFrontMatterKey(std::string_view normalizedKey);

} // namespace quillora
