#include "os/linux/xdg_autostart_login_item.h"

#include "util/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillora::linux {

std::filesystem::path autostartFolder(const std::filesystem::path& configBase) { return configBase / "autostart"; }

std::string desktopEntryExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // "%" introduces a field code in Exec; a literal one is written twice.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::filesystem::path userScalableIconFolder(const Environment& environment) {
    const auto dataHome = environment.find("XDG_DATA_HOME");
    const auto home = environment.find("HOME");
    const std::filesystem::path base =
        dataHome != environment.end() && std::filesystem::path(dataHome->second).is_absolute()
            ? std::filesystem::path(dataHome->second)
            : std::filesystem::path(home == environment.end() ? std::string() : home->second) / ".local" / "share";
    return base / "icons" / "hicolor" / "scalable" / "apps";
}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable,
                                             Icon icon)
    : folder_(std::move(autostartFolder)), entry_(folder_ / "quillora.desktop"), executable_(std::move(executable)),
      icon_(std::move(icon)) {}

// The name the entry gives: "quillora" once the theme holds the icon, else the shipped file by its path.
std::string XdgAutostartLoginItem::installIcon() const {
    if (icon_.source.empty()) return "quillora";
    std::error_code error;
    std::filesystem::create_directories(icon_.themeFolder, error);
    if (!error)
        std::filesystem::copy_file(icon_.source, icon_.themeFolder / "quillora.svg",
                                   std::filesystem::copy_options::overwrite_existing, error);
    return error ? icon_.source.string() : "quillora";
}

bool XdgAutostartLoginItem::isEnabled() const {
    // Read without blocking and bounded: a FIFO or a huge file in the entry's place is no entry of ours.
    std::string text;
    try {
        text = readFile(entry_, 64 * 1024);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line == "Hidden=true") return false;
    return true;
}

void XdgAutostartLoginItem::setEnabled(bool enabled) {
    if (!enabled) {
        if (::unlink(entry_.c_str()) != 0) {
            const int error = errno;
            if (error == ENOENT) throw std::runtime_error("Quillora is not registered to start at login.");
            throw std::system_error(error, std::generic_category(), entry_.string());
        }
        return;
    }
    std::filesystem::create_directories(folder_);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Quillora\n"
         << "Exec=" << desktopEntryExecArgument(executable_.string()) << "\n"
         << "Icon=" << installIcon() << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    const std::filesystem::path temporary = entry_.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.flush();
        if (!out) throw std::runtime_error("Unable to write " + temporary.string());
    }
    std::filesystem::rename(temporary, entry_);
}

} // namespace quillora::linux
