/*
 * Builds, ranks, stores and reloads the catalogue of installed desktop applications.
 * scanInstalledApplications walks the application roots for ".desktop" files, reads GTK's
 * recently-used list once, collects usage signals per entry through applicationUsageSignals and
 * hands the entries to applyUsageRanking, which derives launch count, last use, score and rank.
 * The catalogue is written as JSON by writeInstalledApplicationCatalog and decoded again by
 * readInstalledApplicationCatalog. installedApplicationsOrRescan falls back to a scan-and-write
 * when reading fails, and installedApplicationsSource wraps that in a function that reads afresh
 * on every call.
 */
#include "ai/tools/installed_applications_catalog.h"

#include "credentials/core/quillora_error.h"
#include "os/desktop_entry.h"
#include "util/atomic_file.h"
#include "util/exception_description.h"
#include "util/json_reading.h"
#include "util/json_writer.h"
#include "util/localized_compare.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace quillora {

namespace {

// Decodes the five named XML entities and numeric references in decimal or hex: "a&amp;b" gives
// "a&b" and "&#x41;" gives "A". An '&' with no later ';' is kept as a plain '&', and an unknown
// name or a number stoul rejects is copied through verbatim, '&' and ';' included.
std::string xmlUnescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const auto end = text.find(';', i);
        if (end == std::string_view::npos) {
            out.push_back('&');
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name == "amp")
            out.push_back('&');
        else if (name == "lt")
            out.push_back('<');
        else if (name == "gt")
            out.push_back('>');
        else if (name == "quot")
            out.push_back('"');
        else if (name == "apos")
            out.push_back('\'');
        else if (name.size() > 1 && name[0] == '#') {
            try {
                const bool hex = name[1] == 'x' || name[1] == 'X';
                // The digits start after "#" or "#x"; stoul throws on "&#x;" (no digits) or an
                // out-of-range value, and the catch below then keeps the reference as written.
                const auto code = std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
                out += encodeUtf8(static_cast<char32_t>(code));
            } catch (const std::exception&) {
                out.append(text.substr(i, end - i + 1));
            }
        } else {
            out.append(text.substr(i, end - i + 1));
        }
        // Jumps to the ';'; the loop's ++i then resumes after it.
        i = end;
    }
    return out;
}

