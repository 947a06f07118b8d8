/*
 * Reads a ".desktop" text into a map of raw key/value strings from the "[Desktop Entry]" group
 * only, keeping escapes so they can be resolved per read. value() resolves string escapes, and
 * localizedValue(), booleanValue() and isVisibleApplication() build on it, while listValue()
 * splits the raw text first so "\;" survives. commandLine() reads Exec through value(), splits it
 * with splitExecLine() and expands field codes argument by argument. The free functions read an
 * Environment map to find the XDG application folders, the messages locale, the current desktops
 * and a program on PATH.
 */
#include "os/desktop_entry.h"

#include "util/atomic_file.h"
#include "util/text.h"

#include <unistd.h>

#include <algorithm>

namespace quillora {

namespace {

// Only space, tab and CR count as blanks, so a CRLF line loses its '\r'. An all-blank text gives
// an empty string. For example, "  a b " has first=2 and last=4, which gives "a b".
std::string trimAsciiBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Resolves one level of string escapes. A backslash as the last character is kept as it is. For
// example, "a\sb" becomes "a b", while "x\;y" stays "x\;y" for listValue or the Exec splitter.
std::string unescapeValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out.push_back(raw[i]);
            continue;
        }
        switch (raw[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        default:
            // Not a string escape (a list's "\;" or an Exec quote escape): left for the next reader.
            out.push_back('\\');
            out.push_back(raw[i]);
        }
    }
    return out;
}

// True when some name of `listed` is among `desktops`; either list being empty gives false.
bool listsAny(const std::vector<std::string>& listed, const std::vector<std::string>& desktops) {
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
        return std::find(desktops.begin(), desktops.end(), name) != desktops.end();
    });
}

} // namespace

// Only a header exactly "[Desktop Entry]" turns collecting on. Any other header turns it off, and
// a later "[Desktop Entry]" turns it on again. Comment lines and lines without '=' are skipped.
DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inGroup = false;
    bool sawGroup = false;
    for (const auto& rawLine : split(text, '\n')) {
        const std::string line = trimAsciiBlanks(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // The blanks around key and value are trimmed, and a line such as "=x" with an empty key
        // is dropped. std::map::emplace keeps the first value of a repeated key, so later
        // duplicates are ignored.
        const std::string key = trimAsciiBlanks(std::string_view(line).substr(0, equals));
        if (!key.empty())
            entry.raw_.emplace(key, trimAsciiBlanks(std::string_view(line).substr(equals + 1)));
    }
    // An existing group with no keys still yields an empty entry; only a text with no such header
    // throws.
    if (!sawGroup)
        throw DesktopEntryError("The file has no [Desktop Entry] group");
    return entry;
}

DesktopEntry DesktopEntry::read(const std::filesystem::path& file) {
    return parse(readFile(file));
}

// Escapes are resolved on every read because raw_ must keep "\;" intact for listValue.
std::optional<std::string> DesktopEntry::value(const std::string& key) const {
    const auto found = raw_.find(key);
    if (found == raw_.end())
        return std::nullopt;
    return unescapeValue(found->second);
}

// For example, "de_DE.UTF-8@euro" gives modifier "euro", lang "de" and country "DE", so it tries
// Name[de_DE@euro], Name[de_DE], Name[de@euro], Name[de], then Name. An empty, "C" or "POSIX"
// locale builds no candidates and reads only the plain key.
std::optional<std::string> DesktopEntry::localizedValue(const std::string& key, std::string_view locale) const {
    // "lang_COUNTRY.ENCODING@MODIFIER": the encoding never takes part in matching.
    std::string name(locale);
    std::string modifier;
    if (const auto at = name.find('@'); at != std::string::npos) {
        modifier = name.substr(at + 1);
        name.erase(at);
    }
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    std::string lang = name;
    std::string country;
    if (const auto underscore = name.find('_'); underscore != std::string::npos) {
        lang = name.substr(0, underscore);
        country = name.substr(underscore + 1);
    }
    std::vector<std::string> candidates;
    if (!lang.empty() && lang != "C" && lang != "POSIX") {
        if (!country.empty() && !modifier.empty())
            candidates.push_back(lang + "_" + country + "@" + modifier);
        if (!country.empty())
            candidates.push_back(lang + "_" + country);
        if (!modifier.empty())
            candidates.push_back(lang + "@" + modifier);
        candidates.push_back(lang);
    }
    // The first candidate that exists wins, even when its value is empty.
    for (const auto& candidate : candidates) {
        if (auto localized = value(key + "[" + candidate + "]"))
            return localized;
    }
    return value(key);
}

