#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Brings an older prompt document's front matter in line with itself: earlier duplicates of a setting go,
// the realtime switch follows the engine, provider and model, streaming output is off unless AI correction
// is off, and Auto-Enter turns the rating off. Only a document that parses is repaired, and only into one
// that parses to the same prompt; otherwise, and when nothing needs repair, the text comes back unchanged.
std::string repairUserPromptDocument(std::string_view document);

// The SYSTEM.md text after the upgrade: the current default in place of an unedited previous default;
// otherwise the retired context lines removed and the missing required ones added after "<CONTEXT>".
std::string upgradedSystemPromptTemplate(std::string_view templateText);

// Each removes its retired context line ("  <TAG>{{CONTEXT.TAG}}</TAG>") with its line end, everywhere.
std::string removeDefaultTodayDateContextLine(std::string_view text);
std::string removeDefaultSelectedTextContextLine(std::string_view text);
std::string removeDefaultActiveAppContextLine(std::string_view text);

} // namespace quillora
