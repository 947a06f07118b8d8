#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillora {

// Typed look-ups into decoded replies. Each gives nothing when the parent is not an object, the key is missing
// or its value has another type, so a reply of an unexpected shape reads as "absent" rather than throwing.

inline const nlohmann::json* jsonObjectAt(const nlohmann::json& parent, const char* key) {
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    if (it == parent.end() || !it->is_object())
        return nullptr;
    return &*it;
}

// An array whose every element is an object; an array holding anything else counts as missing.
inline const nlohmann::json* jsonObjectListAt(const nlohmann::json& parent, const char* key) {
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    if (it == parent.end() || !it->is_array())
        return nullptr;
    for (const auto& element : *it) {
        if (!element.is_object())
            return nullptr;
    }
    return &*it;
}

// Any array, whatever its elements.
inline const nlohmann::json* jsonArrayAt(const nlohmann::json& parent, const char* key) {
    if (!parent.is_object())
        return nullptr;
    const auto it = parent.find(key);
    if (it == parent.end() || !it->is_array())
        return nullptr;
    return &*it;
}

inline std::optional<std::string> jsonStringAt(const nlohmann::json& parent, const char* key) {
    if (!parent.is_object())
        return std::nullopt;
    const auto it = parent.find(key);
    if (it == parent.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace quillora
