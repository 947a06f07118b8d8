/*
 * Tests CustomVocabularyDocumentDraft, an editable rule document with a Transcription and a
 * FinalOutput stage. Each stage holds literal rules (a replacement and its sources) and regex
 * rules (a pattern and a replacement), all keyed by id. serializedData() writes the JSON the app
 * stores and throws QuilloraError for a draft that would not load back. load() reads such JSON, or
 * nothing, into a draft with fresh ids, and addRule, moveRegex and removeRule edit rules in place.
 * Later tests cover where the rule file lives and running a draft through
 * OutputConversionPipeline.
 */
#include "conversion/custom_vocabulary_document_draft.h"

#include "config/app_config.h"
#include "config/quillora_paths.h"
#include "conversion/output_conversion_pipeline.h"
#include "conversion/replacement_rule_file_location.h"
#include "credentials/core/quillora_error.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora {
namespace {

using Stage = CustomVocabularyStage;
using Kind = CustomVocabularyRuleKind;

// Returns the message serializedData() throws, or "(serialized)" when it succeeds, so a wrongly
// accepted draft shows up as an unequal string.
std::string errorOf(const CustomVocabularyDocumentDraft& draft) {
    try {
        draft.serializedData();
    } catch (const QuilloraError& error) {
        return error.message();
    }
    return "(serialized)";
}

TEST(CustomVocabularyDocument, SerializesTheStageFormThatTheAppWrites) {
    CustomVocabularyDocumentDraft draft;
    draft.finalOutput.literals.push_back({"1", "Quillora", {"quill ora", "Quilora"}});
    draft.finalOutput.literals.push_back({"2", "", {"um"}});
    draft.finalOutput.regex.push_back({"3", "https?://(\\S+)", "<$1>"});
    // Literals become an object keyed by replacement, so keys come out sorted with the empty
    // deletion key first. Ids are not written, and the empty Transcription stage still gets both
    // members.
    EXPECT_EQ(draft.serializedData(), R"json({
  "FinalOutput": {
    "Literals": {
      "": [
        "um"
      ],
      "Quillora": [
        "quill ora",
        "Quilora"
      ]
    },
    "Regex": [
      {
        "Pattern": "https?://(\\S+)",
        "Replacement": "<$1>"
      }
    ]
  },
  "Transcription": {
    "Literals": {},
    "Regex": []
  }
}
)json");
}

TEST(CustomVocabularyDocument, RoundTripKeepsRulesWithNewIds) {
    CustomVocabularyDocumentDraft draft;
    draft.transcription.literals.push_back({"a", "Zebra", {"zeebra"}});
    draft.transcription.literals.push_back({"b", "Apple", {" apple", "appel"}});
    draft.finalOutput.regex.push_back({"c", "b+", "B"});
    draft.finalOutput.regex.push_back({"d", "a", "A"});

    // Ids are not stored in the JSON, so load() gives every rule a new one.
    const auto loaded = CustomVocabularyDocumentDraft::load(draft.serializedData());
    ASSERT_EQ(loaded.transcription.literals.size(), 2u);
    // Literal rules come back ordered by replacement; regex rules keep their order.
    EXPECT_EQ(loaded.transcription.literals[0].replacement, "Apple");
    EXPECT_EQ(loaded.transcription.literals[0].sources, (std::vector<std::string>{" apple", "appel"}));
    EXPECT_EQ(loaded.transcription.literals[1].replacement, "Zebra");
    ASSERT_EQ(loaded.finalOutput.regex.size(), 2u);
    EXPECT_EQ(loaded.finalOutput.regex[0].pattern, "b+");
    EXPECT_EQ(loaded.finalOutput.regex[1].replacement, "A");
    EXPECT_NE(loaded.finalOutput.regex[0].id, "c");
    EXPECT_NE(loaded.finalOutput.regex[0].id, loaded.finalOutput.regex[1].id);
    // Fresh ids make a reloaded document unequal to the one it came from.
    EXPECT_NE(loaded, CustomVocabularyDocumentDraft::load(draft.serializedData()));
}

TEST(CustomVocabularyDocument, LoadingForms) {
    EXPECT_EQ(CustomVocabularyDocumentDraft::load(std::nullopt), CustomVocabularyDocumentDraft::empty());
    EXPECT_EQ(CustomVocabularyDocumentDraft::load("{}"), CustomVocabularyDocumentDraft::empty());

    // A root without stage keys is the older form; its rules go to FinalOutput, and saving writes
    // an empty Transcription stage.
    const auto legacy = CustomVocabularyDocumentDraft::load(R"j({"Literals": {"X": ["x"]}})j");
    EXPECT_TRUE(legacy.transcription.literals.empty());
    ASSERT_EQ(legacy.finalOutput.literals.size(), 1u);
    EXPECT_NE(legacy.serializedData().find("\"Transcription\": {\n    \"Literals\": {},\n    \"Regex\": []"),
              std::string::npos);

    try {
        // Look-around patterns are refused at load, with the stage and the 1-based rule number in
        // the message.
        CustomVocabularyDocumentDraft::load(R"json({"Regex": [{"Pattern": "(?=a)", "Replacement": ""}]})json");
        ADD_FAILURE() << "loaded";
    } catch (const QuilloraError& error) {
        EXPECT_EQ(error.message(), "FinalOutput replacement 設定無效：第 1 條 Regex pattern 不支援 look-around");
    }
}

