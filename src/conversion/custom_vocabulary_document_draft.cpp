/*
 * Converts the editable vocabulary draft to and from the JSON rule file. A stage becomes an object
 * with "Literals", a map from replacement to its array of sources, and "Regex", an ordered array
 * of pattern/replacement objects; parsing reverses this and gives each rule a new id from
 * makeUuid. Both directions run the same rule compiler, so saving refuses a draft the loader would
 * reject, and loading refuses a file that does not compile. The editing methods act on one stage's
 * list, addressing rules by id.
 */
#include "conversion/custom_vocabulary_document_draft.h"

#include "conversion/replacement_rule_compiler.h"
#include "credentials/core/quillora_error.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillora {

namespace {

using nlohmann::json;

// Literal rules are keyed by replacement, so two rules with the same replacement cannot both be
// written; that throws an error naming the stage's display name and the replacement, with a fixed
// placeholder for an empty replacement.
json stageJSONObject(const CustomVocabularyStageDraft& stage, std::string_view displayName) {
    json literals = json::object();
    for (const CustomVocabularyLiteralRule& rule : stage.literals) {
        if (literals.contains(rule.replacement)) {
            throw QuilloraError(std::string(displayName) + "已有相同的正確詞彙「" +
                                (rule.replacement.empty() ? std::string("刪除內容") : rule.replacement) +
                                "」，請合併錯詞來源。");
        }
        literals[rule.replacement] = rule.sources;
    }
    json regex = json::array();
    for (const CustomVocabularyRegexRule& rule : stage.regex) {
        regex.push_back(json{{"Pattern", rule.pattern}, {"Replacement", rule.replacement}});
    }
    return json{{"Literals", std::move(literals)}, {"Regex", std::move(regex)}};
}

// A missing stage reads as an empty one. A "Literals" or "Regex" member that is absent or of the
// wrong JSON type is skipped silently; a wrongly shaped entry inside one throws.
CustomVocabularyStageDraft parseStage(const json* value) {
    CustomVocabularyStageDraft stage;
    if (value == nullptr)
        return stage;
    if (!value->is_object())
        throw QuilloraError("自訂詞彙階段必須是 JSON object。");
    if (const auto literals = value->find("Literals"); literals != value->end() && literals->is_object()) {
        // nlohmann keeps object members sorted by their UTF-8 bytes, which is code point order.
        for (const auto& [replacement, sources] : literals->items()) {
            const bool textArray = sources.is_array() && std::all_of(sources.begin(), sources.end(),
                                                                     [](const json& s) { return s.is_string(); });
            if (!textArray)
                throw QuilloraError("詞彙「" + replacement + "」的錯詞來源必須是字串陣列。");
            stage.literals.push_back({makeUuid(), replacement, sources.get<std::vector<std::string>>()});
        }
    }
    const auto regex = value->find("Regex");
    const bool objectArray = regex != value->end() && regex->is_array() &&
                             std::all_of(regex->begin(), regex->end(), [](const json& r) { return r.is_object(); });
    // `number` is 1-based, so the error names the rule as a person would count it.
    if (objectArray) {
        int number = 0;
        for (const json& rule : *regex) {
            ++number;
            const auto pattern = rule.find("Pattern");
            const auto replacement = rule.find("Replacement");
            if (pattern == rule.end() || !pattern->is_string() || replacement == rule.end() ||
                !replacement->is_string()) {
                throw QuilloraError("第 " + std::to_string(number) + " 條 Regex 規則必須包含 Pattern 與 Replacement。");
            }
            stage.regex.push_back({makeUuid(), pattern->get<std::string>(), replacement->get<std::string>()});
        }
    }
    return stage;
}

} // namespace

// Any value other than transcription selects finalOutput.
CustomVocabularyStageDraft& CustomVocabularyDocumentDraft::stage(CustomVocabularyStage which) {
    return which == CustomVocabularyStage::transcription ? transcription : finalOutput;
}

const CustomVocabularyStageDraft& CustomVocabularyDocumentDraft::stage(CustomVocabularyStage which) const {
    return which == CustomVocabularyStage::transcription ? transcription : finalOutput;
}

std::string CustomVocabularyDocumentDraft::addRule(CustomVocabularyStage which, CustomVocabularyRuleKind kind) {
    std::string id = makeUuid();
    if (kind == CustomVocabularyRuleKind::literal) {
        // The one empty source gives the editor a field to fill in.
        stage(which).literals.push_back({id, "", {""}});
    } else {
        stage(which).regex.push_back({id, "", ""});
    }
    return id;
}

void CustomVocabularyDocumentDraft::removeRule(std::string_view id, CustomVocabularyStage which,
                                               CustomVocabularyRuleKind kind) {
    const auto hasId = [id](const auto& rule) { return rule.id == id; };
    if (kind == CustomVocabularyRuleKind::literal) {
        std::erase_if(stage(which).literals, hasId);
    } else {
        std::erase_if(stage(which).regex, hasId);
    }
}

// Moves only the first rule with the id. For [A, B, C], moving C by -1 gives index 2 and target 1,
// so [A, C, B]; an offset of -5 gives target -3 and changes nothing.
void CustomVocabularyDocumentDraft::moveRegex(std::string_view id, CustomVocabularyStage which, int offset) {
    auto& rules = stage(which).regex;
    const auto found = std::find_if(rules.begin(), rules.end(), [id](const auto& rule) { return rule.id == id; });
    if (found == rules.end())
        return;
    const auto index = static_cast<long>(found - rules.begin());
    const long target = index + offset;
    if (target < 0 || target >= static_cast<long>(rules.size()))
        return;
    std::swap(rules[static_cast<std::size_t>(index)], rules[static_cast<std::size_t>(target)]);
}

std::string CustomVocabularyDocumentDraft::serializedData() const {
    const json root{{"Transcription", stageJSONObject(transcription, "語音轉錄後")},
                    {"FinalOutput", stageJSONObject(finalOutput, "AI 校正後")}};
    // Compiles the very bytes that will be written, so any rule the compiler rejects throws here
    // instead of producing an unreadable file.
    std::string bytes = toJsonText(root, kPrettyJson) + "\n";
    compileReplacementDocument(bytes, kInMemoryReplacementDocumentName);
    return bytes;
}

CustomVocabularyDocumentDraft CustomVocabularyDocumentDraft::load(std::optional<std::string_view> data) {
    if (!data)
        return empty();
    // Compiling before parsing means a file with any rule the compiler rejects throws here, before
    // any draft is built.
    compileReplacementDocument(*data, kInMemoryReplacementDocumentName);
    const json root = parseJson(*data);
    if (!root.is_object())
        throw QuilloraError("自訂詞彙檔案根節點必須是 JSON object。");
    CustomVocabularyDocumentDraft document;
    // A root with neither stage key is read as a single stage and taken as the final-output stage;
    // a missing stage key in the staged form gives an empty stage.
    if (root.contains("Transcription") || root.contains("FinalOutput")) {
        const auto member = [&root](const char* key) -> const json* {
            const auto found = root.find(key);
            return found == root.end() ? nullptr : &*found;
        };
        document.transcription = parseStage(member("Transcription"));
        document.finalOutput = parseStage(member("FinalOutput"));
    } else {
        document.finalOutput = parseStage(&root);
    }
    return document;
}

} // namespace quillora
