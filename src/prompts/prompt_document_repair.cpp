#include "prompts/prompt_document_repair.h"

#include "config/transcription_provider_rules.h"
#include "prompts/default_prompt_documents.h"
#include "prompts/front_matter_keys.h"
#include "prompts/front_matter_lines.h"
#include "prompts/front_matter_value_parsers.h"
#include "prompts/user_prompt_document_parser.h"
#include "util/text.h"

#include <exception>
#include <map>
#include <set>
#include <vector>

namespace quillora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRealtimeIdentity = "QUILLORA_ENABLE_REALTIME_TRANSCRIPTION";

// One line of the document and the line break that ended it ("\n", "\r\n", "\r" or none at the end).
struct DocumentLine {
    std::string content;
    std::string terminator;
};

std::vector<DocumentLine> splitLines(std::string_view text) {
    std::vector<DocumentLine> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            if (start < text.size() || lines.empty()) lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        const std::size_t length = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        lines.push_back({std::string(text.substr(start, end - start)), std::string(text.substr(end, length))});
        start = end + length;
        if (start == text.size()) break;
    }
    return lines;
}

// The front matter exactly where the document parser finds it: the first line "---" (after a byte order
// mark), closed by the first line from the third on that begins with "---". Returns the closing index.
std::optional<std::size_t> frontMatterClosingLine(const std::vector<DocumentLine>& lines) {
    if (lines.size() < 3) return std::nullopt;
    std::string_view first = lines[0].content;
    if (first.starts_with(kByteOrderMark)) first.remove_prefix(kByteOrderMark.size());
    if (first != "---" || lines[0].terminator.empty()) return std::nullopt;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].content.starts_with("---")) return i;
    }
    return std::nullopt;
}

std::string rewrittenLine(std::string_view content, bool value) {
    const auto colon = content.find(':');
    return std::string(content.substr(0, colon + 1)) + " " + (value ? "true" : "false");
}

std::string joined(const std::vector<DocumentLine>& lines) {
    std::string out;
    for (const auto& line : lines) out += line.content + line.terminator;
    return out;
}

// The independent steps of the repair. Each is judged on its own, so a step that would change what the
// prompt means is refused without taking the safe ones with it.
enum class RepairStep { duplicates, realtime, streamingOutput, rating };
constexpr RepairStep kRepairSteps[] = {RepairStep::duplicates, RepairStep::realtime, RepairStep::streamingOutput,
                                       RepairStep::rating};

// One step of the line-level repair; the caller checks that its result still reads the same.
std::string repairedFrontMatter(std::string_view document, RepairStep step) {
    auto lines = splitLines(document);
    const auto closing = frontMatterClosingLine(lines);
    if (!closing) return std::string(document);

    // The holder of an identity is the last line that sets it; earlier ones are removed.
    std::map<std::string, std::size_t> holders;
    std::set<std::size_t> removed;
    for (std::size_t i = 1; i < *closing; ++i) {
        const auto text = trimmed(lines[i].content);
        if (text.empty() || text.starts_with('#')) continue;
        const auto key = normalizedFrontMatterKey(text);
        if (!key || !isPromptEditorKnownFrontMatterKey(*key)) continue;
        // A line the parse ignores (an empty value where one is needed) does not set the setting.
        const auto field = frontMatterFieldForKey(*key);
        if (field && !acceptsEmptyFrontMatterValue(*field) && promptFrontMatterValue(lines[i].content)->empty()) {
            continue;
        }
        const auto identity = promptRepairKeyIdentity(*key);
        if (const auto earlier = holders.find(identity); earlier != holders.end()) removed.insert(earlier->second);
        holders[identity] = i;
    }

    const auto holderValue = [&](std::string_view identity) -> std::optional<std::string> {
        const auto it = holders.find(std::string(identity));
        if (it == holders.end()) return std::nullopt;
        return promptFrontMatterValue(lines[it->second].content);
    };
    // The Boolean reading of a holder: nothing when unreadable.
    const auto holderBool = [&](std::string_view identity) { return tolerantFrontMatterBool(*holderValue(identity)); };
    const auto hasHolder = [&](std::string_view identity) { return holders.contains(std::string(identity)); };

    bool onDevice = false;
    if (const auto engine = holderValue("QUILLORA_TRANSCRIPTION_ENGINE")) {
        try {
            onDevice = parseTranscriptionEngineFrontMatter(*engine) == TranscriptionEngine::appleSpeechAnalyzer;
        } catch (const std::exception&) {
            onDevice = false;
        }
    }
    const int providerIndex = promptEditorTranscriptionProviderIndex(
        firstNonEmpty({holderValue("QUILLORA_TRANSCRIPTION_API_BASE").value_or(""),
                       holderValue("QUILLORA_OPENAI_API_BASE").value_or("")}));
    const bool providerLacksRealtime =
        providerIndex != 0 && !isRealtimeCapableTranscriptionProviderIndex(providerIndex);
    const auto model = trimmed(holderValue("QUILLORA_TRANSCRIPTION_MODEL").value_or(""));
    // The same decision as the document parser's final rules, so the written line says what the parse uses:
    // a realtime-only model turns realtime on even with a provider that cannot stream.
    const bool required = !onDevice && !model.empty() && transcriptionModelRequiresRealtime(model);
    bool forcedOff = onDevice;
    if (!onDevice && !required) {
        forcedOff = model.empty()
                        ? providerLacksRealtime
                        : toLowerUnicode(model) != "mai-transcribe-2" &&
                              !promptEditorSupportsRealtimeTranscription(providerIndex == 0 ? 1 : providerIndex, model);
    }

    const auto rewrite = [&](std::string_view identity, bool value) {
        auto& line = lines[holders.at(std::string(identity))];
        line.content = rewrittenLine(line.content, value);
    };
    if (step == RepairStep::realtime && hasHolder(kRealtimeIdentity)) {
        const auto realtime = holderBool(kRealtimeIdentity);
        const bool wanted = forcedOff ? false : required ? true : realtime.value_or(false);
        if (realtime != wanted) rewrite(kRealtimeIdentity, wanted);
    }
    const bool aiCorrectionOff =
        hasHolder("QUILLORA_ENABLE_AI_CORRECTION") && holderBool("QUILLORA_ENABLE_AI_CORRECTION") == false;
    if (step == RepairStep::streamingOutput && !aiCorrectionOff && hasHolder("QUILLORA_ENABLE_STREAMING_OUTPUT") &&
        holderBool("QUILLORA_ENABLE_STREAMING_OUTPUT") != false) {
        rewrite("QUILLORA_ENABLE_STREAMING_OUTPUT", false);
    }
    if (step == RepairStep::rating && hasHolder("QUILLORA_ENABLE_AUTO_ENTER") &&
        holderBool("QUILLORA_ENABLE_AUTO_ENTER") == true && hasHolder("QUILLORA_DISABLE_RATING") &&
        holderBool("QUILLORA_DISABLE_RATING") != true) {
        rewrite("QUILLORA_DISABLE_RATING", true);
    }

    const auto modelHolder = holders.find("QUILLORA_TRANSCRIPTION_MODEL");
    const bool insertRealtime =
        step == RepairStep::realtime && required && modelHolder != holders.end() && !hasHolder(kRealtimeIdentity);
    std::vector<DocumentLine> output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (step == RepairStep::duplicates && removed.contains(i))
            continue;
        output.push_back(lines[i]);
        if (insertRealtime && i == modelHolder->second) {
            output.push_back({std::string(kRealtimeIdentity) + ": true", lines[i].terminator});
        }
    }
    return joined(output);
}