// Returns the unescaped, quoted value of attribute `name` in an element's text. A match counts
// only when a space, tab or newline precedes it, so "name" inside "filename" is passed over and
// the search goes on after it. Spaces, but not tabs, may surround '='. The first well-placed match
// decides: an unquoted or unterminated value gives nullopt rather than a later match.
std::optional<std::string> xmlAttribute(std::string_view element, std::string_view name) {
    std::size_t from = 0;
    while (true) {
        const auto at = element.find(name, from);
        if (at == std::string_view::npos)
            return std::nullopt;
        from = at + name.size();
        // at > 0 is required because a name at the very start has no preceding character to test.
        const bool boundary = at > 0 && (element[at - 1] == ' ' || element[at - 1] == '\t' || element[at - 1] == '\n');
        std::size_t cursor = from;
        while (cursor < element.size() && element[cursor] == ' ')
            ++cursor;
        if (!boundary || cursor >= element.size() || element[cursor] != '=')
            continue;
        ++cursor;
        while (cursor < element.size() && element[cursor] == ' ')
            ++cursor;
        if (cursor >= element.size() || (element[cursor] != '"' && element[cursor] != '\''))
            return std::nullopt;
        const char quote = element[cursor];
        const auto close = element.find(quote, cursor + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        return xmlUnescape(element.substr(cursor + 1, close - cursor - 1));
    }
}

// The program an exec line names, without its folder: "'/usr/bin/gedit' %u" gives "gedit".
std::string programName(std::string_view exec) {
    std::string first;
    try {
        // Single quotes become double quotes before splitting; a line splitExecLine rejects gives
        // an empty name rather than an error.
        auto words = splitExecLine(replaceAll(std::string(exec), "'", "\""));
        if (!words.empty())
            first = words.front();
    } catch (const DesktopEntryError&) {
        return {};
    }
    return std::filesystem::path(first).filename().string();
}

// Recently-used records weigh 0.9, program file dates 0.2 and any other source 0.5; usageScore
// uses the largest weight among an entry's signals.
double sourceWeight(const std::string& source) {
    if (source == kRecentlyUsedSignalSource || source == "macos_spotlight_metadata")
        return 0.9;
    if (source == kProgramFileDatesSignalSource || source == "macos_bundle_metadata")
        return 0.2;
    return 0.5;
}

// The source is always written; an unset lastUsedAt or launchCount is left out rather than written
// as null.
nlohmann::json signalJSON(const ApplicationUsageSignal& signal) {
    nlohmann::json json = {{"source", signal.source}};
    if (signal.lastUsedAt)
        json["lastUsedAt"] = *signal.lastUsedAt;
    if (signal.launchCount)
        json["launchCount"] = *signal.launchCount;
    return json;
}

// The four string fields are always written and each optional only when set; usageSignals present
// but empty still yields an empty array.
nlohmann::json entryJSON(const ApplicationCatalogEntry& entry) {
    nlohmann::json json = {{"displayName", entry.displayName},
                           {"launchTarget", entry.launchTarget},
                           {"source", entry.source},
                           {"cachedAt", entry.cachedAt}};
    if (entry.usageScore) {
        // Whole scores (0, 1) are written as plain integers, the way the file has always held them.
        if (*entry.usageScore == std::floor(*entry.usageScore))
            json["usageScore"] = static_cast<std::int64_t>(*entry.usageScore);
        else
            json["usageScore"] = *entry.usageScore;
    }
    if (entry.usageRank)
        json["usageRank"] = *entry.usageRank;
    if (entry.lastUsedAt)
        json["lastUsedAt"] = *entry.lastUsedAt;
    if (entry.launchCount)
        json["launchCount"] = *entry.launchCount;
    if (entry.usageSignals) {
        nlohmann::json signals = nlohmann::json::array();
        for (const auto& signal : *entry.usageSignals)
            signals.push_back(signalJSON(signal));
        json["usageSignals"] = std::move(signals);
    }
    return json;
}

// Takes a pointer to one of json's type tests (is_string, is_array…) and throws QuilloraError
// naming the key when it is absent or of the wrong type. The returned reference points into
// `object`, so it must not outlive it.
const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key,
                                     bool (nlohmann::json::*is)() const noexcept) {
    const auto found = object.find(key);
    if (found == object.end() || !((*found).*is)())
        throw QuilloraError(std::string("Installed application catalog has a missing or invalid \"") + key + "\"");
    return *found;
}

// Absent or JSON null gives nullopt, but a present value of the wrong type throws; with is_number
// a double member also accepts integers such as 1.
template <typename T>
std::optional<T> optionalMember(const nlohmann::json& object, const char* key,
                                bool (nlohmann::json::*is)() const noexcept) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!((*found).*is)())
        throw QuilloraError(std::string("Installed application catalog has an invalid \"") + key + "\"");
    return found->get<T>();
}

// Reverses entryJSON. A missing required field, a non-object entry or any malformed signal throws,
// and since readInstalledApplicationCatalog does not catch it, one bad entry fails the whole file.
ApplicationCatalogEntry decodeEntry(const nlohmann::json& json) {
    if (!json.is_object())
        throw QuilloraError("Installed application catalog has an entry that is not an object");
    ApplicationCatalogEntry entry;
    entry.displayName = requiredMember(json, "displayName", &nlohmann::json::is_string).get<std::string>();
    entry.launchTarget = requiredMember(json, "launchTarget", &nlohmann::json::is_string).get<std::string>();
    entry.source = requiredMember(json, "source", &nlohmann::json::is_string).get<std::string>();
    entry.cachedAt = requiredMember(json, "cachedAt", &nlohmann::json::is_string).get<std::string>();
    entry.usageScore = optionalMember<double>(json, "usageScore", &nlohmann::json::is_number);
    entry.usageRank = optionalMember<std::int64_t>(json, "usageRank", &nlohmann::json::is_number_integer);
    entry.lastUsedAt = optionalMember<std::string>(json, "lastUsedAt", &nlohmann::json::is_string);
    entry.launchCount = optionalMember<std::int64_t>(json, "launchCount", &nlohmann::json::is_number_integer);
    // Absent or null usageSignals leaves the entry with no signals; an empty array gives an empty
    // vector.
    if (const auto signals = json.find("usageSignals"); signals != json.end() && !signals->is_null()) {
        if (!signals->is_array())
            throw QuilloraError("Installed application catalog has an invalid \"usageSignals\"");
        std::vector<ApplicationUsageSignal> decoded;
        for (const auto& signal : *signals) {
            if (!signal.is_object())
                throw QuilloraError("Installed application catalog has a usage signal that is not an object");
            decoded.push_back(
                {requiredMember(signal, "source", &nlohmann::json::is_string).get<std::string>(),
                 optionalMember<std::string>(signal, "lastUsedAt", &nlohmann::json::is_string),
                 optionalMember<std::int64_t>(signal, "launchCount", &nlohmann::json::is_number_integer)});
        }
        entry.usageSignals = std::move(decoded);
    }
    return entry;
}

