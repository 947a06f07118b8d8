#include "util/localized_standard_compare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

namespace quillora {
namespace {

// Collators are costly to open and not safe to share between threads, so each thread keeps its own.
icu::Collator* threadCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        // The POSIX locale collates by code point, upper case before all lower case; the root collation
        // is what a user of the "C" locale expects from a file list.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return collator.get();
}

} // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    if (auto* collator = threadCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const auto result = collator->compare(ua, ub, status);
        if (U_SUCCESS(status)) return result;
    }
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

} // namespace quillora
