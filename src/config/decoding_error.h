#pragma once

#include <stdexcept>
#include <string>

namespace quillora {

// A stored JSON value that has the right JSON type but cannot be read (an unknown hotkey name, a rating
// outside its cases) or a record missing a required key. The description is the text alone.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& description) : std::runtime_error(description) {}
};

} // namespace quillora
