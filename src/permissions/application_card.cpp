/*
 * Builds what the permission panel shows for desktop entries: uniqueApplicationEntries narrows a
 * file list to distinct ".desktop" files, and applicationCard turns one of them into a name and an
 * optional icon path. The card starts from the file's stem, and each field is overwritten only
 * when the entry supplies a usable value, so any failure still leaves a card that can be shown.
 */
#include "permissions/application_card.h"

#include "os/desktop_entry.h"

#include <algorithm>
#include <cctype>

namespace quillora {

bool isApplicationEntry(const std::filesystem::path& file) {
    auto extension = file.extension().string();
    // Lower-cases through unsigned char so std::tolower never sees a negative value; "App.DESKTOP"
    // therefore matches.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension == ".desktop";
}

std::vector<std::filesystem::path> uniqueApplicationEntries(const std::vector<std::filesystem::path>& files) {
    std::vector<std::filesystem::path> result;
    for (const auto& file : files) {
        if (!isApplicationEntry(file))
            continue;
        // Compares lexically normal forms, so "a/./b.desktop" and "a/b.desktop" count as one file;
        // the normal form of the first spelling is the one kept.
        const auto normal = file.lexically_normal();
        if (std::find(result.begin(), result.end(), normal) == result.end())
            result.push_back(normal);
    }
    return result;
}

ApplicationCard applicationCard(const std::filesystem::path& entryFile, const std::string& locale) {
    // Starts from the stem, so "/usr/share/applications/foo.desktop" is named "foo" until a
    // non-empty localized Name replaces it.
    ApplicationCard card{entryFile.stem().string(), std::nullopt};
    try {
        const auto entry = DesktopEntry::read(entryFile);
        if (const auto name = entry.localizedValue("Name", locale); name && !name->empty())
            card.name = *name;
        const auto icon = entry.value("Icon");
        if (!icon || icon->empty())
            return card;
        const std::filesystem::path iconPath(*icon);
        std::vector<std::filesystem::path> candidates;
        if (iconPath.is_absolute()) {
            candidates.push_back(iconPath);
        } else {
            const auto folder = entryFile.parent_path();
            // For an Icon of "foo" the order is foo.svg beside the entry, then the hicolor
            // scalable one, then the same two with .png; the first existing regular file wins.
            for (const char* extension : {".svg", ".png"}) {
                candidates.push_back(folder / "icons" / (*icon + extension));
                candidates.push_back(folder.parent_path() / "icons/hicolor/scalable/apps" / (*icon + extension));
            }
        }
        for (const auto& candidate : candidates) {
            std::error_code error;
            // The error_code overload keeps an unreadable candidate from throwing, so it just
            // counts as absent.
            if (std::filesystem::is_regular_file(candidate, error)) {
                card.icon = candidate;
                break;
            }
        }
    } catch (const std::exception&) {
        // An unreadable entry still gets a card with its file name.
    }
    return card;
}

} // namespace quillora
