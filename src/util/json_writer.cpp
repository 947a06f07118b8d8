#include "util/json_writer.h"

#include <cstdio>

namespace quillora {

namespace {

void appendString(std::string& out, std::string_view text, const JsonFormat& format) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/':
            if (format.escapeSlash) out += "\\/";
            else out.push_back('/');
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buffer;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

template <typename Json>
void appendValue(std::string& out, const Json& value, const JsonFormat& format, int depth) {
    const auto newline = [&](int level) {
        if (format.indent <= 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level * format.indent), ' ');
    };
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            appendString(out, it.key(), format);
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
            if (!first) out.push_back(',');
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