bool DesktopEntry::booleanValue(const std::string& key) const {
    // A missing key and any other text, such as "True" or "1", give false.
    return value(key) == std::optional<std::string>("true");
}

// Splits the raw text before unescaping, so "\;" becomes a literal ';' inside an item; each piece
// then has its string escapes resolved. For example, "a\;b;;c" gives ["a;b", "c"], and a last
// piece without a trailing ';' is kept.
std::vector<std::string> DesktopEntry::listValue(const std::string& key) const {
    const auto found = raw_.find(key);
    if (found == raw_.end())
        return {};
    std::vector<std::string> items;
    std::string current;
    const std::string& raw = found->second;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') {
            current.push_back(';');
            ++i;
        } else if (raw[i] == ';') {
            if (!current.empty())
                items.push_back(unescapeValue(current));
            current.clear();
        } else {
            current.push_back(raw[i]);
        }
    }
    if (!current.empty())
        items.push_back(unescapeValue(current));
    return items;
}

// With no current desktops, a non-empty OnlyShowIn always hides the entry and NotShowIn never
// does.
bool DesktopEntry::isVisibleApplication(const std::vector<std::string>& desktops) const {
    if (value("Type") != std::optional<std::string>("Application"))
        return false;
    if (booleanValue("NoDisplay") || booleanValue("Hidden"))
        return false;
    const auto onlyShowIn = listValue("OnlyShowIn");
    if (!onlyShowIn.empty() && !listsAny(onlyShowIn, desktops))
        return false;
    return !listsAny(listValue("NotShowIn"), desktops);
}

// inArgument is tracked apart from `current` so that a quoted empty string still yields an
// argument. For example, a "b c" "" gives ["a", "b c", ""], and ab"c d" gives one argument, "abc
// d". Outside quotes a backslash is kept literally.
std::vector<std::string> splitExecLine(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // Only these four characters are escapable inside quotes; any other backslash is kept
            // and the next character is read normally.
            if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string::npos) {
                current.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            quoted = true;
            inArgument = true;
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    if (quoted)
        throw DesktopEntryError("The Exec line has an unterminated quote");
    if (inArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

std::vector<std::string> DesktopEntry::commandLine(const std::filesystem::path& entryFile,
                                                   const std::vector<std::string>& targets,
                                                   std::string_view locale) const {
    // Exec is read through value(), so string escapes are resolved before splitting, as
    // splitExecLine expects.
    const auto exec = value("Exec");
    if (!exec || isBlank(*exec))
        throw DesktopEntryError("The desktop entry has no Exec line: " + entryFile.string());
    std::vector<std::string> command;
    for (const auto& argument : splitExecLine(*exec)) {
        // %F and %U are recognised only as whole arguments; they spread the targets into separate
        // arguments, and into none when there are no targets.
        if (argument == "%F" || argument == "%U") {
            command.insert(command.end(), targets.begin(), targets.end());
            continue;
        }
        // With no Icon, or an empty one, %i contributes nothing.
        if (argument == "%i") {
            if (const auto icon = value("Icon"); icon && !icon->empty()) {
                command.push_back("--icon");
                command.push_back(*icon);
            }
            continue;
        }
        std::string expanded;
        bool dropped = false;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            // A lone '%' at the end of an argument is kept literally.
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded.push_back(argument[i]);
                continue;
            }
            switch (argument[++i]) {
            case '%':
                expanded.push_back('%');
                break;
            case 'f':
            case 'u':
                // The whole argument is dropped only when it is the bare code. "%f" with no
                // targets disappears, while "--file=%f" stays as "--file=". Only the first target
                // is used.
                if (targets.empty())
                    dropped = dropped || argument.size() == 2;
                else
                    expanded += targets.front();
                break;
            case 'c':
                // A missing Name expands to nothing.
                expanded += localizedValue("Name", locale).value_or("");
                break;
            case 'k':
                expanded += entryFile.string();
                break;
            default:
                // %d %D %n %N %v %m are deprecated and %F %U %i only stand alone: they expand to nothing here.
                dropped = dropped || argument.size() == 2;
            }
        }
        if (!dropped)
            command.push_back(std::move(expanded));
    }
    // For example, Exec="%f" launched with no targets leaves nothing to run.
    if (command.empty())
        throw DesktopEntryError("The desktop entry's Exec line names no program: " + entryFile.string());
    return command;
}

