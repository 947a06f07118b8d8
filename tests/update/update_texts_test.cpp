/*
 * Tests how update values are escaped for logs and how the update prompt's notes text is
 * assembled. escapedForLog keeps printable text and turns anything that could break or colour a
 * log line into a visible escape. updatePromptNotesText and noUpdatePromptNotesText build
 * fixed-layout text from the current version, the update and a release-notes display.
 */
#include "update/update_texts.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(UpdateTexts, LogValuesCannotStartALine) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"1.2.3-beta", "1.2.3-beta"},
        {"1.2.3-a\n2026-12-14T06:00:00Z [ERROR] forged", "1.2.3-a\\n2026-12-14T06:00:00Z [ERROR] forged"},
        {"a\r\nb\tc\x1b[31m\x7f", "a\\r\\nb\\tc\\u001B[31m\\u007F"},
        {"next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9", "next\\u0085line\\u2028sep\\u2029"},
        {"更新 é", "更新 é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escapedForLog(c.in), c.out);
    }
}

TEST(UpdateTexts, PromptNotes) {
    AvailableUpdate update;
    update.version = "1.3.0";
    update.publishedAt = " \n";
    // Positionally: notes text, link, whether the text was fetched, and a reason. Only a display
    // that was not fetched and has a link gets the link appended.
    const UpdateReleaseNotesDisplay remote{"notes", " https://x.test/n.md ", true, std::nullopt};
    const UpdateReleaseNotesDisplay fallback{"目前尚未提供版本說明內容。", " https://x.test/n.md ", false, "why"};
    const UpdateReleaseNotesDisplay noSource{"無法載入版本說明內容。", std::nullopt, false, "why"};
    // The whitespace-only publishedAt adds no line to the text.
    EXPECT_EQ(updatePromptNotesText("1.2.0", update, remote),
              "• 最新版本：1.3.0\n• 目前版本：1.2.0\n\n版本說明\nnotes");
    // The link is trimmed of its surrounding spaces before it is appended.
    EXPECT_EQ(updatePromptNotesText("1.2.0", update, fallback),
              "• 最新版本：1.3.0\n• "
              "目前版本：1.2.0\n\n版本說明\n目前尚未提供版本說明內容。\n\n參考連結：https://x.test/n.md");
    EXPECT_EQ(updatePromptNotesText("1.2.0", update, noSource),
              "• 最新版本：1.3.0\n• 目前版本：1.2.0\n\n版本說明\n無法載入版本說明內容。");
    // The no-update text always carries its fixed explanatory lines, and the link is appended
    // after them.
    EXPECT_EQ(noUpdatePromptNotesText("1.2.0", fallback),
              "• 目前版本：1.2.0\n• 目前沒有可用的更新項目。\n• 目前版本變更記錄：\n\n目前尚未提供版本說明內容。\n"
              "• 啟用自動下載與安裝時，系統會同步啟用啟動時自動檢查更新。\n"
              "• 若勾選「自動下載並安裝未來的更新項目」，Quillora "
              "之後會在啟動時自動檢查更新，並在找到新版本後直接下載與安裝。"
              "\n\n參考連結：https://x.test/n.md");
}

} // namespace
} // namespace quillora
