#include "prompts/prompt_document_repair.h"

#include "prompts/default_prompt_documents.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(SystemPromptUpgrade, ReplacesOnlyAnUneditedPreviousDefault) {
    EXPECT_EQ(upgradedSystemPromptTemplate("\n\n" + std::string(kPreviousDefaultSystemPromptTemplate) + "\n \n"),
              kDefaultSystemPromptTemplate);
    const auto edited = replaceAll(std::string(kPreviousDefaultSystemPromptTemplate), "ONLY", "only");
    EXPECT_EQ(upgradedSystemPromptTemplate(edited), edited);
    EXPECT_EQ(upgradedSystemPromptTemplate(kDefaultSystemPromptTemplate), kDefaultSystemPromptTemplate);
}

TEST(SystemPromptUpgrade, RemovesRetiredContextLinesAndAddsMissingOnes) {
    const std::string required = "  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
                                 "  <OperationSystem>{{CONTEXT.OS}}</OperationSystem>\n"
                                 "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n"
                                 "  <WINDOW_TITLE>{{CONTEXT.WINDOW_TITLE}}</WINDOW_TITLE>\n";
    EXPECT_EQ(upgradedSystemPromptTemplate("<CONTEXT>\n  <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n" + required +
                                           "  <SELECTED_TEXT>{{CONTEXT.SELECTED_TEXT}}</SELECTED_TEXT>\n</CONTEXT>"),
              "<CONTEXT>\n" + required + "</CONTEXT>");
    EXPECT_EQ(upgradedSystemPromptTemplate("<CONTEXT>\r\n  <ACTIVE_APP>{{CONTEXT.ACTIVE_APP}}</ACTIVE_APP>\r\n" +
                                           replaceAll(required, "\n", "\r\n") + "</CONTEXT>"),
              "<CONTEXT>\r\n" + replaceAll(required, "\n", "\r\n") + "</CONTEXT>");
    // Only the exact default form is retired.
    const std::string indented = "<CONTEXT>\n <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n\t<TODAY_DATE>"
                                 "{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n" + required + "</CONTEXT>";
    EXPECT_EQ(upgradedSystemPromptTemplate(indented), indented);

    EXPECT_EQ(upgradedSystemPromptTemplate("Intro\n<CONTEXT>\n  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
                                           "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n</CONTEXT>"),
              "Intro\n<CONTEXT>\n  <OperationSystem>{{CONTEXT.OS}}</OperationSystem>\n"
              "  <WINDOW_TITLE>{{CONTEXT.WINDOW_TITLE}}</WINDOW_TITLE>\n"
              "  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
              "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n</CONTEXT>");
    EXPECT_EQ(upgradedSystemPromptTemplate("Plain\n  <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\nEnd"), "Plain\nEnd");
}

struct RepairCase {
    std::string document;
    std::string repaired;
};

