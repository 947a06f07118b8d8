/*
 * Resolves an application name to an entry of the installed catalogue. Names are normalised to
 * lower-cased words and matched against display names, and the best candidate is chosen by the
 * usage preference order. The same module builds the JSON context handed to a language model and
 * turns its {"app": …} answer back into a name. resolveApplicationAnswer chains the two halves:
 * the answer must first name an installed application, then that name is resolved again through
 * the catalogue by usage.
 */
#include "ai/tools/application_name_resolution.h"

#include "credentials/core/quillora_error.h"
#include "util/json_reading.h"
#include "util/localized_compare.h"
#include "util/text.h"
#include "util/text_folding.h"
#include "util/time_format.h"

#include <unicode/uchar.h>

#include <limits>

namespace quillora {

namespace {

// Letters, marks and numbers count as word characters; spaces, punctuation and symbols all act as
// separators.
bool isAlphanumeric(char32_t c) {
    const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Every byte of a UTF-8 multi-byte sequence is at least 0x80, so this detects non-ASCII text
// without decoding it.
bool hasNonAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

} // namespace

std::string normalizeApplicationMatchText(std::string_view text) {
    const auto decoded = decodeUtf8(toLowerUnicode(text));
    // Invalid UTF-8 skips separator collapsing and keeps only lower-casing and trimming.
    if (!decoded)
        return trimmed(toLowerUnicode(text));
    std::u32string out;
    bool inSeparatorRun = false;
    for (const char32_t c : *decoded) {
        if (isAlphanumeric(c)) {
            // A blank is written only when another alphanumeric follows, so neither leading nor
            // trailing separators leave one: "--Code!" gives "code".
            if (inSeparatorRun && !out.empty())
                out.push_back(U' ');
            inSeparatorRun = false;
            out.push_back(c);
        } else {
            inSeparatorRun = true;
        }
    }
    return trimmed(encodeUtf8(out));
}

bool applicationNameMatchesRequest(std::string_view normalizedRequest, std::string_view displayName) {
    const std::string name = normalizeApplicationMatchText(displayName);
    if (name == normalizedRequest)
        return true;
    // Containment alone does not count for a single ASCII word: "cod" lies inside "visual studio
    // code" but matches no whole word, so it fails.
    const bool containsRequest = name.find(normalizedRequest) != std::string::npos;
    if (normalizedRequest.find(' ') != std::string_view::npos && containsRequest)
        return true;
    // For a non-ASCII request any substring matches, even one that is only part of a word of the
    // name.
    if (hasNonAscii(normalizedRequest) && containsRequest)
        return true;
    for (const auto& word : split(name, ' ')) {
        if (word == normalizedRequest)
            return true;
    }
    return false;
}

bool usagePreferenceComesBefore(const ApplicationCatalogEntry& a, const ApplicationCatalogEntry& b) {
    // An absent rank becomes the largest value, so any ranked entry comes before an unranked one,
    // and two unranked entries tie here.
    constexpr auto kNoRank = std::numeric_limits<std::int64_t>::max();
    const auto rankA = a.usageRank.value_or(kNoRank);
    const auto rankB = b.usageRank.value_or(kNoRank);
    if (rankA != rankB)
        return rankA < rankB;
    const double scoreA = a.usageScore.value_or(0.0);
    const double scoreB = b.usageScore.value_or(0.0);
    if (scoreA != scoreB)
        return scoreA > scoreB;
    // Dates decide only when both are present, both parse and they differ; otherwise the order
    // falls through to the display name.
    if (a.lastUsedAt && b.lastUsedAt) {
        const auto dateA = parseIso8601(*a.lastUsedAt);
        const auto dateB = parseIso8601(*b.lastUsedAt);
        if (dateA && dateB && *dateA != *dateB)
            return *dateA > *dateB;
    }
    // Equal names compare as 0, so neither entry comes before the other and bestUsageMatch keeps
    // the earlier one.
    return localizedStandardCompare(a.displayName, b.displayName) < 0;
}

std::optional<ApplicationCatalogEntry> bestUsageMatch(std::vector<ApplicationCatalogEntry> entries) {
    if (entries.empty())
        return std::nullopt;
    // The first element of a stable sort: a later entry wins only when it strictly comes before.
    std::size_t best = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (usagePreferenceComesBefore(entries[i], entries[best]))
            best = i;
    }
    return std::move(entries[best]);
}

std::optional<ApplicationCatalogEntry>
resolveCatalogEntryByUsage(std::string_view requested, const std::vector<ApplicationCatalogEntry>& applications) {
    const std::string request = trimmed(requested);
    if (request.empty())
        return std::nullopt;
    const std::string normalizedRequest = normalizeApplicationMatchText(request);
    // A request made only of separators, such as "!!", normalises to empty and yields none.
    if (normalizedRequest.empty())
        return std::nullopt;
    std::vector<ApplicationCatalogEntry> candidates;
    for (const auto& entry : applications) {
        // An entry matches either when its trimmed display name equals the raw trimmed request
        // ignoring case and diacritics, or through the normalised word match; matching entries are
        // copied.
        if (equalsIgnoringCaseAndDiacritics(trimmed(entry.displayName), request) ||
            applicationNameMatchesRequest(normalizedRequest, entry.displayName)) {
            candidates.push_back(entry);
        }
    }
    return bestUsageMatch(std::move(candidates));
}

std::vector<std::string> installedApplicationNames(const std::vector<ApplicationCatalogEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(entry.displayName);
    return names;
}

std::vector<nlohmann::ordered_json> applicationResolutionContext(const std::vector<ApplicationCatalogEntry>& entries) {
    std::vector<nlohmann::ordered_json> context;
    context.reserve(entries.size());
    for (const auto& entry : entries) {
        // ordered_json keeps insertion order, so "displayName" always comes first and the optional
        // keys follow in this order.
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["displayName"] = entry.displayName;
        if (entry.usageRank)
            item["usageRank"] = *entry.usageRank;
        if (entry.usageScore)
            item["usageScore"] = *entry.usageScore;
        if (entry.lastUsedAt)
            item["lastUsedAt"] = *entry.lastUsedAt;
        if (entry.launchCount)
            item["launchCount"] = *entry.launchCount;
        // An empty signal list is left out like an absent one, and only each signal's source is
        // passed on, not its date or count.
        if (entry.usageSignals && !entry.usageSignals->empty()) {
            nlohmann::ordered_json sources = nlohmann::ordered_json::array();
            for (const auto& signal : *entry.usageSignals)
                sources.push_back(signal.source);
            item["usageSignalSources"] = std::move(sources);
        }
        context.push_back(std::move(item));
    }
    return context;
}

std::optional<std::string> parseResolvedApplicationName(std::string_view text,
                                                        const std::vector<std::string>& installedApps) {
    std::string answer = trimmed(text);
    // Keeps the span from the first '{' to the last '}', so prose or fences around the JSON are
    // dropped; text without braces is parsed whole.
    const auto open = answer.find('{');
    const auto close = answer.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close >= open) {
        answer = answer.substr(open, close - open + 1);
    }
    if (answer.empty())
        return std::nullopt;
    const auto parsed = parseJsonIfValid(answer);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& object = *parsed;
    const auto app = object.find("app");
    // A non-string value such as {"app": null} gives none.
    if (app == object.end() || !app->is_string())
        return std::nullopt;
    const std::string wanted = trimmed(app->get_ref<const std::string&>());
    // The first listed name equal to the answer, ignoring case and diacritics, wins and is
    // returned in the list's own spelling.
    for (const auto& name : installedApps) {
        if (equalsIgnoringCaseAndDiacritics(name, wanted))
            return name;
    }
    return std::nullopt;
}

std::pair<std::string, ApplicationCatalogEntry>
resolveApplicationAnswer(std::string_view answer, const std::string& requested,
                         const std::vector<std::string>& installedApps,
                         const std::vector<ApplicationCatalogEntry>& entries) {
    auto resolved = parseResolvedApplicationName(answer, installedApps);
    if (!resolved) {
        throw QuilloraError("Unable to open application: " + requested +
                            ". No close installed application match was found.");
    }
    // When several entries match the resolved name, the most used one is returned.
    auto entry = resolveCatalogEntryByUsage(*resolved, entries);
    if (!entry) {
        throw QuilloraError("Unable to open application: " + requested +
                            ". The resolved application is not in the installed application catalog.");
    }
    return {std::move(*resolved), std::move(*entry)};
}

} // namespace quillora
