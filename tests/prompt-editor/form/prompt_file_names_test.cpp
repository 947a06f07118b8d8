/*
 * Checks how a typed prompt name becomes a USER-*.md file name or a refusal message, and that
 * moving or creating prompt files never overwrites an existing one.
 */
#include "prompt-editor/form/prompt_file_names.h"

#include "support/failure_of.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(PromptFileNames, TypedNamesAndRefusals) {
    struct Case {
        std::string typed;
        std::string want; // the file name, or the refusal
    };
    const std::string separators = "名稱不能包含路徑分隔符號、冒號或換行。";
    // Spaces are trimmed, and a typed USER- prefix and .md suffix are stripped before being added
    // back, so " USER-會議 .md " becomes USER-會議.md. The check on the suffix is case-sensitive, so
    // Notes.MD keeps .MD as part of its name. NUL, tab, DEL and U+2028 are refused like a slash.
    for (const auto& [typed, want] :
         {Case{"  會議摘要  ", "USER-會議摘要.md"}, Case{" USER-會議 .md ", "USER-會議.md"},
          Case{"Notes.MD", "USER-Notes.MD.md"}, Case{"USER-.md", "請輸入提示詞名稱。"},
          Case{"   ", "請輸入提示詞名稱。"}, Case{"a/b", separators}, Case{"a\\b", separators}, Case{"a:b", separators},
          Case{"a\nb", separators}, Case{std::string("a\0b", 3), separators}, Case{"a\tb", separators},
          Case{"a\x7f"
               "b",
               separators},
          Case{"a\u2028b", separators}, Case{".", "名稱不能是 . 或 ..。"}, Case{"..", "名稱不能是 . 或 ..。"}}) {
        SCOPED_TRACE(typed);
        std::string got;
        try {
            // A refusal arrives as an exception, and its message is compared in the same way as a
            // file name.
            got = normalizedPromptFileName(typed);
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, want);
    }
}

TEST(PromptFileNames, MovesAndNewFilesNeverReplace) {
    test::TempDir dir;
    const auto from = dir.write("USER-a.md", "A\n");
    const auto taken = dir.write("USER-b.md", "B\n");
    // Each refused call must leave both files' contents and the folder's two entries as they were.
    EXPECT_FALSE(test::failureOf([&] { movePromptFileWithoutReplacing(from, taken); }).empty());
    EXPECT_EQ(readFile(from), "A\n");
    EXPECT_EQ(readFile(taken), "B\n");
    EXPECT_FALSE(test::failureOf([&] { writeNewPromptFile(taken, "C\n"); }).empty());
    EXPECT_EQ(readFile(taken), "B\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    movePromptFileWithoutReplacing(from, dir / "USER-c.md");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(readFile(dir / "USER-c.md"), "A\n");
    writeNewPromptFile(dir / "USER-d.md", "D\n");
    EXPECT_EQ(readFile(dir / "USER-d.md"), "D\n");
    // A new prompt file is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(dir / "USER-d.md").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace quillora
