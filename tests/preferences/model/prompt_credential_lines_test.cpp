/*
 * Checks renamingPromptCredentialLines on a table of prompt documents, each paired with the text
 * expected after renaming old to New Key, or with std::nullopt where the call must report that no
 * line changed.
 */
#include "preferences/model/credential_manager_rules.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// A rename touches the value of each key-name line that names the old key, in the front matter only, and every
// other byte stays as the user wrote it.
TEST(PromptCredentialLines, OnlyTheValuesThatNameTheKeyChange) {
    struct Case {
        const char* what;
        std::string document;
        // std::nullopt is expected exactly when no value is renamed; a document comes back only
        // after at least one change.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"a byte order mark and a lone CR stay", "\xEF\xBB\xBF---\rAPI_KEY_ENV: Old\r---\rbody\r",
         "\xEF\xBB\xBF---\rAPI_KEY_ENV: New Key\r---\rbody\r"},
        {"every line naming it, an overridden one too, in any letter case",
         "---\nQUILLORA_OPENAI_API_KEY_ENV: old\nQUILLORA_OPENAI_API_KEY_ENV: OLD\nTRANSCRIPTION-API-KEY-ENV: "
         "other\n---\n",
         "---\nQUILLORA_OPENAI_API_KEY_ENV: New Key\nQUILLORA_OPENAI_API_KEY_ENV: New Key\nTRANSCRIPTION-API-KEY-ENV: "
         "other\n---\n"},
        {"spaces inside the quotes go, the quotes and the spaces around them stay",
         "---\nAIPROMPT_API_KEY_ENV:\t\" old \"  \n---\n", "---\nAIPROMPT_API_KEY_ENV:\t\"New Key\"  \n---\n"},
        {"a first line that begins with --- is part of the front matter, the body after it is not",
         "---\n---\nAPI_KEY_ENV: old\n---\nAPI_KEY_ENV: old\n",
         "---\n---\nAPI_KEY_ENV: New Key\n---\nAPI_KEY_ENV: old\n"},
        {"the body is never touched", "---\nQUILLORA_AIPROMPT_MODEL: x\n---\nAPI_KEY_ENV: old\n", std::nullopt},
        {"a key that holds other text, or is no key-name field", "---\nAPI_KEY_ENV: older\n# API_KEY_ENV: old\n---\n",
         std::nullopt},
        {"no closed front matter", "---\nAPI_KEY_ENV: old\n", std::nullopt},
        {"no front matter", "API_KEY_ENV: old\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both names are passed with spaces around them, so the table also pins the trimming: "
        // old " matches the values old and OLD, and every rewritten value reads New Key without
        // padding.
        EXPECT_EQ(renamingPromptCredentialLines(c.document, " old ", " New Key "), c.want);
    }
}

} // namespace
} // namespace quillora
