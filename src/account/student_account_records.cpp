/*
 * Converts the account service's records between JSON and structs. Each decode first requires the
 * top level to be an object. It then requires every member as text or as an object, throwing
 * std::invalid_argument that names the first missing one. Nested accounts decode through
 * StudentAccountIdentity::decode. Each encode writes the same members in the same order, so its
 * output decodes back.
 */
#include "account/student_account_records.h"

#include <stdexcept>

namespace quillora {
namespace {

// Missing, null or non-text members are rejected; an empty string is accepted.
std::string requiredString(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        throw std::invalid_argument(std::string("missing text member ") + name);
    return found->get<std::string>();
}

// The returned reference points into `object` and stays valid only as long as it does.
const nlohmann::json& requiredObject(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_object())
        throw std::invalid_argument(std::string("missing object member ") + name);
    return *found;
}

void requireObject(const nlohmann::json& json, const char* what) {
    if (!json.is_object())
        throw std::invalid_argument(std::string("the ") + what + " is not a JSON object");
}

} // namespace

StudentAccountIdentity StudentAccountIdentity::decode(const nlohmann::json& json) {
    requireObject(json, "account");
    // Elements of a braced list are evaluated left to right, so an error names the first missing
    // member in this order.
    return {requiredString(json, "id"), requiredString(json, "displayName"), requiredString(json, "email")};
}

nlohmann::ordered_json StudentAccountIdentity::encode() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["displayName"] = displayName;
    json["email"] = email;
    return json;
}

StudentAccountSession StudentAccountSession::decode(const nlohmann::json& json) {
    requireObject(json, "session");
    return {requiredString(json, "accessToken"), requiredString(json, "expiresAt"),
            StudentAccountIdentity::decode(requiredObject(json, "account"))};
}

nlohmann::ordered_json StudentAccountSession::encode() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["accessToken"] = accessToken;
    json["expiresAt"] = expiresAt;
    json["account"] = account.encode();
    return json;
}

// Every member is required, including transcriptionModel, so an answer without it fails to decode.
StudentAccountBootstrap StudentAccountBootstrap::decode(const nlohmann::json& json) {
    requireObject(json, "provisioning answer");
    return {StudentAccountIdentity::decode(requiredObject(json, "account")), requiredString(json, "apiKey"),
            requiredString(json, "apiBase"), requiredString(json, "transcriptionModel"),
            requiredString(json, "aiPromptModel")};
}

nlohmann::ordered_json StudentAccountBootstrap::encode() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["account"] = account.encode();
    json["apiKey"] = apiKey;
    json["apiBase"] = apiBase;
    json["transcriptionModel"] = transcriptionModel;
    json["aiPromptModel"] = aiPromptModel;
    return json;
}

} // namespace quillora