TEST(CustomVocabularyDocument, SerializationRefusesWhatWouldNotLoad) {
    CustomVocabularyDocumentDraft blank;
    // A new literal rule carries one empty source, which serialization refuses.
    blank.addRule(Stage::transcription, Kind::literal);
    EXPECT_EQ(errorOf(blank), "Transcription replacement 設定無效：literal source 不可為空白字串");

    CustomVocabularyDocumentDraft sameReplacement;
    // Two literal rules with one replacement could not both be keys of the Literals object, so the
    // user is told to merge them; an empty replacement counts the same way.
    sameReplacement.transcription.literals = {{"1", "Word", {"a"}}, {"2", "Word", {"b"}}};
    EXPECT_EQ(errorOf(sameReplacement), "語音轉錄後已有相同的正確詞彙「Word」，請合併錯詞來源。");

    CustomVocabularyDocumentDraft sameDeletion;
    sameDeletion.finalOutput.literals = {{"1", "", {"a"}}, {"2", "", {"b"}}};
    EXPECT_EQ(errorOf(sameDeletion), "AI 校正後已有相同的正確詞彙「刪除內容」，請合併錯詞來源。");

    CustomVocabularyDocumentDraft badTemplate;
    // Pattern a has no capture group for $1 to refer to.
    badTemplate.finalOutput.regex = {{"1", "a", "$1"}};
    EXPECT_EQ(errorOf(badTemplate),
              "FinalOutput replacement 設定無效：第 1 條 Regex replacement template 參照不存在的擷取群組 $1");
}

TEST(CustomVocabularyDocument, EditingRules) {
    CustomVocabularyDocumentDraft draft;
    // addRule returns the new rule's id and keeps earlier rules ahead of it. A literal starts with
    // one empty source; a regex starts with an empty pattern and replacement.
    const std::string first = draft.addRule(Stage::finalOutput, Kind::regex);
    const std::string second = draft.addRule(Stage::finalOutput, Kind::regex);
    const std::string third = draft.addRule(Stage::finalOutput, Kind::regex);
    const std::string literal = draft.addRule(Stage::finalOutput, Kind::literal);
    EXPECT_EQ(draft.finalOutput.literals.front(), (CustomVocabularyLiteralRule{literal, "", {""}}));
    EXPECT_EQ(draft.finalOutput.regex.front(), (CustomVocabularyRegexRule{first, "", ""}));

    const auto order = [&draft] {
        std::vector<std::string> ids;
        for (const auto& rule : draft.finalOutput.regex)
            ids.push_back(rule.id);
        return ids;
    };
    // Moving the top rule up, the bottom rule down, a rule under the wrong stage and an unknown id
    // each leave the order as it was.
    draft.moveRegex(first, Stage::finalOutput, -1);
    draft.moveRegex(third, Stage::finalOutput, +1);
    draft.moveRegex(second, Stage::transcription, +1);
    draft.moveRegex("unknown", Stage::finalOutput, +1);
    EXPECT_EQ(order(), (std::vector<std::string>{first, second, third}));
    // A step of +1 swaps the rule with the one after it.
    draft.moveRegex(first, Stage::finalOutput, +1);
    EXPECT_EQ(order(), (std::vector<std::string>{second, first, third}));

    const CustomVocabularyDocumentDraft before = draft;
    // Removal needs the id, stage and kind to match; any mismatch changes nothing.
    draft.removeRule("unknown", Stage::finalOutput, Kind::regex);
    draft.removeRule(second, Stage::finalOutput, Kind::literal);
    draft.removeRule(second, Stage::transcription, Kind::regex);
    EXPECT_EQ(draft, before);
    draft.removeRule(second, Stage::finalOutput, Kind::regex);
    EXPECT_EQ(order(), (std::vector<std::string>{first, third}));
}

TEST(CustomVocabularyDocument, FileLocation) {
    AppConfig config;
    QuilloraPaths paths;
    paths.localDir = "/home/user/.config/quillora";
    struct Case {
        std::string setting;
        std::string want;
    };
    // A blank setting falls back to global_replacements.json in localDir, a relative one is
    // resolved against localDir and folded lexically, and an absolute one is kept.
    const Case cases[] = {
        {"", "/home/user/.config/quillora/global_replacements.json"},
        {" \n", "/home/user/.config/quillora/global_replacements.json"},
        {"custom/../rules.json", "/home/user/.config/quillora/rules.json"},
        {"/srv/rules.json", "/srv/rules.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        config.outputConversion.deterministicReplacementFile = c.setting;
        EXPECT_EQ(customVocabularyFileURL(config, paths), std::filesystem::path(c.want));
    }
}

TEST(CustomVocabularyDocument, PreviewPipelineRunsTheDraft) {
    CustomVocabularyDocumentDraft draft;
    draft.transcription.literals.push_back({"1", "Quillora", {"quill ora"}});
    // The pipeline runs the serialized draft text directly, with conversion enabled and no Chinese
    // conversion.
    const auto pipeline = OutputConversionPipeline::fromReplacementDocument(
        OutputConversionOptions{true, ChineseOutputConversion::none, ""}, draft.serializedData());
    EXPECT_EQ(pipeline.processTranscription("open quill ora").text, "open Quillora");
}

} // namespace
} // namespace quillora