// A timestamp of exactly zero counts as unknown, so the caller can fall back to another date; the
// nanoseconds are dropped, so the result is whole seconds.
std::optional<SystemTime> fileDate(const struct timespec& time) {
    if (time.tv_sec == 0 && time.tv_nsec == 0)
        return std::nullopt;
    return SystemTime(std::chrono::seconds(time.tv_sec));
}

} // namespace

// XDG_DATA_HOME is only used when it is an absolute path; otherwise HOME/.local/share is used, and
// with neither set (or HOME empty) recentlyUsedFile stays unset, so the scan sees no recent uses.
ApplicationScanContext applicationScanContext(const Environment& environment) {
    ApplicationScanContext context;
    context.locale = messagesLocale(environment);
    context.currentDesktops = currentDesktops(environment);
    context.environment = environment;
    const auto dataHome = environment.find("XDG_DATA_HOME");
    const auto home = environment.find("HOME");
    if (dataHome != environment.end() && startsWith(dataHome->second, "/"))
        context.recentlyUsedFile = std::filesystem::path(dataHome->second) / "recently-used.xbel";
    else if (home != environment.end() && !home->second.empty())
        context.recentlyUsedFile = std::filesystem::path(home->second) / ".local/share/recently-used.xbel";
    return context;
}

std::vector<std::filesystem::path> defaultInstalledApplicationRoots(const Environment& environment) {
    return xdgApplicationFolders(environment);
}

