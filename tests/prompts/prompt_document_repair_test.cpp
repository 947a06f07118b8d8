/*
 * Checks the two rewrites applied to stored prompt documents. upgradedSystemPromptTemplate swaps
 * an unedited previous default template for the current one, and otherwise only removes retired
 * context lines and adds required ones. repairUserPromptDocument rewrites a user prompt's front
 * matter so its settings stop contradicting each other. The repair must find the front matter
 * exactly where the parser does, leave a document that fails to parse untouched, keep what the
 * parser reads, and change nothing on a second run. A brute-force test over three-line
 * combinations checks these rules together with a draft round trip.
 */
#include "prompts/prompt_document_repair.h"

#include "prompts/default_prompt_documents.h"
#include "prompts/user_prompt_document_draft.h"
#include "prompts/user_prompt_document_parser.h"
#include "prompts/user_prompt_document_serializer.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(SystemPromptUpgrade, ReplacesOnlyAnUneditedPreviousDefault) {
    // Blank lines around the previous default do not stop it being recognised, but changing one
    // word makes it an edited template that is returned as it is.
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
    // TODAY_DATE and SELECTED_TEXT lines are dropped and the four required lines keep their order.
    EXPECT_EQ(upgradedSystemPromptTemplate("<CONTEXT>\n  <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n" + required +
                                           "  <SELECTED_TEXT>{{CONTEXT.SELECTED_TEXT}}</SELECTED_TEXT>\n</CONTEXT>"),
              "<CONTEXT>\n" + required + "</CONTEXT>");
    // A CRLF template stays CRLF: the retired ACTIVE_APP line goes with its own CR LF.
    EXPECT_EQ(upgradedSystemPromptTemplate("<CONTEXT>\r\n  <ACTIVE_APP>{{CONTEXT.ACTIVE_APP}}</ACTIVE_APP>\r\n" +
                                           replaceAll(required, "\n", "\r\n") + "</CONTEXT>"),
              "<CONTEXT>\r\n" + replaceAll(required, "\n", "\r\n") + "</CONTEXT>");
    // Only the exact default form is retired.
    const std::string indented = "<CONTEXT>\n <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n\t<TODAY_DATE>"
                                 "{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\n" +
                                 required + "</CONTEXT>";
    // One space or a tab in place of the two-space indent is enough for a line to stay.
    EXPECT_EQ(upgradedSystemPromptTemplate(indented), indented);

    // Missing required lines are inserted right after the <CONTEXT> opening line, ahead of those
    // already there. Here OS and WINDOW_TITLE are added because CURRENT_TIME and PROCESS_NAME
    // exist.
    EXPECT_EQ(upgradedSystemPromptTemplate("Intro\n<CONTEXT>\n  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
                                           "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n</CONTEXT>"),
              "Intro\n<CONTEXT>\n  <OperationSystem>{{CONTEXT.OS}}</OperationSystem>\n"
              "  <WINDOW_TITLE>{{CONTEXT.WINDOW_TITLE}}</WINDOW_TITLE>\n"
              "  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>\n"
              "  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>\n</CONTEXT>");
    // A retired line is removed even outside a <CONTEXT> block, and no required line is added
    // where there is no block.
    EXPECT_EQ(upgradedSystemPromptTemplate("Plain\n  <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>\nEnd"),
              "Plain\nEnd");
    // At the very end, the line break before it goes with it.
    EXPECT_EQ(upgradedSystemPromptTemplate("Plain\n  <TODAY_DATE>{{CONTEXT.TODAY_DATE}}</TODAY_DATE>"), "Plain");
}

// A document and the exact text its repair must return.
struct RepairCase {
    std::string document;
    std::string repaired;
};

