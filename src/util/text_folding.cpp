/*
 * Builds a comparison key in four steps: decompose to NFD, drop every non-spacing mark, fold case,
 * then recompose to NFC. For example, "É" becomes E plus U+0301, then E, then "e". If a normalizer
 * cannot be had, that step is skipped.
 */
#include "util/text_folding.h"

#include "util/icu_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillora {

std::string foldingCaseAndDiacritics(std::string_view text) {
    auto source = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        const icu::UnicodeString decomposed = nfd->normalize(source, status);
        if (U_SUCCESS(status)) source = decomposed;
    }
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    // Cleared so that a failure in the NFD stage does not make the NFC lookup return at once.
    status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        const icu::UnicodeString composed = nfc->normalize(stripped, status);
        if (U_SUCCESS(status)) stripped = composed;
    }
    return fromUnicode(stripped);
}

bool equalsIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
    return foldingCaseAndDiacritics(a) == foldingCaseAndDiacritics(b);
}

} // namespace quillora
