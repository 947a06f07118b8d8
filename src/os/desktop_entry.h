#pragma once

#include "util/environment.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// A desktop entry file's "[Desktop Entry]" group: the format the desktop's application folders hold. Shared by
// the installed-applications catalogue, which lists them, and the launcher, which starts them.
class DesktopEntry {
public:
    // Reads the text of a ".desktop" file; keys outside the "[Desktop Entry]" group are ignored. Values keep their
    // escapes until read. Throws DesktopEntryError when the file has no such group.
    static DesktopEntry parse(std::string_view text);
    static DesktopEntry read(const std::filesystem::path& file);

    // The value with the escapes \s \n \t \r \\ resolved; none when the key is absent.
    std::optional<std::string> value(const std::string& key) const;
    // The value for the messages locale ("de_DE.UTF-8@euro"): Key[lang_COUNTRY@MODIFIER], Key[lang_COUNTRY],
    // Key[lang@MODIFIER], Key[lang], then Key.
    std::optional<std::string> localizedValue(const std::string& key, std::string_view locale) const;
    bool booleanValue(const std::string& key) const; // "true" only
    // A list value split at unescaped ";", empty pieces dropped.
    std::vector<std::string> listValue(const std::string& key) const;

    // Whether a menu on the current desktops (XDG_CURRENT_DESKTOP, ":"-separated) lists the entry: an application
    // (Type=Application) that is neither NoDisplay nor Hidden, shown by OnlyShowIn/NotShowIn.
    bool isVisibleApplication(const std::vector<std::string>& currentDesktops) const;

    // The Exec line as program and arguments, without a shell: quoting undone, field codes expanded. `targets` fill
    // %f/%u (the first) and %F/%U (all); %c is the localized name, %k the entry's file, %i "--icon" and the icon;
    // "%%" is "%". Deprecated codes are dropped. Throws DesktopEntryError for a missing or malformed Exec line.
    std::vector<std::string> commandLine(const std::filesystem::path& entryFile,
                                         const std::vector<std::string>& targets, std::string_view locale) const;

private:
    std::map<std::string, std::string> raw_;
};

class DesktopEntryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits an Exec value (string escapes already resolved) into arguments: blanks separate, double quotes group, and
// inside quotes a backslash escapes '"', '`', '$' and '\'. Throws DesktopEntryError on an unterminated quote.
std::vector<std::string> splitExecLine(std::string_view exec);

// The "applications" folders of the XDG data folders, most important first: $XDG_DATA_HOME (else ~/.local/share),
// then $XDG_DATA_DIRS (else /usr/local/share:/usr/share), then the Flatpak exports of the user and the system;
// each folder once.
std::vector<std::filesystem::path> xdgApplicationFolders(const Environment& environment);

// The messages locale of the environment: LC_ALL, LC_MESSAGES, then LANG; empty when none is set.
std::string messagesLocale(const Environment& environment);

// XDG_CURRENT_DESKTOP's names.
std::vector<std::string> currentDesktops(const Environment& environment);

// The program a command names: itself when it holds a "/", else the first executable file of that name on PATH.
std::optional<std::filesystem::path> findProgram(const std::string& command, const Environment& environment);

} // namespace quillora
