/*
 * Tests OutputConversionPipeline, which applies optional Chinese conversion and then a stage's
 * replacement rules to dictated text, literals before regex rules in file order, and reports the
 * text with whether it changed. A pipeline comes either from a document held in memory, via
 * fromReplacementDocument, or from settings and a folder. In the second case the constructor
 * locates and reads the rule file and throws QuilloraError when it cannot; loadForDictation
 * reports that error instead and falls back to a pipeline without the file's rules. Realtime
 * finalisation runs the final stage's rules without Chinese conversion.
 */
#include "conversion/output_conversion_pipeline.h"

#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quillora {
namespace {

using test::TempDir;

// Defaults to the standard rule file name and an enabled pipeline; the fields go in the order
// enabled, Chinese conversion, file.
OutputConversionOptions options(ChineseOutputConversion chinese, std::string file = "global_replacements.json",
                                bool enabled = true) {
    return OutputConversionOptions{enabled, chinese, std::move(file)};
}

enum class Operation { transcription, final, realtime };

// Maps an Operation to the pipeline call for that stage; the final return is reached only by a
// value outside the three enumerators.
ConversionResult apply(const OutputConversionPipeline& pipeline, Operation operation, const std::string& text) {
    switch (operation) {
    case Operation::transcription:
        return pipeline.processTranscription(text);
    case Operation::final:
        return pipeline.finalizeOutput(text);
    case Operation::realtime:
        return pipeline.finalizeRealtimeOutput(text);
    }
    return {};
}

// The behaviours a user relies on, one document each, applied from memory.
TEST(OutputConversionPipeline, RuleBehaviours) {
    // changed is the flag the pipeline reports beside the text, compared together with it as one
    // ConversionResult.
    struct Case {
        const char* what;
        ChineseOutputConversion chinese;
        std::string document;
        Operation operation;
        std::string input;
        std::string want;
        bool changed;
    };
    const auto none = ChineseOutputConversion::none;
    const auto traditional = ChineseOutputConversion::traditional;
    // Traced examples: in "abcd" the source abc outruns ab, giving Yd. "aaa" with source aa
    // matches once and leaves the last a. x* matches empty before a, before b and at the end,
    // giving -a-b-. In the template, $2 and $1 are groups, $$ is a literal dollar and $0 the whole
    // match, so 1-22 becomes 22:1 $1-22. changed stays false when the result equals the input or
    // differs only by canonical equivalence, as with e plus a combining acute against the
    // precomposed é.
    const Case cases[] = {
        {"longest source wins", none, R"j({"Literals": {"X": ["ab"], "Y": ["abc"]}})j", Operation::final, "abcd", "Yd",
         true},
        {"a literal's output is not fed to another literal", none, R"j({"Literals": {"b": ["a"], "c": ["b"]}})j",
         Operation::final, "a", "b", true},
        {"matches never overlap", none, R"j({"Literals": {"X": ["aa"]}})j", Operation::final, "aaa", "Xa", true},
        {"regex sees the literals' output", none,
         R"j({"Literals": {"bar": ["foo"]}, "Regex": [{"Pattern": "bar", "Replacement": "baz"}]})j", Operation::final,
         "foo", "baz", true},
        {"regex rules apply in file order", none,
         R"j({"Regex": [{"Pattern": "a", "Replacement": "b"}, {"Pattern": "b", "Replacement": "c"}]})j",
         Operation::final, "ab", "cc", true},
        {"a group that took no part emits nothing", none,
         R"j({"Regex": [{"Pattern": "(x)?y", "Replacement": "[$1]"}]})j", Operation::final, "y xy", "[] [x]", true},
        {"templates", none, R"j({"Regex": [{"Pattern": "(\\d+)-(\\d+)", "Replacement": "$2:$1 $$$0"}]})j",
         Operation::final, "1-22", "22:1 $1-22", true},
        {"empty matches advance", none, R"j({"Regex": [{"Pattern": "x*", "Replacement": "-"}]})j", Operation::final,
         "ab", "-a-b-", true},
        {"anchors only at the ends of the text", none, R"j({"Regex": [{"Pattern": "^a", "Replacement": "A"}]})j",
         Operation::final, "a\na", "A\na", true},
        {"a regex dot stops at a line break", none, R"j({"Regex": [{"Pattern": "a.b", "Replacement": "X"}]})j",
         Operation::final, "a\nb a\rb a-b", "a\nb a\rb X", true},
        {"case-sensitive regex", none, R"j({"Regex": [{"Pattern": "hello", "Replacement": "hi"}]})j", Operation::final,
         "Hello hello", "Hello hi", true},
        {"a pattern keeps its blanks", none, R"j({"Regex": [{"Pattern": " a ", "Replacement": "_"}]})j",
         Operation::final, "b a c a", "b_c a", true},
        {"an empty replacement deletes", none, R"j({"Literals": {"": ["um ", "uh "]}})j", Operation::final,
         "um hello uh there", "hello there", true},
        {"a leading blank counts", none, R"j({"Literals": {"X": [" a"]}})j", Operation::final, "a a", "aX", true},
        {"literals match exact bytes, no case folding", none, R"j({"Literals": {"X": ["Café"]}})j", Operation::final,
         "café Café", "café X", true},
        {"a rule that rewrites a text into itself is no change", none, R"j({"Literals": {"same": ["same"]}})j",
         Operation::final, "same", "same", false},
        {"canonically equivalent output is no change", none, R"j({"Literals": {"\u00e9": ["e\u0301"]}})j",
         Operation::final, "cafe\u0301", "caf\u00e9", false},
        {"transcription stage runs its own rules", none,
         R"j({"Transcription": {"Literals": {"T": ["x"]}}, "FinalOutput": {"Literals": {"F": ["x"]}}})j",
         Operation::transcription, "x", "T", true},
        {"final stage runs its own rules", none,
         R"j({"Transcription": {"Literals": {"T": ["x"]}}, "FinalOutput": {"Literals": {"F": ["x"]}}})j",
         Operation::realtime, "x", "F", true},
        {"legacy rules belong to the final stage", none, R"j({"Literals": {"F": ["x"]}})j", Operation::transcription,
         "x", "x", false},
        {"conversion precedes the rules", traditional, R"j({"FinalOutput": {"Literals": {"軟體": ["軟件"]}}})j",
         Operation::final, "我们的软件", "我們的軟體", true},
        {"realtime finalisation does not convert", traditional,
         R"j({"FinalOutput": {"Literals": {"軟體": ["軟件"]}}})j", Operation::realtime, "我们的软件", "我们的软件",
         false},
        {"transcription conversion", traditional, "{}", Operation::transcription, "头发", "頭髮", true},
        {"simplified output", ChineseOutputConversion::simplified, "{}", Operation::final, "頭髮與軟體", "头发与软体",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new pipeline built from its own document text, so cases share no rules.
        const auto pipeline = OutputConversionPipeline::fromReplacementDocument(options(c.chinese), c.document);
        EXPECT_EQ(apply(pipeline, c.operation, c.input), (ConversionResult{c.want, c.changed}));
    }
}

TEST(OutputConversionPipeline, DisabledConvertsNothingAndNeverReadsTheRuleFile) {
    TempDir folder;
    // The file holds invalid JSON, yet the disabled pipeline builds without an exception, reports
    // no file location and returns every input unchanged with changed false.
    folder.write("global_replacements.json", "{ not json");
    const OutputConversionPipeline pipeline(
        options(ChineseOutputConversion::traditional, "global_replacements.json", false), folder.path());
    EXPECT_FALSE(pipeline.enabled());
    EXPECT_FALSE(pipeline.replacementFileURL().has_value());
    for (Operation operation : {Operation::transcription, Operation::final, Operation::realtime}) {
        EXPECT_EQ(apply(pipeline, operation, "头发"), (ConversionResult{"头发", false}));
    }
    // An in-memory document that is not JSON is likewise accepted without error when disabled, and
    // nothing converts.
    const auto fromData = OutputConversionPipeline::fromReplacementDocument(
        options(ChineseOutputConversion::traditional, "", false), "{ not json");
    EXPECT_EQ(fromData.finalizeOutput("头发"), (ConversionResult{"头发", false}));
}

TEST(OutputConversionPipeline, MissingOrUnnamedRuleFileMeansNoRules) {
    TempDir folder;
    // With no file in the folder there is no location and no rules. Chinese conversion still runs
    // for transcription and final output, while realtime finalisation converts nothing, so its
    // changed is false.
    const OutputConversionPipeline missing(options(ChineseOutputConversion::traditional), folder.path());
    EXPECT_FALSE(missing.replacementFileURL().has_value());
    EXPECT_EQ(missing.processTranscription("头发"), (ConversionResult{"頭髮", true}));
    EXPECT_EQ(missing.finalizeOutput("头发"), (ConversionResult{"頭髮", true}));
    EXPECT_EQ(missing.finalizeRealtimeOutput("头发"), (ConversionResult{"头发", false}));

    // A blank setting reads nothing, even where the default file exists.
    folder.write("global_replacements.json", R"j({"Literals": {"X": ["a"]}})j");
    // The setting is blank after trimming, so the default file written above is not read and a
    // stays a.
    const OutputConversionPipeline blank(options(ChineseOutputConversion::none, " \n\t"), folder.path());
    EXPECT_FALSE(blank.replacementFileURL().has_value());
    EXPECT_EQ(blank.finalizeOutput("a"), (ConversionResult{"a", false}));
}

TEST(OutputConversionPipeline, LocatesTheRuleFile) {
    TempDir folder;
    TempDir elsewhere;
    const auto absolute = elsewhere.write("mine.json", R"j({"Literals": {"abs": ["a"]}})j");
    folder.write("rules/custom.json", R"j({"Literals": {"sub": ["a"]}})j");
    folder.write("top.json", R"j({"Literals": {"top": ["a"]}})j");
    struct Case {
        std::string setting;
        std::filesystem::path location;
        std::string output;
    };
    // An absolute setting is used as it stands, and a relative one is joined to the folder.
    // Surrounding blanks are trimmed before ./ and ../ are folded lexically.
    const Case cases[] = {
        {absolute.string(), absolute, "abs"},
        {"rules/custom.json", folder / "rules/custom.json", "sub"},
        {"  rules/./../top.json\n", folder / "top.json", "top"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const OutputConversionPipeline pipeline(options(ChineseOutputConversion::none, c.setting), folder.path());
        EXPECT_EQ(pipeline.replacementFileURL(), std::optional(c.location.lexically_normal()));
        EXPECT_EQ(pipeline.finalizeOutput("a").text, c.output);
    }
}

// A faulty rule file: the message names the file, the file stays as it was, and a dictation keeps the Chinese
// conversion without any of the file's rules.
TEST(OutputConversionPipeline, FaultyRuleFile) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string messagePrefix; // after the path where the message carries one
    };
    // Each fault lies either in the file as a whole (bad JSON, a non-object root, or arrays nested
    // 100,000 deep, reported as bad JSON) or in a rule, where the message starts with the stage
    // name.
    const Case cases[] = {
        {"bad JSON", R"j({"Literals": {"X": ["a"],})j", "deterministic replacement 設定檔不是有效 JSON："},
        {"not an object", "[1]", "deterministic replacement 設定檔根節點必須是 JSON object："},
        {"bad regex", R"j({"Transcription": {"Regex": [{"Pattern": "(", "Replacement": ""}]}})j",
         "Transcription replacement 設定無效：第 1 條 Regex pattern 無法編譯："},
        {"wrong types", R"j({"FinalOutput": {"Literals": {"X": "a"}}})j",
         "FinalOutput replacement 設定無效：replacement「X」的 literal sources 必須是字串陣列"},
        {"nested 100,000 levels",
         R"j({"FinalOutput": {"Literals": {"X": )j" + std::string(100'000, '[') + std::string(100'000, ']') + "}}}",
         "deterministic replacement 設定檔不是有效 JSON："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const auto file = folder.write("global_replacements.json", c.bytes);
        const auto settings = options(ChineseOutputConversion::traditional);
        try {
            OutputConversionPipeline pipeline(settings, folder.path());
            ADD_FAILURE() << "built";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message().rfind(c.messagePrefix, 0), 0u) << error.message();
            // Only file-level messages, those starting with deterministic, are checked for the
            // file's path.
            if (c.messagePrefix.starts_with("deterministic")) {
                EXPECT_NE(error.message().find(file.string()), std::string::npos) << error.message();
            }
        }
        // A failed construction leaves the file's bytes untouched.
        EXPECT_EQ(folder.read("global_replacements.json"), c.bytes);

        // loadForDictation does not throw. It returns the error, the faulty file's path and a
        // pipeline with no rule file, which still converts Chinese while a stays a, since none of
        // the file's rules apply.
        const auto load = OutputConversionPipeline::loadForDictation(settings, folder.path());
        ASSERT_TRUE(load.ruleFileError.has_value());
        EXPECT_EQ(load.ruleFileError->message().rfind(c.messagePrefix, 0), 0u);
        EXPECT_EQ(load.faultyRuleFile, file);
        EXPECT_FALSE(load.pipeline.replacementFileURL().has_value());
        EXPECT_EQ(load.pipeline.processTranscription("头发 a"), (ConversionResult{"頭髮 a", true}));
        EXPECT_EQ(load.pipeline.finalizeOutput("头发 a"), (ConversionResult{"頭髮 a", true}));
        EXPECT_EQ(folder.read("global_replacements.json"), c.bytes);
    }
}

TEST(OutputConversionPipeline, LoadForDictationUsesAGoodRuleFile) {
    TempDir folder;
    const auto file =
        folder.write("global_replacements.json", R"j({"FinalOutput": {"Literals": {"Quillora": ["quill ora"]}}})j");
    const auto load =
        OutputConversionPipeline::loadForDictation(options(ChineseOutputConversion::traditional), folder.path());
    EXPECT_FALSE(load.ruleFileError.has_value());
    EXPECT_EQ(load.pipeline.replacementFileURL(), std::optional(file));
    EXPECT_EQ(load.pipeline.finalizeOutput("头发 quill ora").text, "頭髮 Quillora");
}

// A folder, a FIFO (which would block for ever) or a device (which never ends) in the rule file's place.
TEST(OutputConversionPipeline, UnreadableRuleFile) {
    // Each maker puts something that is not a readable regular file where the rule file goes;
    // /dev/zero is reached through a symlink.
    const std::function<void(const std::filesystem::path&)> makers[] = {
        [](const auto& file) { std::filesystem::create_directories(file); },
        [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
    };
    for (const auto& make : makers) {
        TempDir folder;
        const auto file = folder / "global_replacements.json";
        make(file);
        SCOPED_TRACE(static_cast<int>(std::filesystem::status(file).type()));
        // The message names the file, and the check on its length requires a reason to follow the
        // final colon.
        const std::string prefix = "無法讀取 deterministic replacement 設定檔：" + file.string() + "：";
        try {
            OutputConversionPipeline pipeline(options(ChineseOutputConversion::none), folder.path());
            ADD_FAILURE() << "built";
        } catch (const QuilloraError& error) {
            EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
            EXPECT_GT(error.message().size(), prefix.size());
        }
        const auto load =
            OutputConversionPipeline::loadForDictation(options(ChineseOutputConversion::none), folder.path());
        ASSERT_TRUE(load.ruleFileError.has_value());
        EXPECT_EQ(load.faultyRuleFile, file);
    }
}

// A rule that backtracks without end is skipped for that text after its time limit, with a WARN naming it;
// the other rules still apply and the dictation goes on.
TEST(OutputConversionPipeline, BacktrackingRuleIsSkippedWithAWarning) {
    TempDir folder;
    QuilloraPaths paths;
    paths.localDir = folder.path();
    paths.logFile = folder / "quillora.log";
    QuilloraLogger logger(paths, std::string("1.0"));
    // The first pattern, a nested quantifier anchored at the end, backtracks heavily on 40 a's
    // followed by b; the second rule is an ordinary one that should still run.
    auto pipeline = OutputConversionPipeline::fromReplacementDocument(
        options(ChineseOutputConversion::none),
        R"j({"FinalOutput": {"Regex": [{"Pattern": "(a+)+$", "Replacement": "x"}, {"Pattern": "b", "Replacement": "B"}]}})j");
    pipeline.setLogger(&logger);
    const std::string text = std::string(40, 'a') + "b";
    // The a's stay because rule 1 was skipped for this text, yet changed is true from rule 2. The
    // log line names the stage, the 1-based rule number and the pattern.
    EXPECT_EQ(pipeline.finalizeOutput(text), (ConversionResult{std::string(40, 'a') + "B", true}));
    const auto log = folder.read("quillora.log");
    EXPECT_NE(log.find("[WARN] Replacement rule skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("stage=FinalOutput, rule=1, pattern=(a+)+$"), std::string::npos) << log;
    // The same rule still works on text where it does not backtrack.
    EXPECT_EQ(pipeline.finalizeOutput("aa").text, "x");
}

TEST(OutputConversionPipeline, InMemoryDocumentIsNamedAsADraft) {
    try {
        // An in-memory document has no path, so the message names the draft where a file path
        // would go.
        OutputConversionPipeline::fromReplacementDocument(options(ChineseOutputConversion::none), "[]");
        ADD_FAILURE() << "built";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "deterministic replacement 設定檔根節點必須是 JSON object：記憶體中的自訂詞彙草稿");
    }
}

TEST(OutputConversionPipeline, DefaultRuleFileCompilesAndChangesNothing) {
    TempDir folder;
    // The default rule file is copied from the test resources into a fresh folder, so the pipeline
    // finds it under the standard name.
    std::filesystem::copy_file(std::filesystem::path(QUILLORA_TEST_RESOURCES) / "global_replacements.json",
                               folder / "global_replacements.json");
    const OutputConversionPipeline pipeline(options(ChineseOutputConversion::none), folder.path());
    EXPECT_TRUE(pipeline.replacementFileURL().has_value());
    EXPECT_EQ(pipeline.finalizeOutput("text 文字"), (ConversionResult{"text 文字", false}));
}

} // namespace
} // namespace quillora
