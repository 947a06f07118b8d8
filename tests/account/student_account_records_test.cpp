/*
 * Checks the JSON records used for sessions, bootstrap replies and the local account state.
 * decodeRecord must throw std::invalid_argument for a missing member, a wrong type or text that is
 * not JSON. encode must give back the accepted text byte for byte, so stored records keep one
 * compact form. For StudentAccountLocalState the test checks member order, that optional members
 * are left out until set, and that load reads them back.
 */
#include "account/student_account_local_state.h"
#include "account/student_account_records.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(StudentAccountRecords, ReadingIsStrictAndWritingEmitsEveryField) {
    const std::string session =
        R"({"accessToken":"t","expiresAt":"2001-01-01T00:00:00Z","account":{"id":"a1","displayName":"Ann","email":"a@x"}})";
    const auto decoded = decodeRecord<StudentAccountSession>(session);
    EXPECT_EQ(decoded.account, (StudentAccountIdentity{"a1", "Ann", "a@x"}));
    EXPECT_EQ(decoded.encode().dump(), session) << "an expired session is kept as sent";

    const std::string bootstrap =
        R"({"account":{"id":"a1","displayName":"Ann","email":"a@x"},"apiKey":"k","apiBase":"b","transcriptionModel":"t","aiPromptModel":"p"})";
    EXPECT_EQ(decodeRecord<StudentAccountBootstrap>(bootstrap).encode().dump(), bootstrap);

    // The text with one member removed, at the top or inside "account".
    auto without = [](const std::string& text, const std::string& member) {
        auto json = nlohmann::json::parse(text);
        // json::erase(key) returns how many members it removed. Zero means the member is not at
        // the top, so it is removed from "account" instead; "email", for example, takes the second
        // branch.
        if (!json.erase(member))
            json["account"].erase(member);
        return json.dump();
    };
    // "account" removes the whole nested object, and "email" removes one field inside it.
    for (const char* member : {"accessToken", "expiresAt", "account", "email"})
        EXPECT_THROW(decodeRecord<StudentAccountSession>(without(session, member)), std::invalid_argument) << member;
    for (const char* member : {"apiKey", "apiBase", "transcriptionModel", "aiPromptModel", "displayName"})
        EXPECT_THROW(decodeRecord<StudentAccountBootstrap>(without(bootstrap, member)), std::invalid_argument)
            << member;
    // A number where a string belongs, together with an empty account, is still rejected.
    EXPECT_THROW(decodeRecord<StudentAccountSession>(R"({"accessToken":1,"expiresAt":"x","account":{}})"),
                 std::invalid_argument);
    EXPECT_THROW(decodeRecord<StudentAccountSession>("not json"), std::invalid_argument);
}

TEST(StudentAccountLocalState, EncodingIsCompactInMemberOrderWithOptionalMembersOnlyWhenPresent) {
    StudentAccountLocalState state;
    // A default state holds only its three fixed members; lastAccountID, lastSync and byok are
    // absent.
    EXPECT_EQ(state.encode(), R"({"pendingSetup":false,"syncEnabled":true,"conflicts":[]})");

    state.lastAccountID = "a/1";
    state.pendingSetup = true;
    state.conflicts = {"衝突：USER.md"};
    // The fractional part checks that lastSync is written as the full number, 787000000.25.
    state.lastSync = 787'000'000.25;
    state.byok = nlohmann::json{{"OpenAI", {{"CredentialName", "OPENAI_API_KEY"}}}};
    const std::string text = state.encode();
    // lastAccountID comes first and lastSync and byok come after conflicts, so each optional
    // member has a fixed place in the order.
    EXPECT_EQ(text, R"({"lastAccountID":"a/1","pendingSetup":true,"syncEnabled":true,"conflicts":["衝突：USER.md"],)"
                    R"("lastSync":787000000.25,"byok":{"OpenAI":{"CredentialName":"OPENAI_API_KEY"}}})");

    const auto back = StudentAccountLocalState::load(text);
    EXPECT_EQ(back.lastAccountID, state.lastAccountID);
    EXPECT_EQ(back.lastSync, state.lastSync);
    EXPECT_EQ(back.byok, state.byok);
    EXPECT_EQ(back.conflicts, state.conflicts);

    // A date written as text is not a number of seconds.
    EXPECT_FALSE(StudentAccountLocalState::load(R"({"lastSync":"2024-01-01T00:00:00Z"})").lastSync);
}

} // namespace
} // namespace quillora
