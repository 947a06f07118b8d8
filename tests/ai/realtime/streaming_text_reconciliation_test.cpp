#include "ai/realtime/streaming_text_reconciliation.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

struct Case {
    std::string previous;
    std::string next;
    std::size_t deleteCharacters;
    std::string insertText;
};

TEST(StreamingTextReconciliation, ComputesTheSmallestEraseThenTypeEdit) {
    const std::vector<Case> cases{
        {"Hello wor", "Hello world", 0, "ld"},
        {"Hello world", "Hello word.", 2, "d."},
        {"abc", "", 3, ""},
        {"", "你好", 0, "你好"},
        {"same text", "same text", 0, ""},
        {"你好嗎", "你好呀", 1, "呀"},
        // A flag (two regional indicators) and a family (joined by ZWJ) count as one character each.
        {"go \xF0\x9F\x87\xB9\xF0\x9F\x87\xBC", "go \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 1,
         "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!", "x", 2, "x"},
        // Precomposed e-acute typed, decomposed e + U+0301 received: equal, nothing retyped.
        {"caf\xC3\xA9", "cafe\xCC\x81 ok", 0, " ok"},
        // A combining mark arriving later changes the last character: it is erased and retyped.
        {"cafe", "cafe\xCC\x81", 1, "e\xCC\x81"},
    };
    for (const auto& c : cases) {
        const auto edit = reconcileStreamingText(c.previous, c.next);
        EXPECT_EQ(edit.deleteCharacters, c.deleteCharacters) << c.previous << " -> " << c.next;
        EXPECT_EQ(edit.insertText, c.insertText) << c.previous << " -> " << c.next;
    }
    EXPECT_TRUE(reconcileStreamingText("same", "same").isEmpty());
}

TEST(StreamingTextReconciliation, InvalidBytesAreComparedAndKeptAsBytes) {
    const auto edit = reconcileStreamingText("ok \xFF", "ok \xFF\xFE tail");
    EXPECT_EQ(edit.deleteCharacters, 0u);
    EXPECT_EQ(edit.insertText, "\xFE tail");
    EXPECT_EQ(reconcileStreamingText("ok \xFF", "ok \xFE").deleteCharacters, 1u);
}

} // namespace
} // namespace quillora