std::string removingRetiredContextLine(std::string_view text, std::string_view tag) {
    const std::string line =
        "  <" + std::string(tag) + ">{{CONTEXT." + std::string(tag) + "}}</" + std::string(tag) + ">";
    std::string out(text);
    out = replaceAll(std::move(out), line + "\r\n", "");
    out = replaceAll(std::move(out), line + "\n", "");
    out = replaceAll(std::move(out), "\n" + line, "");
    return replaceAll(std::move(out), line, "");
}

} // namespace

std::string repairUserPromptDocument(std::string_view document) {
    std::optional<LoadedUserPrompt> before;
    try {
        before = parseUserPromptDocument(document);
    } catch (const std::exception&) {
        return std::string(document); // a document the user must fix is never rewritten behind their back
    }
    const auto readsTheSame = [&](const std::string& candidate) {
        try {
            return parseUserPromptDocument(candidate) == *before;
        } catch (const std::exception&) {
            return false;
        }
    };
    // Each step is kept only when the prompt still reads the same, judged on its own. Going round until no
    // step changes anything makes a second repair of the result a no-op; every kept step changes the text
    // towards agreement, so a few rounds settle it.
    std::string current(document);
    for (int round = 0; round < 8; ++round) {
        bool changed = false;
        for (const RepairStep step : kRepairSteps) {
            auto candidate = repairedFrontMatter(current, step);
            if (candidate == current || !readsTheSame(candidate))
                continue;
            current = std::move(candidate);
            changed = true;
        }
        if (!changed)
            break;
    }
    return current == document ? std::string(document) : current;
}

std::string removeDefaultTodayDateContextLine(std::string_view text) { return removingRetiredContextLine(text, "TODAY_DATE"); }

std::string removeDefaultSelectedTextContextLine(std::string_view text) {
    return removingRetiredContextLine(text, "SELECTED_TEXT");
}

std::string removeDefaultActiveAppContextLine(std::string_view text) { return removingRetiredContextLine(text, "ACTIVE_APP"); }

std::string upgradedSystemPromptTemplate(std::string_view templateText) {
    if (trimmed(templateText) == trimmed(kPreviousDefaultSystemPromptTemplate)) {
        return std::string(kDefaultSystemPromptTemplate);
    }
    auto updated = removeDefaultActiveAppContextLine(
        removeDefaultSelectedTextContextLine(removeDefaultTodayDateContextLine(templateText)));
    static constexpr std::pair<std::string_view, std::string_view> kRequiredLines[] = {
        {"{{CONTEXT.CURRENT_TIME}}", "\n  <CURRENT_TIME>{{CONTEXT.CURRENT_TIME}}</CURRENT_TIME>"},
        {"{{CONTEXT.OS}}", "\n  <OperationSystem>{{CONTEXT.OS}}</OperationSystem>"},
        {"{{CONTEXT.PROCESS_NAME}}", "\n  <PROCESS_NAME>{{CONTEXT.PROCESS_NAME}}</PROCESS_NAME>"},
        {"{{CONTEXT.WINDOW_TITLE}}", "\n  <WINDOW_TITLE>{{CONTEXT.WINDOW_TITLE}}</WINDOW_TITLE>"},
    };
    std::string insertion;
    for (const auto& [placeholder, line] : kRequiredLines) {
        if (!contains(updated, placeholder)) insertion += line;
    }
    if (insertion.empty()) return updated;
    const auto context = updated.find("<CONTEXT>");
    if (context == std::string::npos) return updated;
    updated.insert(context + std::string_view("<CONTEXT>").size(), insertion);
    return updated;
}

} // namespace quillora
