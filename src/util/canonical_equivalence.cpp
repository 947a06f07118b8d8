/*
 * Decides, with ICU, whether two UTF-8 strings are the same text under Unicode NFC normalization,
 * and produces that normalized form. Invalid UTF-8 or an ICU failure falls back to comparing or
 * returning the raw bytes.
 */
#include "util/canonical_equivalence.h"

#include "util/icu_text.h"
#include "util/text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quillora {

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // Invalid bytes would all decode to U+FFFD; different bytes are different texts.
    if (!isValidUtf8(a) || !isValidUtf8(b))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return false;
    const auto left = toUnicode(a);
    const auto right = toUnicode(b);
    const icu::UnicodeString normalizedLeft = nfc->normalize(left, status);
    const icu::UnicodeString normalizedRight = nfc->normalize(right, status);
    // Both normalizations share one status, so a failure in either makes the texts unequal.
    return U_SUCCESS(status) && normalizedLeft == normalizedRight;
}

std::string canonicalForm(std::string_view text) {
    if (!isValidUtf8(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    const icu::UnicodeString unicode = toUnicode(text);
    // Text that is already normalized is returned as given, with no normalize or conversion back.
    if (nfc->isNormalized(unicode, status) && U_SUCCESS(status))
        return std::string(text);
    // Cleared so that normalize starts from a clean status.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(unicode, status);
    return U_SUCCESS(status) ? fromUnicode(normalized) : std::string(text);
}

} // namespace quillora
