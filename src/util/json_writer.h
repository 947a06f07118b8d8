#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillora {

// The one writer of JSON text. nlohmann's object keeps keys sorted, so `nlohmann::json` gives sorted keys;
// `nlohmann::ordered_json` keeps insertion order where a wire format asks for it.
// Strings escape '"', '\\', and control characters (\n, \r and \t short, the rest as \u00xx);
// other characters, non-ASCII included, are written raw.
struct JsonFormat {
    int indent = 2;           // spaces per level; 0 writes everything on one line
    bool escapeSlash = false; // write '/' as "\/"
    bool spaceAfterColon = true;
    bool spaceBeforeColon = false;
};

inline constexpr JsonFormat kPrettyJson{2, false, true};
inline constexpr JsonFormat kCompactJson{0, false, false};
// Compact with "\/": the byte form of the prompt documents' inline values.
inline constexpr JsonFormat kCompactEscapedJson{0, true, false};
// Two-space indent, " : " between a name and its value, "\/": the synchronised settings' canonical form, whose
// bytes decide whether two computers hold the same document. Empty containers are "{}" and "[]", numbers
// nlohmann's shortest round-trip form; scalars stand alone as top-level fragments; no final line feed.
inline constexpr JsonFormat kCanonicalJson{2, true, true, true};

std::string toJsonText(const nlohmann::json& value, const JsonFormat& format = kPrettyJson);
std::string toJsonText(const nlohmann::ordered_json& value, const JsonFormat& format = kCompactJson);
std::string jsonQuoted(std::string_view text, const JsonFormat& format = kCompactJson);

} // namespace quillora
