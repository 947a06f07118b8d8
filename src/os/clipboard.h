#pragma once

#include "os/session_availability.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// One representation of the clipboard's content: a type (a MIME type such as "image/png" or an X11 target name
// such as "UTF8_STRING") and its bytes.
struct ClipboardRepresentation {
    std::string type;
    std::string bytes;
    bool operator==(const ClipboardRepresentation&) const = default;
};

// Everything the clipboard offered, in the owner's order; empty for an empty clipboard.
using ClipboardSnapshot = std::vector<ClipboardRepresentation>;

// The system clipboard, as the services read and write it.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's text; none when it holds no text or cannot be read.
    virtual std::optional<std::string> text() = 0;
    // The bytes of one of the clipboard's representations ("image/png", "image/tiff"); none when absent.
    virtual std::optional<std::string> data(std::string_view mimeType) = 0;

    // Whether the clipboard can be used in this session.
    virtual SessionAvailability availability() { return SessionAvailability::available; }
    // The types the current owner offers, in its order; the protocol's own targets (TARGETS, TIMESTAMP, MULTIPLE,
    // SAVE_TARGETS, DELETE, INCR) are left out. Empty when the clipboard is empty.
    virtual std::vector<std::string> types() = 0;
    // Rises on every change of the clipboard's owner, ours included; never falls.
    virtual std::int64_t changeCount() = 0;
    // Takes the clipboard and serves exactly `content` (nothing, when empty); answers false when the clipboard
    // could not be taken. The change count has risen when this returns.
    virtual bool write(const ClipboardSnapshot& content) = 0;
    // Takes the clipboard with one text, offered under the usual text types.
    virtual bool writeText(std::string_view utf8) = 0;

    // How often another client has fetched the content we serve (not only its list of types); rises only.
    virtual std::int64_t servedContentCount() { return 0; }
    // Waits at most `timeout` until servedContentCount() passes `count`; false when it did not. A clipboard that
    // cannot tell answers true at once.
    virtual bool waitForServedContent(std::int64_t count, std::chrono::milliseconds timeout) {
        (void)count;
        (void)timeout;
        return true;
    }
};

// Text types a text is offered under when written with `writeText`, and read back from in this order.
inline const std::vector<std::string>& clipboardTextTypes() {
    static const std::vector<std::string> types{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING",
                                                "TEXT"};
    return types;
}

// Whether a type names an image ("image/png", "image/jpeg", ...).
inline bool isImageClipboardType(std::string_view type) {
    return type.substr(0, 6) == "image/";
}

} // namespace quillora
