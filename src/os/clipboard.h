#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The system clipboard, as the services read it.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's text; none when it holds no text or cannot be read.
    virtual std::optional<std::string> text() = 0;
    // The bytes of one of the clipboard's representations ("image/png", "image/tiff"); none when absent.
    virtual std::optional<std::string> data(std::string_view mimeType) = 0;
};

} // namespace quillora
