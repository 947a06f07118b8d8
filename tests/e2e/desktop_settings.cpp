/*
 * Helpers for end-to-end tests that read or change what a running program sees through its desktop
 * fixture: the clipboard as another X client reads it with xclip, the environment for the next
 * start, the local settings file, and the archived history entries. All but the clipboard reader
 * work on the desktop's environment list or files under its config folder.
 */
#include "desktop_settings.h"

#include "support/file_bytes.h"
#include "util/atomic_file.h"
#include "util/text.h"

#include <algorithm>
#include <stdexcept>

namespace quillora::test {

std::string clipboardAs(QuilloraDesktop& desktop, const std::string& target) {
    const auto out = desktop.x().folder() / "xclip.out";
    // Removing the old output keeps a failed read from returning an earlier reading.
    std::filesystem::remove(out);
    SpawnedProcess xclip({"xclip", "-selection", "clipboard", "-o", "-t", target},
                         {"DISPLAY=" + desktop.x().display()}, out);
    if (xclip.wait(5000) != 0) return "<xclip failed: " + fileBytesOrEmpty(out) + ">";
    return fileBytesOrEmpty(out);
}

void setProgramEnvironment(QuilloraDesktop& desktop, const std::string& name, const std::string& value) {
    auto& environment = desktop.environment();
    // Drops every earlier entry for this name; matching on "name=" keeps a longer name such as
    // NAME_X untouched.
    std::erase_if(environment, [&](const std::string& entry) { return startsWith(entry, name + "="); });
    environment.push_back(name + "=" + value);
}

void mergeLocalSettings(const QuilloraDesktop& desktop, const nlohmann::json& patch) {
    const auto file = desktop.configFolder() / "appsettings.Local.json";
    if (!std::filesystem::exists(file)) throw std::runtime_error("no local settings file at " + file.string());
    auto settings = nlohmann::json::parse(readFile(file));
    // A null in the patch deletes that key, and arrays are replaced whole.
    settings.merge_patch(patch);
    // Written atomically so the program never reads a half-written file.
    writeFileAtomically(file, settings.dump(2));
}

std::vector<nlohmann::json> historyEntries(const QuilloraDesktop& desktop) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code, a missing recordings folder yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(desktop.configFolder() / "recordings", error))
        if (std::filesystem::exists(entry.path() / "history_entry.json")) files.push_back(entry.path() / "history_entry.json");
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> entries;
    // The program rewrites an entry in place as the run goes on (pending, then the outcome): one caught
    // mid-write is not there yet.
    for (const auto& file : files) {
        // Non-throwing parse: a partial file comes back discarded and is skipped.
        auto entry = nlohmann::json::parse(fileBytesOrEmpty(file), nullptr, false);
        if (!entry.is_discarded())
            entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace quillora::test
