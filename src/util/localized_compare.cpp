#include "util/localized_compare.h"

#include "util/icu_text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace quillora {
namespace {

std::unique_ptr<icu::Collator> makeCollator(bool numeric) {
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales collate by code point, upper case first; people expect the root order there.
    auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty()) {
        locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    made->setStrength(icu::Collator::SECONDARY);
    if (numeric) made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return made;
}

// Collators are costly to open and not safe to share between threads, so each thread keeps its own.
icu::Collator* threadCollator(bool numeric) {
    thread_local std::unique_ptr<icu::Collator> plain = makeCollator(false);
    thread_local std::unique_ptr<icu::Collator> withNumbers = makeCollator(true);
    return numeric ? withNumbers.get() : plain.get();
}

int compare(std::string_view a, std::string_view b, bool numeric) {
    const auto ua = toUnicode(a);
    const auto ub = toUnicode(b);
    if (auto* collator = threadCollator(numeric)) {
        UErrorCode status = U_ZERO_ERROR;
        const auto result = collator->compare(ua, ub, status);
        if (U_SUCCESS(status)) return result;
    }
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT);
}

} // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) { return compare(a, b, false); }

int localizedStandardCompare(std::string_view a, std::string_view b) { return compare(a, b, true); }

} // namespace quillora
