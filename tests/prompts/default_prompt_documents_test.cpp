/*
 * Checks the default prompt texts built into the program. The copies installed among the test
 * resources must equal them byte for byte, and the system template and its previous default have
 * pinned sizes and line counts. Each text must be valid UTF-8 with no CR and no final line break,
 * and the main user prompt must begin, contain and end with fixed passages.
 */
#include "prompts/default_prompt_documents.h"

#include "util/atomic_file.h"
#include "util/text.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace quillora {
namespace {

const std::filesystem::path kResources = QUILLORA_TEST_RESOURCES;

// Counts line breaks plus one, so a last line without a final line break still counts: "a\nb"
// gives 2 and an empty text gives 1.
std::size_t lineCount(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1; }

TEST(DefaultPromptDocuments, InstalledCopiesMatchTheEmbeddedTexts) {
    EXPECT_EQ(readFile(kResources / "prompts/SYSTEM.md"), kDefaultSystemPromptTemplate);
    EXPECT_EQ(readFile(kResources / "prompts/USER.md"), kDefaultUserPrompt);
}

TEST(DefaultPromptDocuments, HaveTheShippedSizesAndNoFinalLineEnd) {
    EXPECT_EQ(kDefaultSystemPromptTemplate.size(), 1895u);
    EXPECT_EQ(lineCount(kDefaultSystemPromptTemplate), 28u);
    // The previous default must stay exact, because upgradedSystemPromptTemplate replaces a stored
    // template only when it matches this text unedited.
    EXPECT_EQ(kPreviousDefaultSystemPromptTemplate.size(), 2748u);
    EXPECT_EQ(lineCount(kPreviousDefaultSystemPromptTemplate), 37u);
    for (auto text : {kDefaultSystemPromptTemplate, kPreviousDefaultSystemPromptTemplate, kDefaultUserPrompt}) {
        EXPECT_TRUE(isValidUtf8(text));
        EXPECT_NE(text.back(), '\n');
        EXPECT_EQ(text.find('\r'), std::string_view::npos);
    }
}

TEST(DefaultPromptDocuments, MainPromptTeachesTheProductNameAndHasNoFrontMatter) {
    EXPECT_TRUE(kDefaultUserPrompt.starts_with("You are a strict Speech-to-Text (STT) post-processor"));
    EXPECT_NE(kDefaultUserPrompt.find("or similar phonetic variations to \"Quillora\" (exact PascalCase, no space)."),
              std::string_view::npos);
    EXPECT_NE(kDefaultUserPrompt.find("  Output: 我現在正在調整 Quillora 的提示詞設定 (Keep \"提示詞\" in Chinese; "
                                      "do NOT convert to \"Prompt\")"),
              std::string_view::npos);
    EXPECT_TRUE(kDefaultUserPrompt.ends_with("  Output: 請先完成端點與金鑰設定才能開始測試"));
}

} // namespace
} // namespace quillora
