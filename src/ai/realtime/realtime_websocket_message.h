#pragma once

#include <string>

namespace quillora {

// One WebSocket frame: a text frame (UTF-8) or a binary frame.
struct RealtimeWebSocketMessage {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    std::string payload;

    static RealtimeWebSocketMessage text(std::string payload) { return {Kind::text, std::move(payload)}; }
    static RealtimeWebSocketMessage binary(std::string payload) { return {Kind::binary, std::move(payload)}; }
    bool operator==(const RealtimeWebSocketMessage&) const = default;
};

} // namespace quillora
