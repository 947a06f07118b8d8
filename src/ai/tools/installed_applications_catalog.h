#pragma once

#include "ai/tools/core/application_catalog_entry.h"
#include "config/quillora_logger.h"
#include "util/environment.h"
#include "util/time_format.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Usage evidence sources, with their weight in the score: the desktop's record of launches, and the dates of the
// program file. The macOS names stay known for a file written on a Mac.
inline constexpr const char* kRecentlyUsedSignalSource = "xdg_recently_used";
inline constexpr const char* kProgramFileDatesSignalSource = "program_file_dates";

// What the scan reads from the desktop besides the application folders.
struct ApplicationScanContext {
    std::string locale;                                    // messages locale, for the localized Name
    std::vector<std::string> currentDesktops;              // for OnlyShowIn and NotShowIn
    std::optional<std::filesystem::path> recentlyUsedFile; // GTK's recently-used.xbel
    Environment environment;                               // PATH, to find an entry's program
};

// The context of the session: its locale and desktops, and $XDG_DATA_HOME/recently-used.xbel.
ApplicationScanContext applicationScanContext(const Environment& environment);

// The application folders of the XDG data folders and the Flatpak exports, in their order of precedence.
std::vector<std::filesystem::path> defaultInstalledApplicationRoots(const Environment& environment);

// One entry per visible ".desktop" file below the roots (any depth, hidden names skipped); a desktop file ID seen
// in an earlier root hides the later ones, and the first entry of a display name (ignoring case) wins. Ranked with
// the clock's time when ranking begins; `now` is the entries' `cachedAt`. Never fails.
std::vector<ApplicationCatalogEntry> scanInstalledApplications(SystemTime now,
                                                               const std::vector<std::filesystem::path>& roots,
                                                               const ApplicationScanContext& context,
                                                               const Clock& clock);

// How often and when last an application registered using a file, per application, from GTK's recently-used list.
struct RecentApplicationUse {
    std::string name;    // the name the application registered
    std::string program; // the program of its exec line, without folder
    std::int64_t count = 0;
    std::optional<SystemTime> lastUsed;
};
// Uses summed over the list's bookmarks; an unreadable or missing list gives none.
std::vector<RecentApplicationUse> readRecentlyUsedApplications(const std::filesystem::path& file);

// The signals of one desktop entry: the recently-used record that names its desktop file ID, its Name or its
// program, then the access date (else the modification date) of its program file.
std::vector<ApplicationUsageSignal> applicationUsageSignals(const std::filesystem::path& entryFile,
                                                            const std::string& desktopFileId,
                                                            const std::vector<RecentApplicationUse>& recentUses,
                                                            const ApplicationScanContext& context);

// Fills launchCount, lastUsedAt, usageScore and usageRank and sorts by score, then later use, then name.
std::vector<ApplicationCatalogEntry> applyUsageRanking(std::vector<ApplicationCatalogEntry> entries, SystemTime now);
std::optional<std::int64_t> entryLaunchCount(const ApplicationCatalogEntry& entry);
std::optional<std::string> entryLastUsedAt(const ApplicationCatalogEntry& entry);
double usageScore(const ApplicationCatalogEntry& entry, std::int64_t maxCount, SystemTime now);

// The file's JSON, pretty-printed with sorted keys and absent fields left out.
std::string installedApplicationCatalogJSON(const std::vector<ApplicationCatalogEntry>& applications);
// Creates the folder and writes the file atomically; throws the failing step's error.
void writeInstalledApplicationCatalog(const std::filesystem::path& file,
                                      const std::vector<ApplicationCatalogEntry>& applications);
// The entries of the file; throws QuilloraError naming the problem when it cannot be read or decoded.
std::vector<ApplicationCatalogEntry> readInstalledApplicationCatalog(const std::filesystem::path& file);

// The tool host's read: the file's entries, or, when it cannot be read, a fresh scan of the default roots written
// anew (the failure logged at ERROR first). Throws the write's error.
std::vector<ApplicationCatalogEntry> installedApplicationsOrRescan(const std::filesystem::path& file,
                                                                   const Environment& environment,
                                                                   QuilloraLogger& logger, const Clock& clock);

// What the runtime hands to the desktop text input service as its catalogue: each call reads `file` afresh
// (rescanning once, as above, when it cannot be read) with the environment of that moment. The logger and clock
// must outlive the function.
std::function<std::vector<ApplicationCatalogEntry>()>
installedApplicationsSource(std::filesystem::path file, std::function<Environment()> environment, QuilloraLogger& logger,
                            const Clock& clock);

} // namespace quillora
