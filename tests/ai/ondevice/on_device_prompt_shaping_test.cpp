/*
 * Tests how instructions, transcripts and replies are reshaped for the small on-device model.
 * Covered: detecting internal prompts, extracting the user section and clipboard from a system
 * prompt, dropping unsupported dialect requests, assembling proofreader instructions with a
 * guardrail, wrapping the transcript and cleaning the reply. Expected strings are built from the
 * same constants the code uses, so the tests pin the assembly order and conditions rather than the
 * wording.
 */
#include "ai/ondevice/on_device_prompt_shaping.h"
#include "prompts/default_prompt_documents.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace AppleFoundationModelBridge;

const std::string kProofreader(onDeviceProofreaderInstructions);
// The guardrail block used when no tools are enabled. The tools variant differs only in its
// leading sentence.
const std::string kGuardrailNoTools = "\n\n<ON_DEVICE_PROOFREADING_GUARDRAIL>\n請專注執行語音轉錄文字校正。" +
                                      std::string(onDeviceGuardrailRules);

// Builds a system prompt in the shape the extractors expect: a CLIPBOARD inside CONTEXT, then the
// user section under its heading.
std::string systemPrompt(const std::string& userSection, const std::string& clipboard = "abc") {
    return "Rules.\n\n<CONTEXT>\n  <CLIPBOARD>" + clipboard +
           "</CLIPBOARD>\n</CONTEXT>\n\n### User-Requested Transformation\n" + userSection;
}

TEST(OnDevicePromptShaping, InternalPromptsAndSections) {
    // The prefix may follow leading whitespace, but the match is case-sensitive.
    EXPECT_TRUE(isMetaOrInternalPrompt("  \nRequested app: Safari"));
    EXPECT_FALSE(isMetaOrInternalPrompt("requested app: Safari"));
    EXPECT_TRUE(isMetaOrInternalPrompt("請改寫\n【原始提示詞本文】\n..."));

    struct Case {
        const char* instructions;
        const char* want;
    };
    // The section ends at the next heading, at a CONTEXT tag, or at the end, and is trimmed. A
    // missing heading, or a heading followed at once by another, yields empty.
    const std::vector<Case> sections = {
        {"no heading at all", ""},
        {"### User-Requested Transformation\n### Context\nx", ""},
        {"a\n### User-Requested Transformation\n  keep this \n<CONTEXT>x</CONTEXT>", "keep this"},
        {"### User-Requested Transformation\nfirst\n### Structured Output Requirement\n### Context", "first"},
        {"### User-Requested Transformation\nto the end\n", "to the end"},
    };
    for (const auto& c : sections) {
        SCOPED_TRACE(c.instructions);
        EXPECT_EQ(extractUserTransformationSection(c.instructions), c.want);
    }

    EXPECT_EQ(sanitizeUnsupportedLocaleTriggers(""), "");
    EXPECT_EQ(sanitizeUnsupportedLocaleTriggers(" 用台語輸出\n保留一\r\n保留二\nPlease answer in CANTONESE \n"),
              "保留一\n\n保留二") << "CR LF leaves an empty line between";

    // The clipboard text is trimmed. An unclosed or reversed tag pair yields empty.
    EXPECT_EQ(extractClipboardSection("<CLIPBOARD> abc </CLIPBOARD>"), "abc");
    EXPECT_EQ(extractClipboardSection("<CLIPBOARD>abc"), "");
    EXPECT_EQ(extractClipboardSection("</CLIPBOARD><CLIPBOARD>"), "");
}

