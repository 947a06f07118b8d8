#include "os/linux/xdg_scheme_handler.h"

#include "util/atomic_file.h"
#include "util/child_process.h"
#include "util/text.h"

#include <algorithm>
#include <cctype>

namespace quillora::linux {
namespace {

constexpr const char* kXdgMime = "/usr/bin/xdg-mime";

bool isSchemeText(const std::string& scheme) {
    return !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// A path the Exec line can quote without escapes: no quote, backtick, dollar, backslash or control character.
bool isPlainPath(const std::string& path) {
    return std::none_of(path.begin(), path.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7f || c == '"' || c == '`' || c == '$' || c == '\\';
    });
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string variable(const Environment& environment, const std::string& name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

} // namespace

XdgSchemeHandler::XdgSchemeHandler(Options options) : options_(std::move(options)) {}

std::filesystem::path XdgSchemeHandler::applicationsFolder() const {
    const std::string dataHome = variable(options_.environment, "XDG_DATA_HOME");
    if (!dataHome.empty() && std::filesystem::path(dataHome).is_absolute())
        return std::filesystem::path(dataHome) / "applications";
    return std::filesystem::path(variable(options_.environment, "HOME")) / ".local" / "share" / "applications";
}

std::string XdgSchemeHandler::currentHandler(const std::string& scheme) const {
    try {
        const auto result = runChildProcess(kXdgMime, {"query", "default", "x-scheme-handler/" + scheme}, {}, {});
        return result.exitStatus == 0 ? std::string(trimmed(result.standardOutput)) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

bool XdgSchemeHandler::claim(const std::string& scheme) const {
    if (!isSchemeText(scheme))
        return false;
    const std::string handler = currentHandler(scheme);
    // Our own hidden entry is rewritten: it may name the executable of an earlier build folder.
    if (handler != options_.entryName && lowercase(handler).find("quillora") != std::string::npos)
        return true;
    const std::string executable = options_.executable.string();
    if (executable.empty() || !isPlainPath(executable))
        return false;
    try {
        const auto folder = applicationsFolder();
        std::filesystem::create_directories(folder);
        writeFileAtomically(folder / options_.entryName,
                            "[Desktop Entry]\nType=Application\nName=Quillora\nExec=\"" + executable +
                                "\" %u\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/" + scheme + ";\n",
                            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const auto result =
            runChildProcess(kXdgMime, {"default", options_.entryName, "x-scheme-handler/" + scheme}, {}, {});
        if (result.exitStatus != 0)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return currentHandler(scheme) == options_.entryName;
}

} // namespace quillora::linux
