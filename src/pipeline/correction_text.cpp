/*
 * Helpers that turn error descriptions into short single-line warnings for the pipeline, and that
 * build the feedback recorded for a skipped correction. Truncation counts graphemes, so a cut
 * never splits a user-visible character. Every whitespace run collapses to one space.
 */
#include "pipeline/correction_text.h"

#include "util/exception_description.h"
#include "util/text.h"

namespace quillora {

// For maxLength 5 and a text of 8 graphemes: keep 4, drop trailing whitespace, then add the
// ellipsis, giving at most 5. A maxLength of 1 or less yields the ellipsis alone.
std::string truncateText(std::string_view text, long maxLength) {
    if (static_cast<long>(graphemeCount(text)) <= maxLength)
        return std::string(text);
    std::string kept = maxLength > 1 ? prefixGraphemes(text, static_cast<std::size_t>(maxLength - 1)) : std::string();
    auto codePoints = decodeUtf8(kept).value_or(std::u32string());
    while (!codePoints.empty() && isWhitespaceOrNewline(codePoints.back()))
        codePoints.pop_back();
    return encodeUtf8(codePoints) + "…";
}

std::string collapsedErrorText(const std::exception_ptr& error) {
    return collapsedErrorText(exceptionDescription(error));
}

std::string collapsedErrorText(std::string_view description) {
    const auto codePoints = decodeUtf8(description).value_or(std::u32string());
    std::u32string result;
    bool pendingSpace = false;
    for (char32_t c : codePoints) {
        // Leading whitespace is dropped and inner runs become one space. Trailing whitespace is
        // dropped because a space is only written before the next character: "  a \n b " becomes
        // "a b".
        if (isWhitespaceOrNewline(c) || c == U' ') {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace)
            result.push_back(U' ');
        pendingSpace = false;
        result.push_back(c);
    }
    return encodeUtf8(result);
}

std::string promptCorrectionFallbackWarning(const std::exception_ptr& error) {
    return promptCorrectionFallbackWarning(exceptionDescription(error));
}

std::string promptCorrectionFallbackWarning(std::string_view description) {
    const std::string prefix = "AI 校正失敗，已保留原始轉錄。";
    const auto text = collapsedErrorText(description);
    // An empty description gives the prefix alone; otherwise the collapsed text is appended,
    // capped at 240 graphemes.
    return text.empty() ? prefix : prefix + truncateText(text, 240);
}

std::string failedRecordingWarning(std::string_view description) {
    const auto text = collapsedErrorText(description);
    if (text.empty())
        return "轉錄或處理失敗，已保留錄音供重新轉錄。";
    return "轉錄或處理失敗：" + truncateText(text, 240);
}

std::optional<HistoryFeedback> correctionSkipFeedback(bool correctionSkipped, bool ratingDisabled, SystemTime now) {
    // Feedback exists only for a skipped correction with rating enabled: a good rating, an empty
    // note and the UTC time of now.
    if (!correctionSkipped || ratingDisabled)
        return std::nullopt;
    HistoryFeedback feedback;
    feedback.rating = HistoryRating::good;
    feedback.note = "";
    feedback.updatedAt = formatIso8601Utc(now);
    return feedback;
}

} // namespace quillora