TEST(OnDevicePromptShaping, InstructionsForTheSmallModel) {
    struct Case {
        const char* name;
        std::string instructions;
        std::string prompt;
        bool hasTools;
        std::string want;
    };
    const std::string noClipboard = "\n<CLIPBOARD></CLIPBOARD>";
    // Internal requests pass through untouched. Otherwise the output is the proofreader text, then
    // a custom-rules block with dialect lines removed (left out for default user prompts), then
    // the guardrail, then a CLIPBOARD element. That element is filled only when the prompt or the
    // user section asks for the clipboard.
    const std::vector<Case> cases = {
        {"no user section", "Rules only.", "你好", false, kProofreader + kGuardrailNoTools + noClipboard},
        {"default body adds nothing", systemPrompt(std::string(kDefaultUserPrompt)), "你好", false,
         kProofreader + kGuardrailNoTools + noClipboard},
        {"default sentence adds nothing", systemPrompt("請將語音轉錄文字整理成自然、正確、適合目前輸入位置的文字。"),
         "你好", false, kProofreader + kGuardrailNoTools + noClipboard},
        {"own rules, dialect line dropped", systemPrompt("專有名詞用 Quillora\n請用台語輸出\n數字用阿拉伯數字"), "你好",
         false,
         kProofreader + "\n\n【使用者自訂補充規則】\n專有名詞用 Quillora\n數字用阿拉伯數字" + kGuardrailNoTools +
             noClipboard},
        {"clipboard asked for in the prompt", systemPrompt("", "abc"), "Please TRANSLATE THE CLIPBOARD", false,
         kProofreader + kGuardrailNoTools + "\n<CLIPBOARD>abc</CLIPBOARD>"},
        {"clipboard asked for in the user section", systemPrompt("先讀取剪貼簿", " abc "), "你好", false,
         kProofreader + "\n\n【使用者自訂補充規則】\n先讀取剪貼簿" + kGuardrailNoTools + "\n<CLIPBOARD>abc</CLIPBOARD>"},
        {"clipboard never shown unasked", systemPrompt("", "secret"), "你好", false,
         kProofreader + kGuardrailNoTools + noClipboard},
        {"with tools", "x", "打開 Safari", true,
         kProofreader +
             "\n\n<ON_DEVICE_PROOFREADING_GUARDRAIL>\n若使用者口述明確要求執行已啟用的工具（Tool），請呼叫對應工具；否則請執行"
             "語音轉錄文字校正。" +
             std::string(onDeviceGuardrailRules) + noClipboard},
        {"internal request unchanged", "Choose an app.", "Requested app: x", true, "Choose an app."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepareOnDeviceInstructions(c.instructions, c.prompt, c.hasTools), c.want);
    }
    // Passing the proofreader text itself as instructions adds nothing more, since it carries no
    // user section.
    EXPECT_EQ(prepareOnDeviceInstructions(kProofreader, "x", false), kProofreader + kGuardrailNoTools + noClipboard);
}

TEST(OnDevicePromptShaping, TranscriptWrappingAndReplyCleaning) {
    // The transcript is trimmed and wrapped, with different surrounding wording with and without
    // tools.
    const auto without = prepareOnDevicePrompt("  今天天氣很好 \n", false);
    EXPECT_EQ(without.rfind("請扮演「語音轉錄逐字稿校正器」", 0), 0u);
    EXPECT_TRUE(without.ends_with("<SPEECH_TRANSCRIPT>\n今天天氣很好\n</SPEECH_TRANSCRIPT>\n\n校正："));
    const auto with = prepareOnDevicePrompt("打開 Safari", true);
    EXPECT_EQ(with.rfind("請處理以下 `<SPEECH_TRANSCRIPT>`", 0), 0u);
    EXPECT_TRUE(with.ends_with("只輸出校正後的文字：\n\n<SPEECH_TRANSCRIPT>\n打開 Safari\n</SPEECH_TRANSCRIPT>"));
    // Empty, blank and internal prompts are returned exactly as given, untrimmed.
    for (const char* unchanged : {"", "  \n ", " Requested app: Safari\nInstalled applications: []"}) {
        SCOPED_TRACE(unchanged);
        EXPECT_EQ(prepareOnDevicePrompt(unchanged, true), unchanged);
    }

    struct Case {
        const char* reply;
        const char* want;
    };
    // Matched outer quotes lose one layer, and a trailing run of full stops and spaces goes.
    // Unmatched quotes, a lone quote and leading punctuation are kept. The first three cases fix
    // which leading labels are stripped.
    const std::vector<Case> replies = {
        {" 校正：「你好。」 ", "你好"},
        {"輸出：校正：你好", "校正：你好"},
        {"校正:修正：好", "好"},
        {"。。。", ""},
        {"\"", "\""},
        {"\"引號\"", "引號"},
        {"『「兩層」』", "「兩層」"},
        {"「不成對』", "「不成對』"},
        {"好 。 。", "好"},
        {"。是嗎？", "。是嗎？"},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(cleanOnDeviceOutput(c.reply), c.want);
    }
}

} // namespace
} // namespace quillora
