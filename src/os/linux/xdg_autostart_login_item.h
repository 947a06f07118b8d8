#pragma once

#include "os/login_item.h"
#include "util/environment.h"

#include <filesystem>
#include <string>

namespace quillora::linux {

// The login item as an XDG autostart entry: "quillora.desktop" in $XDG_CONFIG_HOME/autostart, starting the
// given program. An entry marked Hidden=true counts as disabled, as desktops treat it.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // The program's icon, copied into the user's icon theme when the entry is written, so the entry's icon name
    // resolves on any desktop.
    struct Icon {
        std::filesystem::path source;      // the shipped quillora.svg
        std::filesystem::path themeFolder; // see userScalableIconFolder
    };

    XdgAutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable, Icon icon = {});

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    const std::filesystem::path& entryPath() const { return entry_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path entry_;
    std::filesystem::path executable_;
    Icon icon_;

    std::string installIcon() const;
};

// The autostart folder for a configuration base ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path autostartFolder(const std::filesystem::path& configBase);
// The scalable application icons of the user's hicolor theme: $XDG_DATA_HOME (else ~/.local/share)/icons/…
std::filesystem::path userScalableIconFolder(const Environment& environment);
// A path as one argument of a desktop entry's Exec line: quoted, with the reserved characters escaped.
std::string desktopEntryExecArgument(const std::string& argument);

} // namespace quillora::linux
