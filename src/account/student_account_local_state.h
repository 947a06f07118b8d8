#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The account state of this computer, kept in "student-account-state[-<namespace>].json".
struct StudentAccountLocalState {
    std::optional<std::string> lastAccountID;
    bool pendingSetup = false;
    bool syncEnabled = true;
    std::vector<std::string> conflicts;
    std::optional<double> lastSync;      // seconds since 2001-01-01 00:00:00 UTC
    std::optional<nlohmann::json> byok; // the user's own provider settings, in the settings' JSON form

    // What a computer without a usable state file starts with: sync off.
    static StudentAccountLocalState fresh();
    // Each member on its own: a missing or mistyped one takes its default. Throws std::invalid_argument when
    // the top level is not an object.
    static StudentAccountLocalState decode(const nlohmann::json& json);
    // The file's text, or the fresh state when it cannot be read or decoded.
    static StudentAccountLocalState load(const std::string& fileText);
};

// The signed-in account and the session the token endpoint hands out; read strictly.
struct StudentAccountIdentity {
    std::string id;
    std::string displayName;
    std::string email;
    bool operator==(const StudentAccountIdentity&) const = default;
};

struct StudentAccountSession {
    std::string accessToken;
    std::string expiresAt; // as sent by the service, not interpreted here
    StudentAccountIdentity account;

    // Throws std::invalid_argument unless every member is present with its type.
    static StudentAccountSession decode(const nlohmann::json& json);
};

} // namespace quillora
