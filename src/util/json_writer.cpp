/*
 * Writes nlohmann::json and ordered_json values as text under a JsonFormat, which sets the
 * indentation, the spaces around the colon and whether '/' is escaped. Objects, arrays and strings
 * are written here, recursing once per nesting level; other values come from the library's dump.
 * Bytes from 0x80 up are copied unchanged.
 */
#include "util/json_writer.h"

#include <cstdio>

namespace quillora {

namespace {

bool needsEscape(unsigned char c, const JsonFormat& format) {
    return c < 0x20 || c == '"' || c == '\\' || (c == '/' && format.escapeSlash);
}

// Copies runs of plain bytes at once: Base64 audio makes strings of megabytes.
void appendString(std::string& out, std::string_view text, const JsonFormat& format) {
    // Reserves for the unescaped case, the text plus two quotes; escapes may make the result
    // longer.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!needsEscape(static_cast<unsigned char>(c), format))
            continue;
        // Flushes the plain run before each escape. For a"b, the run "a" is appended, then \", and
        // the final run "b" after the loop.
        out.append(text, runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '/':
            out += "\\/";
            break;
        default: {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buffer;
        }
        }
    }
    out.append(text, runStart, text.size() - runStart);
    out.push_back('"');
}

template <typename Json> void appendValue(std::string& out, const Json& value, const JsonFormat& format, int depth) {
    // An indent of zero or less writes no newlines, giving compact output. Otherwise each level
    // adds indent spaces, so indent 2 at depth 1 gives two spaces.
    const auto newline = [&](int level) {
        if (format.indent <= 0)
            return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level * format.indent), ' ');
    };
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        // Empty containers print as {} or [] with no newline inside, even when indenting.
        if (value.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        // Keys follow the container's own order: sorted for nlohmann::json, insertion order for
        // ordered_json.
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(depth + 1);
            appendString(out, it.key(), format);
            if (format.spaceBeforeColon)
                out.push_back(' ');
            out += format.spaceAfterColon ? ": " : ":";
            appendValue(out, it.value(), format, depth + 1);
        }
        newline(depth);
        out.push_back('}');
        return;
    }
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(depth + 1);
            appendValue(out, element, format, depth + 1);
        }
        newline(depth);
        out.push_back(']');
        return;
    }
    case nlohmann::json::value_t::string:
        appendString(out, value.template get_ref<const std::string&>(), format);
        return;
    default:
        // Numbers, booleans and null keep the library's own formatting.
        out += value.dump();
    }
}

} // namespace

std::string toJsonText(const nlohmann::json& value, const JsonFormat& format) {
    std::string out;
    appendValue(out, value, format, 0);
    return out;
}

std::string toJsonText(const nlohmann::ordered_json& value, const JsonFormat& format) {
    std::string out;
    appendValue(out, value, format, 0);
    return out;
}

std::string jsonQuoted(std::string_view text, const JsonFormat& format) {
    std::string out;
    appendString(out, text, format);
    return out;
}

} // namespace quillora
