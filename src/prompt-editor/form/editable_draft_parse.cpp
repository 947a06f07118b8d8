/*
 * Parses a prompt document for the editor so that a timeout, loop limit or preview time the
 * settings parser refuses survives as the text written. The front matter is split off and each
 * line whose value one of those three parsers throws on is set aside. The remaining lines are
 * reparsed strictly with the original body, and the set-aside values are then written onto the
 * draft's string fields. Without front matter, or when nothing is refused, the result is the
 * strict parse of the untouched document.
 */
#include "prompt-editor/form/editable_draft_parse.h"

#include "config/settings_environment.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "util/text.h"

#include <map>

namespace quillora {

namespace {

// True only when the field is one of the three numeric ones and its parser throws; every other
// field, and any value the parser accepts, gives false.
bool refusedNumber(FrontMatterField field, const std::string& value) {
    try {
        switch (field) {
        case FrontMatterField::apiRequestTimeoutSeconds:
            parseAPIRequestTimeoutSeconds(value);
            break;
        case FrontMatterField::toolCallLoopLimit:
            parseToolCallLoopLimit(value);
            break;
        case FrontMatterField::outputPreviewDisplayMs:
            parseOutputPreviewDisplayMs(value);
            break;
        default:
            return false;
        }
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

UserPromptDocumentDraft parseEditableUserPromptDocumentDraft(std::string_view document) {
    const auto sections = splitPromptDocument(document);
    if (!sections.frontMatter)
        return parseUserPromptDocumentDraft(document);
    std::map<FrontMatterField, std::string> refused;
    std::string kept;
    for (const auto& line : split(*sections.frontMatter, '\n')) {
        if (const auto key = normalizedFrontMatterKey(trimmedSpaces(line))) {
            const auto field = frontMatterFieldForKey(*key);
            const auto value = promptFrontMatterValue(line);
            // An empty value is never set aside, so a key with a blank value stays in the front
            // matter for the strict parse to handle.
            if (field && value && !value->empty() && refusedNumber(*field, *value)) {
                // A key written twice with refused values keeps the last one, because the map
                // entry is overwritten.
                refused[*field] = *value;
                continue;
            }
        }
        kept += line;
        kept += '\n';
    }
    if (refused.empty())
        return parseUserPromptDocumentDraft(document);
    // Rebuilds a document with only the kept lines between the two "---" markers, followed by the
    // original body.
    UserPromptDocumentDraft draft = parseUserPromptDocumentDraft("---\n" + kept + "---\n" + sections.body);
    // The map holds only fields refusedNumber returned true for, so the final else branch is
    // reached only by the preview time.
    for (const auto& [field, value] : refused) {
        if (field == FrontMatterField::apiRequestTimeoutSeconds)
            draft.apiRequestTimeoutSeconds = value;
        else if (field == FrontMatterField::toolCallLoopLimit)
            draft.toolCallLoopLimit = value;
        else
            draft.outputPreviewDisplayMs = value;
    }
    return draft;
}

} // namespace quillora