// Gathers the data home, then XDG_DATA_DIRS, then the user's and the system's Flatpak exports, and
// appends "applications" to each and normalizes it. A duplicate keeps its first place. With
// HOME=/home/u, XDG_DATA_HOME unset and XDG_DATA_DIRS="/usr/share:/usr/share/", this gives
// /home/u/.local/share/applications, /usr/share/applications once, then the two Flatpak folders.
std::vector<std::filesystem::path> xdgApplicationFolders(const Environment& environment) {
    const auto get = [&](const char* name) -> std::string {
        const auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    // A missing HOME gives an empty path, and every folder built on it is skipped.
    const std::filesystem::path home = get("HOME");
    std::vector<std::filesystem::path> dataFolders;
    const std::string dataHome = get("XDG_DATA_HOME");
    // Relative entries in the XDG variables are invalid and ignored, as the base directory rules say.
    if (startsWith(dataHome, "/"))
        dataFolders.emplace_back(dataHome);
    else if (!home.empty())
        dataFolders.push_back(home / ".local/share");
    std::string dataDirs = get("XDG_DATA_DIRS");
    // A blank value falls back to the defaults, not only an unset one.
    if (isBlank(dataDirs))
        dataDirs = "/usr/local/share:/usr/share";
    for (const auto& folder : split(dataDirs, ':')) {
        if (startsWith(folder, "/"))
            dataFolders.emplace_back(folder);
    }
    if (!home.empty())
        dataFolders.push_back(home / ".local/share/flatpak/exports/share");
    dataFolders.emplace_back("/var/lib/flatpak/exports/share");

    std::vector<std::filesystem::path> folders;
    for (const auto& data : dataFolders) {
        auto folder = (data / "applications").lexically_normal();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

std::string messagesLocale(const Environment& environment) {
    // An empty variable is skipped, so LC_ALL="" falls through to LC_MESSAGES.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto found = environment.find(name);
        if (found != environment.end() && !found->second.empty())
            return found->second;
    }
    return {};
}

std::vector<std::string> currentDesktops(const Environment& environment) {
    const auto found = environment.find("XDG_CURRENT_DESKTOP");
    if (found == environment.end())
        return {};
    std::vector<std::string> names;
    // Empty pieces are dropped, so "GNOME::X" gives ["GNOME", "X"].
    for (auto& name : split(found->second, ':')) {
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

std::optional<std::filesystem::path> findProgram(const std::string& command, const Environment& environment) {
    if (command.empty())
        return std::nullopt;
    // The error_code overload keeps filesystem errors from throwing; an unreadable path counts as
    // not executable.
    const auto executable = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
    };
    // A name with a slash is checked as given, relative to the working directory when it is
    // relative, and PATH is not searched.
    if (command.find('/') != std::string::npos) {
        if (executable(command))
            return std::filesystem::path(command);
        return std::nullopt;
    }
    const auto path = environment.find("PATH");
    // Only an unset PATH uses this default list; a PATH that is set but empty searches no folder.
    const std::string searchPath = path == environment.end() ? "/usr/local/bin:/usr/bin:/bin" : path->second;
    for (const auto& folder : split(searchPath, ':')) {
        if (folder.empty())
            continue;
        const auto candidate = std::filesystem::path(folder) / command;
        if (executable(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace quillora
