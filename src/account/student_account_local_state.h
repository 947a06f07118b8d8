#pragma once

#include "account/student_account_records.h"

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
    std::optional<double> lastSync;     // seconds since 2001-01-01 00:00:00 UTC
    std::optional<nlohmann::json> byok; // the user's own provider settings, in the settings' JSON form

    // What a computer without a usable state file starts with: sync off.
    static StudentAccountLocalState fresh();
    // Each member on its own: a missing or mistyped one takes its default. Throws std::invalid_argument when
    // the top level is not an object.
    static StudentAccountLocalState decode(const nlohmann::json& json);
    // The file's text, or the fresh state when it cannot be read or decoded.
    static StudentAccountLocalState load(const std::string& fileText);
    // Compact JSON, members in declaration order, the optional ones only when present.
    std::string encode() const;
};

} // namespace quillora