TEST(PromptDocumentRepair, MakesTheFrontMatterAgreeWithItself) {
    // Lines naming one setting, whether the same line repeated or different spellings of the key,
    // collapse to the last line. The local engine forces realtime off. The realtime-only model
    // forces it on, inserting a line after the model line when none exists. Streaming output
    // becomes false unless AI correction is off, and with auto enter on the rating switch becomes
    // true. Rewritten lines keep their indentation and line break style but lose trailing text
    // such as a "# wanted" note, and a byte order mark stays.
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
         "---\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\nX: "
         "y\n---\nBody"},
        {"---\nENABLE_REALTIME_TRANSCRIPTION: no\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n---\nBody",
         "---\nENABLE_REALTIME_TRANSCRIPTION: true\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n---\nBody"},
        {"---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody",
         "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\n---\nBody"},
        {"---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_ENABLE_AI_CORRECTION: false\n---\nBody",
         "---\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\nQUILLORA_ENABLE_AI_CORRECTION: false\n---\nBody"},
        {"---\nQUILLORA_ENABLE_AUTO_ENTER: on\nQUILLORA_DISABLE_RATING: no\n---\nBody",
         "---\nQUILLORA_ENABLE_AUTO_ENTER: on\nQUILLORA_DISABLE_RATING: true\n---\nBody"},
        {"---\r\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\r\nENABLE_STREAMING_OUTPUT: on\r\n---\r\nBody\r\n",
         "---\r\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\r\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\r\n"
         "ENABLE_STREAMING_OUTPUT: false\r\n---\r\nBody\r\n"},
        {"\xEF\xBB\xBF---\nQUILLORA_ENABLE_STREAMING_OUTPUT: yes\n---\nBody",
         "\xEF\xBB\xBF---\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\n---\nBody"},
        // A realtime-only model turns realtime on even where the provider cannot stream, as the parser does.
        {"---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\n"
         "QUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: false\n---\nBody",
         "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\n"
         "QUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\n---\nBody"},
        {"---\nAPI_BASE: https://api.groq.com/openai/v1\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n"
         "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody",
         "---\nAPI_BASE: https://api.groq.com/openai/v1\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\n"
         "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: true\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\n---\nBody"},
        // Turning realtime on would make the bad delay strict and fail the parse, so that step is refused;
        // switching streaming output off is safe on its own and is kept.
        {"---\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: false\n"
         "QUILLORA_REALTIME_TRANSCRIPTION_DELAY: bogus\nQUILLORA_ENABLE_STREAMING_OUTPUT: true\n---\nBody",
         "---\nQUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe\nQUILLORA_ENABLE_REALTIME_TRANSCRIPTION: false\n"
         "QUILLORA_REALTIME_TRANSCRIPTION_DELAY: bogus\nQUILLORA_ENABLE_STREAMING_OUTPUT: false\n---\nBody"},
        // The spellings of one setting are one setting: the last line holds it.
        {"---\nAI_PROMPT_API_BASE: https://a.example.test/v1\nQUILLORA_AIPROMPT_API_BASE: https://b.example.test/v1\n"
         "---\nBody",
         "---\nQUILLORA_AIPROMPT_API_BASE: https://b.example.test/v1\n---\nBody"},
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
    // An opening line with a leading or trailing space, a block never closed, or no block at all
    // leaves nothing to repair.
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
    // A lone CR counts as a line break. The closing line may carry trailing text ("--- "), though
    // the opening line may not.
    EXPECT_EQ(repairUserPromptDocument("---\rQUILLORA_ENABLE_STREAMING_OUTPUT: true\r--- \rBody"),
              "---\rQUILLORA_ENABLE_STREAMING_OUTPUT: false\r--- \rBody");
}

