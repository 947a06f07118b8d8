/*
 * Reads and writes this computer's account state as JSON. load falls back to fresh(), with sync
 * off, when the text does not parse to an object; otherwise decode takes each member on its own
 * and ignores missing or mistyped ones. encode writes the members back in a fixed order. The
 * struct default enables sync, so "{}" decodes with sync on while unreadable text loads with it
 * off.
 */
#include "account/student_account_local_state.h"

#include "util/json_reading.h"
#include "util/json_writer.h"

#include <stdexcept>

namespace quillora {
namespace {

// Returns a pointer into `object`, or nullptr when the name is absent; valid only while `object`
// lives.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

StudentAccountLocalState StudentAccountLocalState::fresh() {
    StudentAccountLocalState state;
    state.syncEnabled = false;
    return state;
}

StudentAccountLocalState StudentAccountLocalState::decode(const nlohmann::json& json) {
    if (!json.is_object())
        throw std::invalid_argument("the account state is not a JSON object");
    StudentAccountLocalState state;
    if (const auto* value = member(json, "lastAccountID"); value && value->is_string())
        state.lastAccountID = value->get<std::string>();
    if (const auto* value = member(json, "pendingSetup"); value && value->is_boolean())
        state.pendingSetup = value->get<bool>();
    if (const auto* value = member(json, "syncEnabled"); value && value->is_boolean())
        state.syncEnabled = value->get<bool>();
    // All or nothing: ["a", 1] leaves the conflicts empty rather than keeping "a".
    if (const auto* value = member(json, "conflicts"); value && value->is_array()) {
        bool allText = true;
        std::vector<std::string> conflicts;
        for (const auto& item : *value) {
            if (!item.is_string()) {
                allText = false;
                break;
            }
            conflicts.push_back(item.get<std::string>());
        }
        if (allText)
            state.conflicts = std::move(conflicts);
    }
    // Integer and floating JSON numbers both qualify; an integer is converted to double.
    if (const auto* value = member(json, "lastSync"); value && value->is_number())
        state.lastSync = value->get<double>();
    // Any object is kept as it stands; it is checked only when decodeAppConfig reads it in
    // useBYOK.
    if (const auto* value = member(json, "byok"); value && value->is_object())
        state.byok = *value;
    return state;
}

StudentAccountLocalState StudentAccountLocalState::load(const std::string& fileText) {
    const auto json = parseJsonIfValid(fileText);
    if (!json || !json->is_object())
        return fresh();
    return decode(*json);
}

std::string StudentAccountLocalState::encode() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (lastAccountID)
        json["lastAccountID"] = *lastAccountID;
    json["pendingSetup"] = pendingSetup;
    json["syncEnabled"] = syncEnabled;
    // The two flags and the conflicts (an empty array when there are none) are always written, so
    // the file always has these keys.
    json["conflicts"] = conflicts;
    if (lastSync)
        json["lastSync"] = *lastSync;
    if (byok)
        json["byok"] = nlohmann::ordered_json(*byok);
    return toJsonText(json, kCompactJson);
}

} // namespace quillora