TEST(PromptDocumentRepair, MakesTheFrontMatterAgreeWithItself) {
    const RepairCase cases[] = {
        {"---\nQUILLORA_ENABLE_AUTO_ENTER: true\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nBody",
         "---\nQUILLORA_ENABLE_AUTO_ENTER: true\n---\nBody"},
        {"---\nquillora-transcription-model: x\nA: 1\nQUILLORA_TRANSCRIPTION_MODEL: y\n---\nBody",
         "---\nA: 1\nQUILLORA_TRANSCRIPTION_MODEL: y\n---\nBody"},
        {"---\nQUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\n"
         "  QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: yes  # wanted\n---\nBody",
         "---\nQUILLORA_TRANSCRIPTION_ENGINE: AppleSpeechAnalyzer\n"
         "  QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: false\n---\nBody"},
        {"---\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nX: y\n---\nBody",
         "---\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\nX: y\n---\nBody"},
        {"---\nENABLE_REALTIME_TRANSCRIPTION: no\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n---\nBody",
         "---\nENABLE_REALTIME_TRANSCRIPTION: true\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n---\nBody"},
        {"---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody", "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\n---\nBody"},
        {"---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_ENABLE_AI_CORRECTION: false\n---\nBody",
         "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_ENABLE_AI_CORRECTION: false\n---\nBody"},
        {"---\nQUILLORA_ENABLE_AUTO_ENTER: on\nQUILLORA_DISABLE_RATING: no\n---\nBody",
         "---\nQUILLORA_ENABLE_AUTO_ENTER: on\nQUILLORA_DISABLE_RATING: true\n---\nBody"},
        {"---\r\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\r\nENABLE_STREAMING_OUTPUT: on\r\n---\r\nBody\r\n",
         "---\r\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\r\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\r\n"
         "ENABLE_STREAMING_OUTPUT: false\r\n---\r\nBody\r\n"},
        {"\xEF\xBB\xBF---\nQUILLORA_ENABLE_STREAMING_OUTPUT: yes\n---\nBody",
         "\xEF\xBB\xBF---\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\n---\nBody"},
        // An empty value the parse ignores does not displace the line that sets the setting.
        {"---\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\nQUILLORA_TRANSCRIPTION_MODEL:\n---\nBody",
         "---\nQUILLORA_TRANSCRIPTION_MODEL: whisper-1\nQUILLORA_TRANSCRIPTION_MODEL:\n---\nBody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(repairUserPromptDocument(c.document), c.repaired);
    }
}

TEST(PromptDocumentRepair, FindsTheFrontMatterWhereTheParserDoes) {
    const std::string untouched[] = {
        " ---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody",
        "--- \nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody",
        "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nnever closed",
        "No front matter\nQUILLORA_ENABLE_STREAMING_OUTPUT: true",
        // The closing line may be longer; what follows it is body and is never scanned.
        "---\nA: 1\n----x\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---",
    };
    for (const auto& document : untouched) {
        SCOPED_TRACE(document);
        EXPECT_EQ(repairUserPromptDocument(document), document);
    }
    EXPECT_EQ(repairUserPromptDocument("---\rQUILLORA_ENABLE_STREAMING_OUTPUT: true\r--- \rBody"),
              "---\rQUILLORA_ENABLE_STREAMING_OUTPUT: false\r--- \rBody");
}

TEST(PromptDocumentRepair, LeavesDocumentsThatDoNotParseAlone) {
    const std::string broken[] = {
        "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_CUSTOM_HOTKEY: 0\n---\nBody",
        "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nOPENAI_API_KEY: sk-x\n---\nBody",
        "---\nQUILLORA_AIPROMPT_MODEL: bad\nQUILLORA_TOOL_CALL_LOOP_LIMIT: 99\nQUILLORA_TOOL_CALL_LOOP_LIMIT: 2\n---\n",
    };
    for (const auto& document : broken) {
        SCOPED_TRACE(document);
        EXPECT_EQ(repairUserPromptDocument(document), document);
    }
}

// Repair only tidies the file: the prompt reads the same, the result parses, and a second run changes nothing.
TEST(PromptDocumentRepair, KeepsThePromptsMeaningAndIsIdempotent) {
    const std::string documents[] = {
        "---\nQUILLORA_ENABLE_AUTO_ENTER: true\nDISABLE_RATING: maybe\nENABLE_AUTO_ENTER: yes\n---\nBody",
        "---\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nENABLE_REALTIME_TRANSCRIPTION: false\n"
        "QUILLORA_REALTIME_TRANSCRIPTION_DELAY: ultra\n---\nBody",
        "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nQUILLORA_TRANSCRIPTION_MODEL: mai-transcribe-2\n"
        "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n---\n",
        "---\nTRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: sure\n"
        "QUILLORA_ENABLE_STREAMING_OUTPUT: 1\nENABLE_AI_CORRECTION: perhaps-not\n---\n",
        "---\nQUILLORA_TRANSCRIPTION_ENGINE: local\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n"
        "ENABLE_REALTIME_TRANSCRIPTION: 1\n# QUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\n",
        "---\r\nAPI_BASE: https://api.openai.com/v1\r\nAPI_BASE: https://api.mistral.ai/v1\r\n"
        "ENABLE_REALTIME_TRANSCRIPTION: true\r\n---\r\n",
        std::string(kDefaultUserPrompt),
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        const auto once = repairUserPromptDocument(document);
        bool parses = true;
        try {
            (void)parseUserPromptDocument(document);
        } catch (const std::exception&) {
            parses = false;
        }
        if (parses) {
            EXPECT_EQ(parseUserPromptDocument(once), parseUserPromptDocument(document));
        }
        EXPECT_EQ(repairUserPromptDocument(once), once);
    }
}

} // namespace
} // namespace quillora