// Any failure reading the file gives an empty list. The text is scanned for "<bookmark:application
// " tags without a full XML parse, each element ending at its first '>'. Bookmarks with no or an
// empty name are skipped.
std::vector<RecentApplicationUse> readRecentlyUsedApplications(const std::filesystem::path& file) {
    std::string text;
    try {
        text = readFile(file);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<RecentApplicationUse> uses;
    constexpr std::string_view kTag = "<bookmark:application ";
    // The next search starts after this tag, so each tag is visited once.
    for (auto at = text.find(kTag); at != std::string::npos; at = text.find(kTag, at + kTag.size())) {
        const auto end = text.find('>', at);
        // A tag with no closing '>' ends the scan, keeping what was found so far.
        if (end == std::string::npos)
            break;
        const std::string_view element(text.data() + at, end - at);
        const auto name = xmlAttribute(element, "name");
        if (!name || name->empty())
            continue;
        const std::string program = programName(xmlAttribute(element, "exec").value_or(""));
        // A missing count means one use; a negative one is clamped to 0 and an unparseable one
        // keeps the default 1.
        std::int64_t count = 1;
        if (const auto countText = xmlAttribute(element, "count")) {
            try {
                count = std::max<std::int64_t>(0, std::stoll(*countText));
            } catch (const std::exception&) {
            }
        }
        const auto modified = parseIso8601(xmlAttribute(element, "modified").value_or(""));
        // Bookmarks with the same name and program merge into one use: counts 3 and 2 give 5, and
        // the later modified date is kept.
        auto existing = std::find_if(uses.begin(), uses.end(), [&](const RecentApplicationUse& use) {
            return use.name == *name && use.program == program;
        });
        if (existing == uses.end()) {
            uses.push_back({*name, program, count, modified});
            continue;
        }
        existing->count += count;
        if (modified && (!existing->lastUsed || *modified > *existing->lastUsed))
            existing->lastUsed = modified;
    }
    return uses;
}

// Reads the desktop file again; an unreadable file gives no signals. A recent use matches when its
// name equals the desktop file ID without ".desktop" or the entry's unlocalized Name (both
// ignoring case), or its program equals the entry's program without folder. All matching uses are
// summed into one signal.
std::vector<ApplicationUsageSignal> applicationUsageSignals(const std::filesystem::path& entryFile,
                                                            const std::string& desktopFileId,
                                                            const std::vector<RecentApplicationUse>& recentUses,
                                                            const ApplicationScanContext& context) {
    std::vector<ApplicationUsageSignal> signals;
    std::optional<DesktopEntry> entry;
    try {
        entry = DesktopEntry::read(entryFile);
    } catch (const std::exception&) {
        return signals;
    }
    std::string program;
    if (const auto exec = entry->value("Exec")) {
        try {
            const auto words = splitExecLine(*exec);
            if (!words.empty())
                program = words.front();
        } catch (const DesktopEntryError&) {
        }
    }
    const std::string programBase = std::filesystem::path(program).filename().string();
    std::string id = desktopFileId;
    // "org.gnome.gedit.desktop" becomes "org.gnome.gedit"; eight is the length of ".desktop".
    if (endsWith(id, ".desktop"))
        id.resize(id.size() - 8);
    const std::string name = entry->value("Name").value_or("");

    std::int64_t count = 0;
    std::optional<SystemTime> lastUsed;
    bool matched = false;
    for (const auto& use : recentUses) {
        const bool same = equalsIgnoringCase(use.name, id) || (!name.empty() && equalsIgnoringCase(use.name, name)) ||
                          (!programBase.empty() && use.program == programBase);
        if (!same)
            continue;
        matched = true;
        count += use.count;
        if (use.lastUsed && (!lastUsed || *use.lastUsed > *lastUsed))
            lastUsed = use.lastUsed;
    }
    // A match whose counts sum to 0 still yields a signal, carrying count 0.
    if (matched) {
        ApplicationUsageSignal signal{kRecentlyUsedSignalSource, std::nullopt, count};
        if (lastUsed)
            signal.lastUsedAt = formatIso8601Utc(*lastUsed);
        signals.push_back(std::move(signal));
    }

    const std::string tryExec = entry->value("TryExec").value_or("");
    // TryExec, when set, is preferred over the Exec program for locating the file; the file-date
    // signal carries a date but no launch count.
    const auto programFile = findProgram(tryExec.empty() ? program : tryExec, context.environment);
    struct stat info {};
    if (programFile && ::stat(programFile->c_str(), &info) == 0) {
        // The access date is tried first and the modification date only when the access date is
        // zero.
        auto date = fileDate(info.st_atim);
        if (!date)
            date = fileDate(info.st_mtim);
        if (date)
            signals.push_back({kProgramFileDatesSignalSource, formatIso8601Utc(*date), std::nullopt});
    }
    return signals;
}

std::vector<ApplicationCatalogEntry> scanInstalledApplications(SystemTime now,
                                                               const std::vector<std::filesystem::path>& roots,
                                                               const ApplicationScanContext& context,
                                                               const Clock& clock) {
    const std::string cachedAt = formatIso8601Utc(now);
    const auto recentUses = context.recentlyUsedFile ? readRecentlyUsedApplications(*context.recentlyUsedFile)
                                                     : std::vector<RecentApplicationUse>{};
    // seenIds spans all roots so an ID from an earlier root blocks the same ID in later ones;
    // byName is keyed by lower-cased display name, and as a std::map it yields entries in key
    // order before ranking.
    std::set<std::string> seenIds;
    std::map<std::string, ApplicationCatalogEntry> byName;
    for (const auto& root : roots) {
        std::error_code error;
        if (!std::filesystem::is_directory(root, error))
            continue;
        std::vector<std::filesystem::path> files;
        // Unreadable subfolders are skipped; a root that cannot be opened is skipped entirely.
        std::filesystem::recursive_directory_iterator it(
            root, std::filesystem::directory_options::skip_permission_denied, error);
        if (error)
            continue;
        for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            // An error while advancing stops this root's walk, but the files already collected are
            // still used.
            if (error)
                break;
            const auto& path = it->path();
            // Hidden folders are not descended into, and hidden files are ignored.
            if (startsWith(path.filename().string(), ".")) {
                if (it->is_directory(error))
                    it.disable_recursion_pending();
                continue;
            }
            if (path.extension() == ".desktop" && it->is_regular_file(error))
                files.push_back(path);
        }
        // The directory order is arbitrary; name order makes the first of two equal names predictable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // The desktop file ID is the path below the root with '/' turned into '-':
            // "kde/foo.desktop" gives "kde-foo.desktop".
            const std::string id = replaceAll(file.lexically_relative(root).generic_string(), "/", "-");
            // An ID in an earlier folder overrides the later ones, hidden or not: that is how a user hides an entry.
            if (!seenIds.insert(id).second)
                continue;
            std::optional<DesktopEntry> entry;
            try {
                entry = DesktopEntry::read(file);
            } catch (const std::exception&) {
                continue;
            }
            if (!entry->isVisibleApplication(context.currentDesktops))
                continue;
            // An entry whose non-empty TryExec cannot be found on PATH is dropped, yet its ID is
            // already in seenIds, so later roots cannot supply it either.
            if (const auto tryExec = entry->value("TryExec");
                tryExec && !tryExec->empty() && !findProgram(*tryExec, context.environment))
                continue;
            const std::string displayName = trimmed(entry->localizedValue("Name", context.locale).value_or(""));
            if (displayName.empty())
                continue;
            const std::string key = toLowerUnicode(displayName);
            // With two entries of the same name (ignoring case), the one seen first, by root order
            // and then path order, is kept.
            if (byName.count(key))
                continue;
            ApplicationCatalogEntry catalogEntry;
            catalogEntry.displayName = displayName;
            catalogEntry.launchTarget = file.string();
            catalogEntry.source = "applications_folder";
            catalogEntry.cachedAt = cachedAt;
            auto signals = applicationUsageSignals(file, id, recentUses, context);
            if (!signals.empty())
                catalogEntry.usageSignals = std::move(signals);
            byName.emplace(key, std::move(catalogEntry));
        }
    }
    std::vector<ApplicationCatalogEntry> entries;
    entries.reserve(byName.size());
    for (auto& [key, entry] : byName)
        entries.push_back(std::move(entry));
    // Ranking uses the clock's time at this point, not `now`, which only sets cachedAt.
    return applyUsageRanking(std::move(entries), clock.now());
}

