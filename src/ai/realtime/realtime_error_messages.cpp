/*
 * Turns provider error events, given as nlohmann JSON, into single-line messages: a provider
 * label, the reported type or code and message, and an optional localized hint. Small helpers read
 * object members defensively, treating non-objects, missing keys, non-strings and blank strings as
 * absent. This way a malformed event still yields a message built from defaults. The two
 * OpenAI-style formatters share realtimeErrorActionableHint; the Meta reader only extracts text.
 */
#include "ai/realtime/realtime_error_messages.h"

#include "util/text.h"

namespace quillora {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    // A non-object, including null, has no members, so callers can pass any JSON value.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    // The value is returned untrimmed; trimmedMember trims it.
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A string member, trimmed; none when absent, not a string, or blank.
std::optional<std::string> trimmedMember(const nlohmann::json& object, const char* key) {
    const auto value = stringMember(object, key);
    if (!value) return std::nullopt;
    auto text = trimmed(*value);
    if (text.empty()) return std::nullopt;
    return text;
}

constexpr std::string_view kUnavailableHint = "伺服器暫時無法處理轉錄請求（Service Unavailable），請稍後再試。";

} // namespace

std::optional<std::string> realtimeErrorActionableHint(const std::optional<std::string>& type,
                                                       const std::optional<std::string>& code) {
    // Codes are compared exactly, including case; an absent optional never equals a string.
    if (code == "DeploymentNotFound") {
        return "找不到 Foundry deployment；請確認資源已部署 MAI-Transcribe-2-Streaming，且轉錄模型欄位填的是以 "
               "mai-transcribe-2-streaming 開頭的 deployment 名稱。";
    }
    if (code == "OperationNotSupported") {
        return "轉錄模型欄位必須與 Foundry deployment 名稱完全相同（含大小寫，例如 MAI-Transcribe-2-Streaming）；小寫的 "
               "mai-transcribe-2-streaming 會被伺服器解析成不支援轉錄的部署。";
    }
    // Either the code or the type alone can select the unavailable hint.
    if (code == "unavailable" || type == "service_unavailable_error") return std::string(kUnavailableHint);
    return std::nullopt;
}

std::string realtimeTranscriptionFailedMessage(std::string_view providerLabel, const nlohmann::json& event) {
    static const nlohmann::json kNone;
    const auto* found = member(event, "error");
    // A missing or non-object "error" is replaced by a static null value, so every lookup below
    // yields none and the defaults apply.
    const nlohmann::json& error = found && found->is_object() ? *found : kNone;
    const auto type = trimmedMember(error, "type");
    const auto code = trimmedMember(error, "code");
    // The label prefers the code, then the type, then "unknown"; for example, an error with only
    // type "server_error" is labelled "server_error".
    const std::string codeLabel = code ? *code : type ? *type : "unknown";
    const std::string message = trimmedMember(error, "message").value_or("Input transcription failed");
    std::string text = std::string(providerLabel) + " transcription failed: " + codeLabel + ": " + message;
    // The label is passed as the code, so a type such as "DeploymentNotFound" with no code still
    // gets its hint, while "unknown" matches no hint.
    if (const auto hint = realtimeErrorActionableHint(type, codeLabel)) text += " " + *hint;
    return text;
}

std::string realtimeErrorEventMessage(std::string_view providerLabel, const nlohmann::json& error) {
    const auto type = trimmedMember(error, "type");
    const auto code = trimmedMember(error, "code");
    const auto param = trimmedMember(error, "param");
    const std::string message = trimmedMember(error, "message").value_or("Unknown error");
    std::vector<std::string> parts;
    if (type && code) {
        // An equal type and code collapse into one entry, giving "[x] "; different values give
        // "[type / code]".
        parts.push_back(*type == *code ? *type : *type + " / " + *code);
    } else if (type) {
        parts.push_back(*type);
    } else if (code) {
        parts.push_back(*code);
    }
    if (param) parts.push_back("param=" + *param);
    std::string detail;
    if (!parts.empty()) {
        detail = "[";
        // Example: type "x" with param "audio" gives "[x, param=audio] ". With no type, code or
        // param, the bracket is omitted entirely.
        for (std::size_t i = 0; i < parts.size(); ++i) detail += (i ? ", " : "") + parts[i];
        detail += "] ";
    }
    std::string text = std::string(providerLabel) + " error: " + detail + message;
    // Only the raw code is passed here, so a type without a code can select only the unavailable
    // hint.
    if (const auto hint = realtimeErrorActionableHint(type, code)) text += " " + *hint;
    return text;
}

std::optional<std::string> metaRealtimeErrorMessage(const nlohmann::json& event) {
    // Only events whose type is exactly "error" are handled; anything else, including a
    // non-object, gives none.
    if (stringMember(event, "type") != "error") return std::nullopt;
    const auto usable = [](const std::optional<std::string>& text) { return text && !trimmed(*text).empty(); };
    // The top-level message wins over error.message, which wins over a string "error"; each is
    // returned untrimmed.
    if (auto message = stringMember(event, "message"); usable(message)) return message;
    if (const auto* error = member(event, "error")) {
        if (error->is_object()) {
            if (auto message = stringMember(*error, "message"); usable(message)) return message;
        } else if (error->is_string()) {
            auto text = error->get<std::string>();
            if (!trimmed(text).empty()) return text;
        }
    }
    return std::string("Unknown Meta Muse Voice Realtime error");
}

} // namespace quillora
