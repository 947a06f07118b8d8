/*
 * Turns a HealthCheckState into what the window displays, without touching the window itself. Row
 * messages pick an error over a warning and show its first non-blank line. The details text
 * gathers the errors and warnings under a heading per section. The API row and the status line
 * fold the per-prompt rows, the finished and aborted flags, and the preference and prompt statuses
 * into one status and tone.
 */
#include "health/health_check_presentation.h"

#include "health/joined_texts.h"
#include "util/text.h"

#include <algorithm>
#include <vector>

namespace quillora {

namespace {

// These are the Unicode line breaks, including NEL and the line and paragraph separators, so text
// from any platform splits into lines.
bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

bool anyRow(const HealthCheckState& state, HealthCheckStatus status) {
    return std::any_of(state.profileItems.begin(), state.profileItems.end(),
                       [status](const HealthCheckItem& item) { return item.status == status; });
}

} // namespace

HealthCheckSymbol healthCheckSymbol(HealthCheckStatus status) {
    switch (status) {
    case HealthCheckStatus::pending:
        return {"○", HealthCheckTone::tertiary};
    case HealthCheckStatus::checking:
        return {"●", HealthCheckTone::accent};
    case HealthCheckStatus::success:
        return {"✔", HealthCheckTone::success};
    case HealthCheckStatus::warning:
        return {"⚠️", HealthCheckTone::warning};
    case HealthCheckStatus::failed:
        return {"✘", HealthCheckTone::failure};
    }
    // Reached only for a status outside the named cases; it is shown as pending.
    return {"○", HealthCheckTone::tertiary};
}

HealthCheckRowMessage healthCheckRowMessage(const std::optional<std::string>& error,
                                            const std::optional<std::string>& warning) {
    if (present(error))
        return {healthCheckFirstLine(*error), *error, HealthCheckTone::failure};
    if (present(warning))
        return {healthCheckFirstLine(*warning), *warning, HealthCheckTone::warning};
    return {"", std::nullopt, std::nullopt};
}

std::string healthCheckFirstLine(std::string_view text) {
    const auto decoded = decodeUtf8(text);
    // Text that is not valid UTF-8 is trimmed whole instead of being split into lines.
    if (!decoded)
        return trimmed(text);
    std::u32string line;
    const auto take = [&]() -> std::optional<std::string> {
        std::size_t first = 0;
        std::size_t last = line.size();
        // Newlines are gone already: what is left to trim is spaces and tabs.
        while (first < last && isWhitespaceOrNewline(line[first]))
            ++first;
        while (last > first && isWhitespaceOrNewline(line[last - 1]))
            --last;
        if (first == last)
            return std::nullopt;
        return encodeUtf8(std::u32string_view(line).substr(first, last - first));
    };
    // Lines are taken in order and a blank one is cleared and skipped, so "\n  \nabc\ndef" gives
    // "abc".
    for (const auto c : *decoded) {
        if (!isLineBreak(c)) {
            line.push_back(c);
            continue;
        }
        if (auto found = take())
            return *found;
        line.clear();
    }
    // The last line has no break after it, so it is checked here; a text with no non-blank line
    // gives an empty string.
    return take().value_or("");
}

std::string healthCheckDetailsText(const HealthCheckState& state) {
    std::vector<std::string> sections;
    const auto addSection = [&](const std::string& heading,
                                std::initializer_list<const std::optional<std::string>*> texts) {
        std::vector<std::string> kept;
        for (const auto* text : texts) {
            if (present(*text))
                kept.push_back(**text);
        }
        if (!kept.empty())
            sections.push_back(heading + "\n" + joinedTexts(kept, "\n"));
    };
    addSection("本機偏好設定", {&state.prefError});
    addSection("使用者提示詞", {&state.promptError, &state.promptWarning});
    for (const auto& item : state.profileItems)
        addSection(item.name, {&item.error, &item.warning});
    if (sections.empty())
        return std::string(kHealthCheckNoFindingsText);
    return "診斷詳情（可捲動及選取複製）\n\n" + joinedTexts(sections, "\n\n");
}

HealthCheckStatus healthCheckApiSectionStatus(const HealthCheckState& state) {
    // With no prompt rows yet, the row shows checking once the prompt file check ended in success
    // or warning, and pending otherwise.
    if (state.profileItems.empty()) {
        return state.promptStatus == HealthCheckStatus::success || state.promptStatus == HealthCheckStatus::warning
                   ? HealthCheckStatus::checking
                   : HealthCheckStatus::pending;
    }
    if (!state.overallFinished)
        return HealthCheckStatus::checking;
    // A failed row outranks an abort, and an abort outranks warnings, so a cancelled run with only
    // passing rows still shows warning.
    if (anyRow(state, HealthCheckStatus::failed))
        return HealthCheckStatus::failed;
    if (state.aborted)
        return HealthCheckStatus::warning;
    if (anyRow(state, HealthCheckStatus::warning))
        return HealthCheckStatus::warning;
    return HealthCheckStatus::success;
}

HealthCheckStatusLine healthCheckStatusLine(const HealthCheckState& state) {
    if (!state.overallFinished)
        return {kHealthCheckRunningText, HealthCheckTone::secondary};
    // Unlike the API row, the status line also counts the preference and prompt-file checks, so a
    // prefError alone makes this a failure while the API row may show success.
    const bool failure = state.prefStatus == HealthCheckStatus::failed ||
                         state.promptStatus == HealthCheckStatus::failed || anyRow(state, HealthCheckStatus::failed);
    const bool warning = state.promptStatus == HealthCheckStatus::warning || anyRow(state, HealthCheckStatus::warning);
    // An aborted run never reports success: it shows failure when something failed, and otherwise
    // a warning even with no warning rows.
    if (state.aborted) {
        if (failure)
            return {"✘ 健檢已中斷，且已檢查的項目發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。",
                    HealthCheckTone::failure};
        return {"⏸ 健檢已中斷，尚有項目未完成測試。請點擊「再測試一次」。",
                HealthCheckTone::warning};
    }
    if (failure)
        return {"✘ 健檢完成但發現異常。詳細技術錯誤已寫入 Log 檔案，請點擊左側按鈕查看。", HealthCheckTone::failure};
    if (warning)
        return {"⚠️ 健檢完成，但發現提示詞設定警告；API 連線檢查已完成。",
                HealthCheckTone::warning};
    return {"✔ 健康檢查完成：您的本機設定與各提示詞 API 連線完全正常！", HealthCheckTone::success};
}

} // namespace quillora