// The largest launch count among the signals, not their sum; nullopt when no signal carries one.
std::optional<std::int64_t> entryLaunchCount(const ApplicationCatalogEntry& entry) {
    std::optional<std::int64_t> largest;
    if (!entry.usageSignals)
        return largest;
    for (const auto& signal : *entry.usageSignals) {
        if (signal.launchCount && (!largest || *signal.launchCount > *largest))
            largest = signal.launchCount;
    }
    return largest;
}

// Keeps the signal string with the latest parsed date, returned as written rather than
// reformatted. An unparseable date counts as SystemTime::min, so it is kept only until a parseable
// one comes along.
std::optional<std::string> entryLastUsedAt(const ApplicationCatalogEntry& entry) {
    std::optional<std::string> kept;
    SystemTime keptDate = SystemTime::min();
    if (!entry.usageSignals)
        return kept;
    for (const auto& signal : *entry.usageSignals) {
        if (!signal.lastUsedAt)
            continue;
        const SystemTime date = parseIso8601(*signal.lastUsedAt).value_or(SystemTime::min());
        if (!kept || date > keptDate) {
            kept = signal.lastUsedAt;
            keptDate = date;
        }
    }
    return kept;
}

// countPart is log(count+1)/log(maxCount+1), so the most-launched entry gets 1. recencyPart is
// 1/(days/30+1), halving after 30 days, and a future date counts as 0 days and gives 1. Both
// present blend 0.35 recency and 0.65 count, scaled by the largest source weight. For example,
// count 3 with max 15 gives 0.5, 30 days gives 0.5, and weight 0.9 gives 0.45.
double usageScore(const ApplicationCatalogEntry& entry, std::int64_t maxCount, SystemTime now) {
    std::optional<double> countPart;
    if (maxCount >= 1 && entry.launchCount)
        countPart = std::log(static_cast<double>(*entry.launchCount) + 1) / std::log(static_cast<double>(maxCount) + 1);
    std::optional<double> recencyPart;
    if (entry.lastUsedAt) {
        if (const auto lastUsed = parseIso8601(*entry.lastUsedAt)) {
            const double days = std::max(0.0, std::chrono::duration<double>(now - *lastUsed).count() / 86400.0);
            recencyPart = 1.0 / (days / 30.0 + 1.0);
        }
    }
    // An entry without signals keeps weight 0 and so scores 0.
    double weight = 0;
    if (entry.usageSignals) {
        for (const auto& signal : *entry.usageSignals)
            weight = std::max(weight, sourceWeight(signal.source));
    }
    double raw = 0;
    if (countPart && recencyPart)
        raw = weight * (0.35 * *recencyPart + 0.65 * *countPart);
    else if (countPart)
        raw = weight * *countPart;
    else if (recencyPart)
        raw = weight * *recencyPart;
    // Also catches NaN, which fails every comparison; the result is capped at 1 and rounded to
    // three decimals.
    if (!(raw > 0))
        return 0;
    return std::round(std::min(raw, 1.0) * 1000.0) / 1000.0;
}

