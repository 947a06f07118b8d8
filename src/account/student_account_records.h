#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillora {

// The records exchanged with the account service. Reading is strict: every member must be present with its
// type, else std::invalid_argument. Writing emits every field.

struct StudentAccountIdentity {
    std::string id;
    std::string displayName;
    std::string email;
    bool operator==(const StudentAccountIdentity&) const = default;

    static StudentAccountIdentity decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;
};

// The token endpoint's answer; kept in the secret store while signed in.
struct StudentAccountSession {
    std::string accessToken;
    std::string expiresAt; // as sent by the service, never interpreted here
    StudentAccountIdentity account;

    static StudentAccountSession decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;
};

// The provisioning answer of the hosted AI service.
struct StudentAccountBootstrap {
    StudentAccountIdentity account;
    std::string apiKey;
    std::string apiBase;
    std::string transcriptionModel;
    std::string aiPromptModel;
    bool operator==(const StudentAccountBootstrap&) const = default;

    static StudentAccountBootstrap decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;
};

// Parses an answer body and decodes it with `Record::decode`; a body that is not JSON throws
// std::invalid_argument too.
template <typename Record> Record decodeRecord(std::string_view body) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("the answer is not JSON");
    }
    return Record::decode(json);
}

} // namespace quillora
