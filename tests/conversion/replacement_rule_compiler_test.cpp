/*
 * Exercises the replacement-rule compiler, which turns a JSON document into a transcription stage
 * and a final-output stage, each holding literal and regex rules. A faulty document throws
 * QuilloraError, and its message is compared exactly. compileError sends every compile through one
 * path so that a table of documents can be matched against their messages, with "(compiled)"
 * standing for success. Further tests check how the two document forms map onto stages, how
 * literal rules are ordered, which regex constructs the pattern check lets pass, and how
 * replacement templates split into literal and capture parts.
 */
#include "conversion/replacement_rule_compiler.h"

#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora {
namespace {

// Passed as the document's path; root-level messages quote it verbatim, so the tests can assert
// that the path is named.
constexpr const char* kPath = "/home/user/.config/quillora/global_replacements.json";

// Compiles the document and hands back the thrown QuilloraError's message. Any other exception
// type propagates and fails the calling test.
std::string compileError(const std::string& document) {
    try {
        compileReplacementDocument(document, kPath);
    } catch (const QuilloraError& error) {
        return error.message();
    }
    // Reached only when compilation succeeded; the compiled result is discarded.
    return "(compiled)";
}

// Unknown keys are listed sorted by name whatever their order in the document, so "Zeta", "Alpha"
// reports "Alpha, Zeta". Regex rules are numbered from 1, so the backreference in the second rule
// is reported as 第 2 條.
TEST(ReplacementRuleCompiler, RejectsFaultyDocumentsWithTheirMessage) {
    struct Case {
        std::string document;
        std::string message;
    };
    // Legacy root-level Literals and Regex produce this same prefix, so both forms share these
    // expected messages.
    const std::string stage = "FinalOutput replacement 設定無效：";
    // A full-width ideographic space counts as blank for a literal source. A source repeated
    // within one replacement is a duplicate, while a source shared by two replacements is a
    // conflict naming both. With one group, "$10" is read as group 10 rather than "$1" followed by
    // "0". "$02" is read as group 2, and "$100" exceeds the two-digit limit.
    const Case cases[] = {
        {"[]", std::string("deterministic replacement 設定檔根節點必須是 JSON object：") + kPath},
        {R"j({"Zeta": 1, "Alpha": 2, "Literals": {}})j", "deterministic replacement 設定檔包含未知欄位：Alpha, Zeta"},
        // Unknown root keys are reported before any stage is looked at.
        {R"j({"Transcription": "bad", "Extra": 1})j", "deterministic replacement 設定檔包含未知欄位：Extra"},
        {R"j({"Transcription": {}, "Regex": []})j",
         "deterministic replacement 設定檔不可混用 Transcription/FinalOutput 與舊版 Literals/Regex 格式"},
        {R"j({"FinalOutput": null})j", "FinalOutput 必須是 JSON object"},
        {R"j({"Transcription": []})j", "Transcription 必須是 JSON object"},
        {R"j({"Transcription": {"Literal": {}, "Regexes": []}})j", "Transcription 包含未知欄位：Literal, Regexes"},
        {R"j({"FinalOutput": {"Literals": null}})j",
         stage + "Literals 必須是 replacement 對應 source 字串陣列的 JSON object"},
        // The legacy form is the final-output stage, also in messages.
        {R"j({"Literals": []})j", stage + "Literals 必須是 replacement 對應 source 字串陣列的 JSON object"},
        {R"j({"Literals": {"X": "a"}})j", stage + "replacement「X」的 literal sources 必須是字串陣列"},
        {R"j({"Literals": {"X": []}})j", stage + "replacement「X」的 literal source 陣列不可為空"},
        {R"j({"Literals": {"X": ["a", 1]}})j", stage + "replacement「X」的 literal source 必須是字串"},
        {R"j({"Literals": {"X": [" \n\t"]}})j", stage + "literal source 不可為空白字串"},
        {R"j({"Literals": {"X": ["　"]}})j", stage + "literal source 不可為空白字串"},
        {R"j({"Literals": {"X": ["a", "a"]}})j", stage + "literal source 重複：a"},
        {R"j({"Literals": {"X": ["a"], "Y": ["b", "a"]}})j", stage + "literal source 對應衝突：a 同時對應「X」與「Y」"},
        {R"j({"Transcription": {"Regex": {}}})j", "Transcription replacement 設定無效：Regex 必須是規則陣列"},
        {R"j({"FinalOutput": {"Regex": null}})j", stage + "Regex 必須是規則陣列"},
        {R"j({"Regex": ["x"]})j", stage + "第 1 條 Regex 規則必須是 JSON object"},
        {R"j({"Regex": [{"Pattern": "a", "Replacement": "b", "Note": "", "Flags": "i"}]})j",
         stage + "第 1 條 Regex 規則包含未知欄位：Flags, Note"},
        {R"j({"Regex": [{"Replacement": "b"}]})j", stage + "第 1 條 Regex 規則缺少字串 Pattern"},
        {R"j({"Regex": [{"Pattern": 1, "Replacement": "b"}]})j", stage + "第 1 條 Regex 規則缺少字串 Pattern"},
        {R"j({"Regex": [{"Pattern": "a"}]})j", stage + "第 1 條 Regex 規則缺少字串 Replacement"},
        {R"j({"Regex": [{"Pattern": " \n", "Replacement": ""}]})j", stage + "第 1 條 Regex pattern 不可為空白字串"},
        {R"j({"Regex": [{"Pattern": "a", "Replacement": ""}, {"Pattern": "(a)\\1", "Replacement": ""}]})j",
         stage + "第 2 條 Regex pattern 不支援 pattern backreference"},
        {R"j({"Regex": [{"Pattern": "a(?=b)", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援 look-around"},
        {R"j({"Regex": [{"Pattern": "(?!b)", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援 look-around"},
        {R"j({"Regex": [{"Pattern": "(?<=b)a", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援 look-around"},
        {R"j({"Regex": [{"Pattern": "(?<!b)a", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援 look-around"},
        {R"j({"Regex": [{"Pattern": "(?<name>a)", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援命名擷取群組"},
        {R"j({"Regex": [{"Pattern": "(?P<name>a)", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援命名擷取群組"},
        {R"j({"Regex": [{"Pattern": "(?'name'a)", "Replacement": ""}]})j",
         stage + "第 1 條 Regex pattern 不支援命名擷取群組"},
        {R"j({"Regex": [{"Pattern": "a", "Replacement": "x$"}]})j",
         stage + "第 1 條 Regex replacement template 不能以單獨的 $ 結尾"},
        {R"j({"Regex": [{"Pattern": "a", "Replacement": "$a"}]})j",
         stage + "第 1 條 Regex replacement template 的 $ 後只能接 $ 或 0 至 99"},
        {R"j({"Regex": [{"Pattern": "(a)", "Replacement": "$100"}]})j",
         stage + "第 1 條 Regex replacement template 的擷取群組編號僅支援 $0 至 $99"},
        {R"j({"Regex": [{"Pattern": "a", "Replacement": "$1"}]})j",
         stage + "第 1 條 Regex replacement template 參照不存在的擷取群組 $1"},
        {R"j({"Regex": [{"Pattern": "(a)", "Replacement": "$10"}]})j",
         stage + "第 1 條 Regex replacement template 參照不存在的擷取群組 $10"},
        {R"j({"Regex": [{"Pattern": "(a)", "Replacement": "$02"}]})j",
         stage + "第 1 條 Regex replacement template 參照不存在的擷取群組 $02"},
    };
    for (const Case& c : cases) {
        // Prints the document on failure so the failing row can be identified.
        SCOPED_TRACE(c.document);
        EXPECT_EQ(compileError(c.document), c.message);
    }
}

// Truncated, empty and trailing-comma documents, and also the scalars 42 and a bare string, are
// all expected to give the invalid-JSON message. This differs from "[]", which parses and gets the
// root-must-be-object message.
TEST(ReplacementRuleCompiler, ReaderAndEngineFailuresNameTheDocument) {
    for (const std::string document : {"{", "42", "\"text\"", "", "{\"Literals\": {\"X\": [\"a\",]}}"}) {
        SCOPED_TRACE(document);
        const std::string message = compileError(document);
        // rfind starting at position 0 can only match at 0, so this asserts a prefix. The reader's
        // detail after the path varies and is not compared.
        EXPECT_EQ(message.rfind(std::string("deterministic replacement 設定檔不是有效 JSON：") + kPath + "：", 0), 0u)
            << message;
    }
    // An unbalanced group gets past the pattern check but fails in the regex engine. The message
    // must start with the stage and rule prefix, and the length check requires engine text after
    // it.
    const std::string message = compileError(R"j({"Regex": [{"Pattern": "(a", "Replacement": ""}]})j");
    EXPECT_EQ(message.rfind("FinalOutput replacement 設定無效：第 1 條 Regex pattern 無法編譯：", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("FinalOutput replacement 設定無效：第 1 條 Regex pattern 無法編譯：").size());
}

TEST(ReplacementRuleCompiler, FormsAndStages) {
    // A stage counts as empty when both its literal and its regex rule lists are empty.
    const auto isEmpty = [](const ReplacementStage& stage) {
        return stage.literalRules.size() == 0 && stage.regexRules.empty();
    };
    // Both stage pointers are dereferenced without checks, so even "{}" must yield two stages.
    const auto empty = compileReplacementDocument("{}", kPath);
    EXPECT_TRUE(isEmpty(*empty.transcription));
    EXPECT_TRUE(isEmpty(*empty.finalOutput));

    const auto finalOnly = compileReplacementDocument(R"j({"FinalOutput": {"Literals": {"X": ["a"]}}})j", kPath);
    EXPECT_TRUE(isEmpty(*finalOnly.transcription));
    EXPECT_EQ(finalOnly.finalOutput->literalRules.size(), 1u);

    // The legacy form fills only the final-output stage and leaves transcription empty.
    const auto legacy = compileReplacementDocument(
        R"j({"Literals": {"X": ["a"]}, "Regex": [{"Pattern": "b", "Replacement": "c"}]})j", kPath);
    EXPECT_TRUE(isEmpty(*legacy.transcription));
    EXPECT_EQ(legacy.finalOutput->literalRules.size(), 1u);
    EXPECT_EQ(legacy.finalOutput->regexRules.size(), 1u);

    // Rule keys in either order and spaces around colons are accepted. The empty string works as a
    // replacement key, and each of its two sources becomes its own literal rule.
    const auto both = compileReplacementDocument(
        "{\n \"Transcription\" : {\"Regex\": [{\"Replacement\": \"2\", \"Pattern\": \"1\"}]},"
        "\"FinalOutput\": {\"Literals\": {\"\": [\"um\", \"uh\"]}}}",
        kPath);
    EXPECT_EQ(both.transcription->regexRules.size(), 1u);
    EXPECT_EQ(both.finalOutput->literalRules.size(), 2u);
}

TEST(ReplacementRuleCompiler, LiteralRulesLongestSourceFirstThenByBytes) {
    // Sources of one replacement, such as "two", are split into separate rules.
    const auto compiled = compileReplacementDocument(
        R"j({"Literals": {"one": ["c"], "three": ["aaa"], "two": ["bb", "ab"], "space": [" ab"]}})j", kPath);
    std::vector<std::string> sources;
    for (const LiteralRule& rule : compiled.finalOutput->literalRules.rules())
        sources.push_back(rule.source);
    // Longer sources come first, and ties are broken by byte order. " ab" and "aaa" both have
    // length 3, and a space byte sorts before "a". Then come "ab" before "bb", and "c" last.
    EXPECT_EQ(sources, (std::vector<std::string>{" ab", "aaa", "ab", "bb", "c"}));
}

// "[(?=]x" is plain characters inside a bracket. "\\1" is an escaped backslash followed by a
// digit, not a backreference. In "[a\]]x" the escaped bracket does not close the expression early.
TEST(ReplacementRuleCompiler, PatternCheckLetsThroughWhatItDoesNotJudge) {
    // Non-capturing groups, inline flags, and escapes or look-around spellings inside bracket expressions.
    for (const char* pattern : {"(?:a|b)+", "(?i)abc", "[(?=]x", R"([\1])", R"(\\1)", R"([a\]]x)", R"(\d{2})"}) {
        SCOPED_TRACE(pattern);
        EXPECT_NO_THROW(validateCommonRegexPattern(pattern, 1));
    }
    // After a bracket expression closes, a back-reference is judged again.
    EXPECT_THROW(validateCommonRegexPattern(R"([a](a)\1)", 1), QuilloraError);
    // "$0" is the whole match and needs no group, so the template is valid even though every group
    // here is non-capturing.
    EXPECT_EQ(compileError(R"j({"Regex": [{"Pattern": "(?i)A(?:b|c)", "Replacement": "$0"}]})j"), "(compiled)");
}

// An escaped "$$" starts a new literal part that takes in the plain text after it, so "$$1" gives
// one part "$1". It is not joined to literal text before it, so "a$$$1" keeps "a" and "$" apart.
// "$07x" reads the two digits as group 7, "$12" takes both digits as group 12, and an empty
// template gives no parts.
TEST(ReplacementRuleCompiler, ReplacementTemplates) {
    using Parts = std::vector<ReplacementPart>;
    struct Case {
        std::string replacement;
        int captureCount;
        Parts want;
    };
    const Case cases[] = {
        {"$$1", 0, {ReplacementPart::literal("$1")}},
        {"$0", 0, {ReplacementPart::capture(0)}},
        {"<$1>$2",
         2,
         {ReplacementPart::literal("<"), ReplacementPart::capture(1), ReplacementPart::literal(">"),
          ReplacementPart::capture(2)}},
        {"$07x", 7, {ReplacementPart::capture(7), ReplacementPart::literal("x")}},
        {"$12", 12, {ReplacementPart::capture(12)}},
        {"a$$$1", 1, {ReplacementPart::literal("a"), ReplacementPart::literal("$"), ReplacementPart::capture(1)}},
        {"", 0, {}},
        {"中文", 0, {ReplacementPart::literal("中文")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replacement);
        EXPECT_EQ(parseReplacementTemplate(c.replacement, c.captureCount, 1), c.want);
    }
}

} // namespace
} // namespace quillora
