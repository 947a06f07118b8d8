/*
 * Writes a merged document set into this computer's configuration folder, and trims the backups
 * that writing leaves. apply compares each name of the two sets and refuses to write through
 * symbolic links. Before the first change it saves all of `replacing` once as a JSON backup.
 * Settings go through applicablePreferences and prompt documents through applicablePromptDocument,
 * so this computer's own values survive. pruneBackups deletes the oldest backup files.
 */
#include "account/student_sync_documents.h"

#include "credentials/core/quillora_error.h"
#include "util/atomic_file.h"
#include "util/json_writer.h"
#include "util/text.h"
#include "util/uuid.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace quillora::StudentSyncDocuments {

namespace fs = std::filesystem;

namespace {

const char* const kLinkRefusal = "同步拒絕寫入符號連結：";

bool isPromptDocumentName(std::string_view name) {
    // Matches USER.md or any USER-….md; student_sync_documents.cpp holds the same rule.
    return name == kUserPromptName || (startsWith(name, "USER-") && endsWith(name, ".md"));
}

bool isSymlink(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A missing path counts as no link. Any other failure to inspect throws instead of being read
    // as no link.
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("cannot inspect", path, error);
    return fs::is_symlink(status);
}

bool occupied(const fs::path& path) {
    std::error_code error;
    // Anything at the path counts, a link included; a failed inspection yields a status that
    // counts as empty.
    return fs::exists(fs::symlink_status(path, error));
}

std::optional<std::string> currentText(const fs::path& file) {
    try {
        // An oversized file reads as one byte more than the limit, and FinalLink::refuse keeps a
        // link at the name from being followed.
        return readFileHead(file, kMaxDocumentBytes + 1, FinalLink::refuse);
    } catch (...) {
        return std::nullopt; // written as if the file held something else
    }
}

} // namespace

bool apply(const StudentDocumentSet& documents, const StudentDocumentSet& replacing, const QuilloraPaths& paths,
           const LocalSettingsLoader& loadLocalSettings, const StudentWithheldNames& withheld) {
    // Only `documents` is validated; `replacing` is only compared and backed up.
    validate(documents);

    // Withheld names are left out here, so nothing at them is compared, written or removed.
    std::set<std::string> names;
    for (const auto* set : {&documents, &replacing})
        for (const auto& [name, text] : *set)
            if (!withheld.contains(name))
                names.insert(name);

    const auto differs = [&](const std::string& name) {
        const auto a = documents.find(name);
        const auto b = replacing.find(name);
        if (a == documents.end() || b == replacing.end())
            return (a == documents.end()) != (b == replacing.end());
        return a->second != b->second;
    };
    // Folders that files are written into are judged before anything is written: a link there would carry
    // the documents or the backup out of the configuration folder.
    const bool anyChange = std::any_of(names.begin(), names.end(), differs);
    // The backup folder is checked whenever anything differs, even if each difference later turns
    // out to need no write.
    if (anyChange && isSymlink(paths.localDir / kBackupFolder))
        throw QuilloraError(kLinkRefusal + std::string(kBackupFolder));
    // The conflict folder is checked only when a conflict-copy name differs, since only those
    // names map into it through targetFile.
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& name) { return startsWith(name, kConflictPrefix) && differs(name); }) &&
        isSymlink(paths.localDir / kConflictFolder))
        throw QuilloraError(kLinkRefusal + std::string(kConflictFolder));

    bool backedUp = false;
    // Runs at most once per call, just before the first write or removal, so a call that changes
    // nothing leaves no backup. The whole of `replacing`, not only the changed names, goes into a
    // new UUID-named file.
    const auto ensureBackup = [&] {
        if (backedUp)
            return;
        const fs::path folder = paths.localDir / kBackupFolder;
        createOwnerOnlyDirectories(folder);
        nlohmann::json replaced = nlohmann::json::object();
        for (const auto& [name, text] : replacing)
            replaced[name] = text;
        writeFileAtomically(folder / (makeUuid() + ".json"), toJsonText(replaced, kCompactJson));
        backedUp = true;
    };

    bool changed = false;
    // Names go in ascending order. When a link is found at a later name, the files of earlier
    // names have already been written.
    for (const auto& name : names) {
        if (!differs(name))
            continue;
        const fs::path target = targetFile(name, paths);
        if (isSymlink(target))
            throw QuilloraError(kLinkRefusal + name);
        const auto incoming = documents.find(name);

        if (incoming == documents.end()) {
            // A name missing from `documents` with nothing at its file needs neither a backup nor
            // a removal.
            if (name == kSettingsName || !occupied(target))
                continue; // the local settings file is never removed
            ensureBackup();
            fs::remove(target);
            changed = true;
            continue;
        }

        if (name == kSettingsName) {
            // Settings are compared as decoded configuration fields, not as text. A cloud document
            // that differs only in layout or in local-only values writes nothing.
            const AppConfig local = loadLocalSettings();
            const AppConfig applied = applicablePreferences(incoming->second, local);
            if (configFields(applied) == configFields(local))
                continue;
            ensureBackup();
            createOwnerOnlyDirectories(paths.localSettings.parent_path());
            applied.write(paths.localSettings);
            changed = true;
            continue;
        }

        const std::optional<std::string> current = currentText(target);
        // For prompt documents the current file is passed in, so its direct-input credential names
        // are kept; an unreadable file passes none and keeps none.
        const std::string content =
            isPromptDocumentName(name) ? applicablePromptDocument(incoming->second, current) : incoming->second;
        // Equal text skips the name without taking a backup.
        if (current == content)
            continue;
        ensureBackup();
        createOwnerOnlyDirectories(target.parent_path());
        writeFileAtomically(target, content);
        changed = true;
    }
    return changed;
}

std::size_t pruneBackups(const QuilloraPaths& paths) {
    struct Entry {
        fs::file_time_type modified;
        fs::path path;
    };
    // Only regular .json files, links excluded, with a readable modification time are counted.
    // Entries that fail these checks are skipped and never deleted.
    std::vector<Entry> entries;
    try {
        std::error_code error;
        for (fs::directory_iterator it(paths.localDir / kBackupFolder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() != ".json")
                continue;
            std::error_code entryError;
            const fs::file_status status = it->symlink_status(entryError);
            if (entryError || !fs::is_regular_file(status))
                continue;
            const fs::file_time_type modified = it->last_write_time(entryError);
            if (entryError)
                continue;
            entries.push_back({modified, it->path()});
        }
        // A backup folder that is missing, or fails during listing, deletes nothing.
        if (error)
            return 0;
    } catch (...) {
        return 0;
    }
    if (entries.size() <= kKeptBackups)
        return 0;
    // Oldest first; stable_sort keeps directory order among equal times.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    // For example 60 backups delete the 10 oldest, and 1200 delete 1000, leaving 200 for later
    // calls.
    const std::size_t doomed = std::min(entries.size() - kKeptBackups, kMaxBackupsPrunedPerCall);
    std::size_t deleted = 0;
    for (std::size_t i = 0; i < doomed; ++i) {
        std::error_code error;
        // Only removals that report success are counted, so a failure just lowers the returned
        // number.
        if (fs::remove(entries[i].path, error) && !error)
            ++deleted;
    }
    return deleted;
}

} // namespace quillora::StudentSyncDocuments
