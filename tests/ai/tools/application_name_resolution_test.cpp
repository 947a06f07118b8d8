/*
 * Tests how a requested application name is matched against the installed-application catalog.
 * Both sides are first normalised, a usage-based choice is made among the matches, the catalog is
 * reduced to a JSON context for a model, and the model's reply is read back into an installed
 * name. Matching is case- and accent-insensitive and ignores punctuation. Among several matches,
 * usage data is weighed ahead of how closely the name matches. A reply that does not name an
 * installed application, in any recognisable form, yields nothing.
 */
#include "ai/tools/application_name_resolution.h"

#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Builds a catalog entry with a launch target derived from the name and a fixed source and cache
// time. Rank and score stay unset unless given.
ApplicationCatalogEntry entry(std::string name, std::optional<std::int64_t> rank = std::nullopt,
                              std::optional<double> score = std::nullopt) {
    ApplicationCatalogEntry e;
    e.displayName = std::move(name);
    e.launchTarget = "/usr/share/applications/" + e.displayName + ".desktop";
    e.source = "applications_folder";
    e.cachedAt = "2025-03-01T08:15:30Z";
    e.usageRank = rank;
    e.usageScore = score;
    return e;
}

// Reduces the resolved entry to its display name, so expectations can compare plain optionals of
// strings.
std::optional<std::string> resolvedName(std::string_view request, const std::vector<ApplicationCatalogEntry>& apps) {
    const auto found = resolveCatalogEntryByUsage(request, apps);
    if (!found)
        return std::nullopt;
    return found->displayName;
}

TEST(ApplicationNameResolution, Normalisation) {
    // Normalisation lowercases, turns punctuation and hyphens into spaces, collapses runs of
    // spaces and trims. Non-Latin text survives unchanged, and text of only punctuation becomes
    // empty.
    EXPECT_EQ(normalizeApplicationMatchText("  --Visual  Studio-Code!! "), "visual studio code");
    EXPECT_EQ(normalizeApplicationMatchText("備忘錄 App"), "備忘錄 app");
    EXPECT_EQ(normalizeApplicationMatchText("!!!"), "");
}

// "code" matches a whole word of "Visual Studio Code" and "studio cod" also matches, yet a bare
// "cod" finds nothing. Accents fold, so "CAFE" finds "Café". A leading CJK run such as 微信 matches
// a longer CJK name.
TEST(ApplicationNameResolution, MatchingRules) {
    const std::vector<ApplicationCatalogEntry> apps{entry("Visual Studio Code"), entry("Café Bazaar"),
                                                    entry("微信輸入法")};
    EXPECT_EQ(resolvedName("code", apps), "Visual Studio Code");
    EXPECT_EQ(resolvedName("cod", apps), std::nullopt);
    EXPECT_EQ(resolvedName("studio cod", apps), "Visual Studio Code");
    EXPECT_EQ(resolvedName("cafe bazaar", apps), "Café Bazaar");
    EXPECT_EQ(resolvedName("CAFE", {entry("Café")}), "Café");
    EXPECT_EQ(resolvedName("微信", apps), "微信輸入法");
    // A blank request, or one of punctuation only, normalises to empty and matches nothing, even a
    // name that also normalises to empty.
    EXPECT_EQ(resolvedName("   ", apps), std::nullopt);
    EXPECT_EQ(resolvedName("?!", {entry("!!")}), std::nullopt);
}