// The maximum launch count is found over all entries first, because each score divides by it.
// launchCount and lastUsedAt are then recomputed from the signals, replacing any values the
// entries held. The stable sort orders by score descending, then by later lastUsedAt when both
// parse and differ, then by localized name; ranks start at 1.
std::vector<ApplicationCatalogEntry> applyUsageRanking(std::vector<ApplicationCatalogEntry> entries, SystemTime now) {
    std::int64_t maxCount = 0;
    for (const auto& entry : entries)
        maxCount = std::max(maxCount, entryLaunchCount(entry).value_or(0));
    for (auto& entry : entries) {
        entry.launchCount = entryLaunchCount(entry);
        entry.lastUsedAt = entryLastUsedAt(entry);
        entry.usageScore = usageScore(entry, maxCount, now);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ApplicationCatalogEntry& a, const ApplicationCatalogEntry& b) {
                         const double scoreA = a.usageScore.value_or(0);
                         const double scoreB = b.usageScore.value_or(0);
                         if (scoreA != scoreB)
                             return scoreA > scoreB;
                         if (a.lastUsedAt && b.lastUsedAt) {
                             const auto dateA = parseIso8601(*a.lastUsedAt);
                             const auto dateB = parseIso8601(*b.lastUsedAt);
                             if (dateA && dateB && *dateA != *dateB)
                                 return *dateA > *dateB;
                         }
                         return localizedStandardCompare(a.displayName, b.displayName) < 0;
                     });
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].usageRank = static_cast<std::int64_t>(i + 1);
    return entries;
}

std::string installedApplicationCatalogJSON(const std::vector<ApplicationCatalogEntry>& applications) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : applications)
        list.push_back(entryJSON(entry));
    return toJsonText(nlohmann::json{{"applications", std::move(list)}}, kPrettyJson);
}

void writeInstalledApplicationCatalog(const std::filesystem::path& file,
                                      const std::vector<ApplicationCatalogEntry>& applications) {
    // The parent folder is created, owner-only, before the atomic write so the write has a folder
    // to land in.
    createOwnerOnlyDirectories(file.parent_path());
    writeFileAtomically(file, installedApplicationCatalogJSON(applications));
}

std::vector<ApplicationCatalogEntry> readInstalledApplicationCatalog(const std::filesystem::path& file) {
    // Errors from reading the file are not caught here and reach the caller.
    const std::string text = readFile(file);
    const auto parsed = parseJsonIfValid(text);
    if (!parsed || !parsed->is_object())
        throw QuilloraError("Installed application catalog is not a JSON object: " + file.string());
    const auto& json = *parsed;
    // The top level must be an object with an "applications" array; each item is decoded in file
    // order.
    const auto& list = requiredMember(json, "applications", &nlohmann::json::is_array);
    std::vector<ApplicationCatalogEntry> entries;
    for (const auto& item : list)
        entries.push_back(decodeEntry(item));
    return entries;
}

std::vector<ApplicationCatalogEntry> installedApplicationsOrRescan(const std::filesystem::path& file,
                                                                   const Environment& environment,
                                                                   QuilloraLogger& logger, const Clock& clock) {
    try {
        return readInstalledApplicationCatalog(file);
    } catch (...) {
        logger.error("Installed application catalog load failed; refreshing once. path=" + file.string() +
                     ", error=" + exceptionDescription(std::current_exception()));
    }
    // The clock is read twice: once for cachedAt and once inside the scan for ranking. A failing
    // write after the scan propagates, and the scanned entries are then not returned.
    auto entries = scanInstalledApplications(clock.now(), defaultInstalledApplicationRoots(environment),
                                             applicationScanContext(environment), clock);
    writeInstalledApplicationCatalog(file, entries);
    return entries;
}

std::function<std::vector<ApplicationCatalogEntry>()>
installedApplicationsSource(std::filesystem::path file, std::function<Environment()> environment, QuilloraLogger& logger,
                            const Clock& clock) {
    // The logger and clock are captured by reference; an empty environment function means the
    // process environment, read at each call. The file is read anew every call, with no caching.
    return [file = std::move(file), environment = std::move(environment), &logger, &clock] {
        return installedApplicationsOrRescan(file, environment ? environment() : processEnvironment(), logger, clock);
    };
}

} // namespace quillora