// The parser, the repair and the pasted-document check all end the front matter at the first line break
// followed by "---", so none of them reads a line the others take for body, or the other way round.
TEST(PromptDocumentRepair, EveryReaderEndsTheFrontMatterWhereTheParserDoes) {
    struct Case {
        std::string document;
        bool autoEnter; // the second setting line lies inside the front matter
        std::string repaired;
    };
    // An indented "  ---" does not close the block, so auto enter lies inside it. "---- notes"
    // does close it, so the later lines are body and the second streaming line stays true.
    const Case cases[] = {
        {"---\nENABLE_STREAMING_OUTPUT: true\n  ---\nENABLE_AUTO_ENTER: true\n---\nBody", true,
         "---\nENABLE_STREAMING_OUTPUT: false\n  ---\nENABLE_AUTO_ENTER: true\n---\nBody"},
        {"---\nENABLE_STREAMING_OUTPUT: true\n---- notes\nENABLE_AUTO_ENTER: true\nENABLE_STREAMING_OUTPUT: "
         "true\n---\n",
         false,
         "---\nENABLE_STREAMING_OUTPUT: false\n---- notes\nENABLE_AUTO_ENTER: true\nENABLE_STREAMING_OUTPUT: "
         "true\n---\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(parseUserPromptDocument(c.document).overrides.enableAutoEnter, c.autoEnter);
        EXPECT_EQ(repairUserPromptDocument(c.document), c.repaired);
        const auto pasted = parsePastedUserPromptDocument(c.document);
        ASSERT_TRUE(pasted);
        EXPECT_EQ(pasted->enableAutoEnter, c.autoEnter);
    }
    // Only one byte order mark is dropped: after a second one the text has no front matter for anyone.
    const std::string twoMarks = "\xEF\xBB\xBF\xEF\xBB\xBF---\nENABLE_STREAMING_OUTPUT: true\n---\nBody";
    EXPECT_EQ(parseUserPromptDocument(twoMarks).overrides, UserPromptOverrides{});
    EXPECT_EQ(repairUserPromptDocument(twoMarks), twoMarks);
    EXPECT_FALSE(parsePastedUserPromptDocument(twoMarks));
}

TEST(PromptDocumentRepair, LeavesDocumentsThatDoNotParseAlone) {
    // Each of these fails to parse, so repair returns it unchanged. This holds even where dropping
    // the earlier of two loop-limit lines would fix it.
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
        "---\nQUILLORA_TRANSCRIPTION_API_BASE: https://api.groq.com/openai/v1\nQUILLORA_TRANSCRIPTION_MODEL: "
        "mai-transcribe-2\n"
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
        // Meaning is compared only when the original parses; a document that throws is only
        // required to be stable under a second repair.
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

namespace quillora {
namespace {

// Turns a throwing parse into no value, so a failed parse can be compared like any other result.
std::optional<LoadedUserPrompt> parsed(std::string_view document) {
    try {
        return parseUserPromptDocument(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every front matter of three lines drawn from a pool of valid, contradicting, duplicate and invalid lines.
TEST(PromptDocumentRepair, HoldsItsPromisesOverManyDocuments) {
    // 17 lines give 17 × 17 × 17 = 4913 documents, including orders where a line contradicts or
    // repeats an earlier one.
    const std::string pool[] = {
        "ENABLE_STREAMING_OUTPUT: true",
        "QUILLORA_ENABLE_AI_CORRECTION: false",
        "ENABLE_AI_CORRECTION: maybe",
        "QUILLORA_ENABLE_AUTO_ENTER: yes",
        "DISABLE_RATING: no",
        "QUILLORA_TRANSCRIPTION_MODEL: gpt-live-transcribe",
        "TRANSCRIPTION_MODEL: whisper-1",
        "QUILLORA_TRANSCRIPTION_MODEL: mai-transcribe-2",
        "QUILLORA_TRANSCRIPTION_MODEL:",
        "QUILLORA_TRANSCRIPTION_ENGINE: local",
        "API_BASE: https://api.groq.com/openai/v1",
        "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION: sure",
        "ENABLE_REALTIME_TRANSCRIPTION: true",
        "QUILLORA_REALTIME_VAD_THRESHOLD: 0.3",
        "QUILLORA_REALTIME_TRANSCRIPTION_DELAY: ultra",
        "Team-Note: x",
        "QUILLORA_CUSTOM_HOTKEY: K",
    };
    int repairedCount = 0;
    for (const auto& a : pool) {
        for (const auto& b : pool) {
            for (const auto& c : pool) {
                const std::string document = "---\n" + a + "\n" + b + "\n" + c + "\n---\nBody";
                SCOPED_TRACE(document);
                const auto repaired = repairUserPromptDocument(document);
                // Idempotence is checked first, for every document, including those that fail to
                // parse.
                ASSERT_EQ(repairUserPromptDocument(repaired), repaired);
                const auto before = parsed(document);
                if (!before) {
                    // A document that does not parse must come back unchanged.
                    ASSERT_EQ(repaired, document);
                    continue;
                }
                ASSERT_EQ(parsed(repaired), before);
                // Counts documents the repair changed, so the pool cannot pass only because repair
                // does nothing.
                repairedCount += repaired != document ? 1 : 0;
                // What the editor writes back from the document reads back as the same draft.
                const auto draft = parseUserPromptDocumentDraft(document);
                // The draft must survive being serialized and parsed again without change.
                ASSERT_EQ(parseUserPromptDocumentDraft(serializeUserPromptDocumentDraft(draft)), draft);
            }
        }
    }
    // Over a thousand of the 4913 must change, which shows that the contradicting lines in the
    // pool really reach the repair.
    EXPECT_GT(repairedCount, 1000);
}

} // namespace
} // namespace quillora
