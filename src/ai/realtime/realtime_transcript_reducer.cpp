/*
 * Folds parsed server events from every realtime protocol style into one running transcript. An
 * event is recognized as a Meta transcript, a Gemini serverContent, or an OpenAI-style item event
 * keyed by item_id, checked in that order. It updates one Item in items_, created on first sight
 * with the next order number. cumulativeText joins the items in that order rather than by key, and
 * each recognized event returns the new whole text. After startNewMetaConnection the Meta key
 * gains a connection suffix, so each Meta connection keeps its own item.
 */
#include "ai/realtime/realtime_transcript_reducer.h"

#include "util/text.h"

#include <algorithm>
#include <vector>

namespace quillora {

namespace {

// Returns null when the value is not an object or lacks the key, so callers may pass any JSON,
// arrays and scalars included.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> boolMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// The "text" strings of the parts of a Gemini model turn, joined directly.
std::string modelTurnText(const nlohmann::json& serverContent) {
    std::string joined;
    const auto* turn = member(serverContent, "modelTurn");
    if (!turn || !turn->is_object()) return joined;
    const auto* parts = member(*turn, "parts");
    if (!parts || !parts->is_array()) return joined;
    for (const auto& part : *parts) {
        // A single non-object part discards the whole turn's text, not just that part.
        if (!part.is_object()) return std::string();
    }
    for (const auto& part : *parts) {
        // Parts without a string "text" are skipped.
        if (const auto text = stringMember(part, "text")) joined += *text;
    }
    return joined;
}

} // namespace

std::optional<MetaRealtimeTranscriptEvent> metaRealtimeTranscriptEvent(const nlohmann::json& event) {
    // The type must be exactly "transcript". Text is looked for at top-level text, then a
    // top-level transcript string, then transcript.text when transcript is an object. Without any
    // of these the event is not a transcript.
    if (stringMember(event, "type") != "transcript") return std::nullopt;
    // kNone, a JSON null, is used when transcript is missing or not an object; member() returns
    // null for it, so the nested lookups simply find nothing.
    static const nlohmann::json kNone;
    const auto* nestedValue = member(event, "transcript");
    const nlohmann::json& nested = nestedValue && nestedValue->is_object() ? *nestedValue : kNone;
    std::optional<std::string> text = stringMember(event, "text");
    if (!text) text = stringMember(event, "transcript");
    if (!text) text = stringMember(nested, "text");
    if (!text) return std::nullopt;
    std::optional<std::string> status = stringMember(event, "status");
    if (!status) status = stringMember(nested, "status");
    std::optional<bool> final = boolMember(event, "isFinal");
    if (!final) final = boolMember(event, "final");
    if (!final) final = boolMember(nested, "isFinal");
    if (!final) final = boolMember(nested, "final");
    // An explicit boolean wins over status, so {isFinal:false, status:"final"} is not final. With
    // no boolean, a status of "FINAL" in any case counts as final.
    const bool isFinal = final ? *final : (status && toLowerUnicode(*status) == "final");
    return MetaRealtimeTranscriptEvent{*text, isFinal};
}

RealtimeTranscriptReducer::Item& RealtimeTranscriptReducer::item(const std::string& key) {
    auto it = items_.find(key);
    // nextOrder_ advances only on insertion, so an item keeps its first-seen position however
    // often it is updated.
    if (it == items_.end()) it = items_.emplace(key, Item{nextOrder_++, {}, {}, false}).first;
    return it->second;
}

std::optional<std::string> RealtimeTranscriptReducer::apply(const nlohmann::json& event) {
    if (const auto meta = metaRealtimeTranscriptEvent(event)) {
        // Meta text replaces rather than appends, because each Meta event carries the connection's
        // whole transcript so far.
        auto& entry = item(metaConnection_ == 0 ? std::string("meta_realtime")
                                                : "meta_realtime#" + std::to_string(metaConnection_));
        entry.text = meta->text;
        entry.completed = meta->isFinal;
        return cumulativeText();
    }

    // Gemini input transcription and model-turn text both go into one gemini_live item, input
    // first.
    if (const auto* content = member(event, "serverContent"); content && content->is_object()) {
        bool appended = false;
        if (const auto* input = member(*content, "inputTranscription"); input && input->is_object()) {
            if (const auto text = stringMember(*input, "text"); text && !text->empty()) {
                item("gemini_live").text += *text;
                appended = true;
            }
        }
        if (const auto text = modelTurnText(*content); !text.empty()) {
            item("gemini_live").text += text;
            appended = true;
        }
        // turnComplete marks the item completed only if it already exists. The flag does not stop
        // later Gemini text from being appended.
        if (boolMember(*content, "turnComplete") == true) {
            if (auto it = items_.find("gemini_live"); it != items_.end()) it->second.completed = true;
        }
        // A serverContent event that added no text falls through to the type and item_id checks
        // below.
        if (appended) return cumulativeText();
    }

    const auto type = stringMember(event, "type");
    const auto itemID = stringMember(event, "item_id");
    if (!type || !itemID) return std::nullopt;
    if (*type == "conversation.item.input_audio_transcription.delta") {
        const auto delta = stringMember(event, "delta");
        if (!delta) return std::nullopt;
        auto& entry = item(*itemID);
        // A delta after completion is ignored, so it cannot be appended to the final transcript. A
        // delta also clears the provisional hypothesis it supersedes.
        if (!entry.completed) {
            entry.text += *delta;
            entry.provisional.clear();
        }
        return cumulativeText();
    }
    if (*type == "conversation.item.input_audio_transcription.intermediate") {
        const auto hypothesis = stringMember(event, "intermediate");
        if (!hypothesis) return std::nullopt;
        auto& entry = item(*itemID);
        // An intermediate hypothesis replaces the previous one and is shown after the item's
        // confirmed text until a delta or completion clears it.
        if (!entry.completed) entry.provisional = *hypothesis;
        return cumulativeText();
    }
    if (*type == "conversation.item.input_audio_transcription.completed") {
        const auto transcript = stringMember(event, "transcript");
        if (!transcript) return std::nullopt;
        auto& entry = item(*itemID);
        // completed replaces the accumulated deltas with the server's transcript, even on an item
        // already completed.
        entry.text = *transcript;
        entry.provisional.clear();
        entry.completed = true;
        return cumulativeText();
    }
    return std::nullopt;
}

void RealtimeTranscriptReducer::startNewMetaConnection() {
    // Advances only when the current Meta item exists: "meta_realtime" becomes "meta_realtime#1".
    // A reconnect before any Meta transcript arrived keeps using the same key.
    if (items_.count(metaConnection_ == 0 ? std::string("meta_realtime")
                                          : "meta_realtime#" + std::to_string(metaConnection_))) {
        ++metaConnection_;
    }
}

std::string RealtimeTranscriptReducer::cumulativeText() const {
    std::vector<const Item*> ordered;
    ordered.reserve(items_.size());
    for (const auto& [key, entry] : items_) ordered.push_back(&entry);
    // Sorted by order because the map iterates by key: item "b" created first and "a" second join
    // as b's text, then a's.
    std::sort(ordered.begin(), ordered.end(), [](const Item* a, const Item* b) { return a->order < b->order; });
    std::string text;
    for (const auto* entry : ordered) {
        // Each item's provisional text follows its confirmed text. Items that trim to nothing add
        // no extra spaces.
        const auto piece = trimmed(entry->text + entry->provisional);
        if (piece.empty()) continue;
        if (!text.empty()) text += ' ';
        text += piece;
    }
    return text;
}

} // namespace quillora
