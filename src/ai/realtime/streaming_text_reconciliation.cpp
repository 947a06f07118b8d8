#include "ai/realtime/streaming_text_reconciliation.h"

#include "util/canonical_equivalence.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <vector>

namespace quillora {

namespace {

// Byte offsets of the grapheme boundaries of a UTF-8 text, 0 and the end included. ICU walks the UTF-8
// bytes directly, so the offsets index the original text even where it holds invalid bytes.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    if (text.empty()) return bounds;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) {
        it->setText(ut.get(), status);
    }
    if (U_FAILURE(status)) {
        // Without a break iterator every byte counts alone: still a correct, if larger, edit.
        for (std::size_t i = 1; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    it->first();
    for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
        bounds.push_back(static_cast<std::size_t>(next));
    }
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

} // namespace

StreamingTextEdit reconcileStreamingText(std::string_view previous, std::string_view next) {
    const auto before = graphemeBoundaries(previous);
    const auto after = graphemeBoundaries(next);
    const std::size_t beforeCount = before.size() - 1;
    const std::size_t afterCount = after.size() - 1;

    std::size_t common = 0;
    while (common < beforeCount && common < afterCount) {
        const auto a = previous.substr(before[common], before[common + 1] - before[common]);
        const auto b = next.substr(after[common], after[common + 1] - after[common]);
        if (a != b && !canonicallyEquivalent(a, b)) break;
        ++common;
    }
    return StreamingTextEdit{beforeCount - common, std::string(next.substr(after[common]))};
}

} // namespace quillora
