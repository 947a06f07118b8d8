#include "config/hotkey_fn_notice.h"

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

InputOptions input(const std::string& longChord, const std::string& resultPaste) {
    InputOptions options;
    options.longRecordingHotkey = *parseLongRecordingHotkey(longChord);
    options.resultPasteHotkey = resultPaste;
    return options;
}

// A chord that needs Fn is said to be unusable wherever the hotkeys are named; the others are named plainly. Every
// key carries the name this keyboard gives it, as the recording hotkey does (Right Alt, not RightOption).
TEST(HotkeyFnNotice, ChordsThatNeedFnAreSaidToBeUnusable) {
    const std::string longNotice = "長時間錄音快捷鍵「Fn+Right Alt」需要 Fn 鍵，但多數 PC 鍵盤不會把 Fn 鍵回報給桌面，"
                                   "因此這個組合在本機無法觸發。請改用不含 Fn 的組合。";
    struct Case {
        const char* longChord;
        const char* resultPaste;
        std::vector<std::string> notices;
        std::string description;
    };
    const std::vector<Case> cases{
        {"Fn+RightOption",
         "",
         {longNotice},
         "錄音快捷鍵：Right Alt\n長時間錄音快捷鍵：Fn+Right Alt（需要 Fn 鍵，本機無法使用）"},
        {"Cmd+K", "Cmd+Shift+V", {}, "錄音快捷鍵：Right Alt\n長時間錄音快捷鍵：Super+K\n貼上結果快捷鍵：Super+Shift+V"},
        {"Ctrl+Option+R",
         "Fn+V",
         {"貼上結果快捷鍵「Fn+V」需要 Fn 鍵，但多數 PC 鍵盤不會把 Fn 鍵回報給桌面，因此這個組合在本機無法觸發。"
          "請改用不含 Fn 的組合。"},
         "錄音快捷鍵：Right Alt\n長時間錄音快捷鍵：Ctrl+Alt+R\n貼上結果快捷鍵：Fn+V（需要 Fn 鍵，本機無法使用）"},
        {"Cmd+K", "not a chord", {}, "錄音快捷鍵：Right Alt\n長時間錄音快捷鍵：Super+K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longChord);
        const auto options = input(c.longChord, c.resultPaste);
        EXPECT_EQ(hotkeyAvailabilityNotices(options), c.notices);
        EXPECT_EQ(describeConfiguredHotkeys(options), c.description);
    }
}

// The Fn key as the recording hotkey cannot fire either; every other key, named or by code, can.
TEST(HotkeyFnNotice, ARecordingKeyThatIsFnIsSaidToBeUnusable) {
    EXPECT_EQ(unreportedFnKeyNotice(*parseRecordingHotkey("KeyCode:63")),
              "錄音快捷鍵「Fn」需要 Fn 鍵，但多數 PC 鍵盤不會把 Fn 鍵回報給桌面，因此這個組合在本機無法觸發。"
              "請改用不含 Fn 的組合。");
    for (const char* key : {"RightOption", "F18", "CapsLock", "KeyCode:64", "F13", "Space"}) {
        SCOPED_TRACE(key);
        const auto hotkey = parseRecordingHotkey(key);
        ASSERT_TRUE(hotkey);
        EXPECT_EQ(unreportedFnKeyNotice(*hotkey), std::nullopt);
    }
}

} // namespace
} // namespace quillora::test
