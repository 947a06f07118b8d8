#pragma once

#include <cstddef>
#include <string>

namespace quillora {

// One edit of text already typed into the foreground application: erase the last `deleteCharacters`
// user-perceived characters (one Backspace each), then type `insertText`.
struct StreamingTextEdit {
    std::size_t deleteCharacters = 0;
    std::string insertText;

    bool isEmpty() const { return deleteCharacters == 0 && insertText.empty(); }
    bool operator==(const StreamingTextEdit&) const = default;
};

} // namespace quillora