TEST(ApplicationNameResolution, PrefersTheBestRankedCandidate) {
    // "Terminal Pro", with the smaller rank and larger score, beats the exact name "Terminal", so
    // usage outranks match closeness.
    const std::vector<ApplicationCatalogEntry> ranked{entry("Terminal Beta"), entry("Terminal", 3, 0.1),
                                                      entry("Terminal Pro", 2, 0.2)};
    EXPECT_EQ(resolvedName("terminal", ranked), "Terminal Pro");

    // Without any usage data the tie breaks by name, and "Alacritty Terminal" sorts first.
    const std::vector<ApplicationCatalogEntry> unranked{entry("Zed Terminal"), entry("Alacritty Terminal")};
    EXPECT_EQ(resolvedName("terminal", unranked), "Alacritty Terminal");
    // Names in the file browser's order: numbers by their value.
    EXPECT_EQ(resolvedName("editor", {entry("Editor 10"), entry("editor 9")}), "editor 9");

    // Equal scores: the later use wins over the name's order, whichever comes first.
    auto older = entry("Files A", std::nullopt, 0.5);
    older.lastUsedAt = "2025-01-01T00:00:00Z";
    auto newer = entry("Files B", std::nullopt, 0.5);
    newer.lastUsedAt = "2025-02-01T00:00:00Z";
    EXPECT_EQ(resolvedName("files", {older, newer}), "Files B");
    EXPECT_EQ(resolvedName("files", {newer, older}), "Files B");

    // A ranked entry beats an unranked one however high the unranked one's score, in either order.
    const auto unrankedHigh = entry("Terminal Beta", std::nullopt, 0.9);
    const auto rankedLow = entry("Terminal", 5, 0.1);
    // The ranked "Terminal" wins despite its 0.1 score against 0.9, and in both list orders.
    EXPECT_EQ(resolvedName("terminal", {unrankedHigh, rankedLow}), "Terminal");
    EXPECT_EQ(resolvedName("terminal", {rankedLow, unrankedHigh}), "Terminal");
}

// The context lists only fields that are set, in a fixed key order. launchTarget, source and
// cachedAt are left out. Usage signals shrink to their source names, duplicates kept and other
// signal fields dropped. installedApplicationNames keeps catalog order.
TEST(ApplicationNameResolution, ContextListsOnlySetFields) {
    auto full = entry("Firefox", 1, 0.512);
    full.lastUsedAt = "2025-03-01T08:15:30Z";
    full.launchCount = 10;
    full.usageSignals = std::vector<ApplicationUsageSignal>{{"recently_used", std::nullopt, 10},
                                                            {"recently_used", std::nullopt, std::nullopt}};
    const auto context = applicationResolutionContext({full, entry("Files")});
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(toJsonText(context[0], kCompactJson),
              R"({"displayName":"Firefox","usageRank":1,"usageScore":0.512,"lastUsedAt":"2025-03-01T08:15:30Z",)"
              R"("launchCount":10,"usageSignalSources":["recently_used","recently_used"]})");
    EXPECT_EQ(toJsonText(context[1], kCompactJson), R"({"displayName":"Files"})");
    EXPECT_EQ(installedApplicationNames({full, entry("Files")}), (std::vector<std::string>{"Firefox", "Files"}));
}

// The reply's JSON object is found inside surrounding prose and a code fence. Its "app" value is
// trimmed and matched like a request, and the installed spelling is returned. A null app, an app
// that is not installed, braces in reverse order, an empty reply and a top-level array all give
// nullopt.
TEST(ApplicationNameResolution, ReadsTheModelsAnswer) {
    const std::vector<std::string> installed{"Visual Studio Code", "Café"};
    EXPECT_EQ(parseResolvedApplicationName("Sure:\n```json\n{\"app\":\" visual studio CODE \"}\n```", installed),
              "Visual Studio Code");
    EXPECT_EQ(parseResolvedApplicationName(R"({"app":"CAFE"})", installed), "Café");
    EXPECT_EQ(parseResolvedApplicationName(R"({"app":null})", installed), std::nullopt);
    EXPECT_EQ(parseResolvedApplicationName(R"({"app":"Slack"})", installed), std::nullopt);
    EXPECT_EQ(parseResolvedApplicationName("} backwards {", installed), std::nullopt);
    EXPECT_EQ(parseResolvedApplicationName("", installed), std::nullopt);
    EXPECT_EQ(parseResolvedApplicationName(R"(["Café"])", installed), std::nullopt);
}

} // namespace
} // namespace quillora
