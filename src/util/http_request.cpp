/*
 * HttpHeaders is a vector searched linearly. Names are compared by headerNameEquals, which folds
 * only ASCII A to Z, so every other byte must match exactly.
 */
#include "util/http_request.h"

#include <algorithm>

namespace quillora {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool headerNameEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Overwrites the first match in place, keeping its position but taking the new spelling, then
// erases later fields of that name. For example, a, Accept, b, ACCEPT with set("accept", v) become
// a, accept: v, b.
void HttpHeaders::set(std::string_view name, std::string_view value) {
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [&](const HttpHeaderField& field) { return headerNameEquals(field.name, name); });
    if (it == fields_.end()) {
        fields_.push_back({std::string(name), std::string(value)});
        return;
    }
    it->name = std::string(name);
    it->value = std::string(value);
    fields_.erase(std::remove_if(std::next(it), fields_.end(),
                                 [&](const HttpHeaderField& field) { return headerNameEquals(field.name, name); }),
                  fields_.end());
}

void HttpHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const HttpHeaderField& field) { return headerNameEquals(field.name, name); }),
                  fields_.end());
}

// set leaves at most one field per name, so the first match is the only one.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& field : fields_) {
        if (headerNameEquals(field.name, name)) return field.value;
    }
    return std::nullopt;
}

bool HttpHeaders::contains(std::string_view name) const {
    return value(name).has_value();
}

} // namespace quillora
