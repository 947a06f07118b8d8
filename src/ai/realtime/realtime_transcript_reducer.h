#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace quillora {

// A Meta transcript event reduced to its text and whether it is final.
struct MetaRealtimeTranscriptEvent {
    std::string text;
    bool isFinal = false;
};

std::optional<MetaRealtimeTranscriptEvent> metaRealtimeTranscriptEvent(const nlohmann::json& event);

// The transcript of one realtime session: items in the order they first appeared, fed with every parsed
// server event of any of the six protocol styles, and never reset (a reconnect keeps it).
class RealtimeTranscriptReducer {
public:
    // The new cumulative text, or none when the event is not a transcript event.
    std::optional<std::string> apply(const nlohmann::json& event);
    // The trimmed, non-empty item texts in order, joined with one space.
    std::string cumulativeText() const;
    // A new Meta connection starts a new Meta item: Meta resends its whole transcript per connection, so
    // the text heard before a reconnect must not be replaced by the new connection's first partial.
    void startNewMetaConnection();

private:
    struct Item {
        int order = 0;
        std::string text;
        std::string provisional;
        bool completed = false;
    };

    Item& item(const std::string& key);

    std::map<std::string, Item> items_;
    int nextOrder_ = 0;
    int metaConnection_ = 0;
};

} // namespace quillora
