#pragma once

#include "os/login_item.h"

#include <filesystem>
#include <string>

namespace quillora::linux {

// The login item as an XDG autostart entry: "quillora.desktop" in $XDG_CONFIG_HOME/autostart, starting the
// given program. An entry marked Hidden=true counts as disabled, as desktops treat it.
class XdgAutostartLoginItem final : public LoginItem {
public:
    XdgAutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable);

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    const std::filesystem::path& entryPath() const { return entry_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

// The autostart folder for a configuration base ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path autostartFolder(const std::filesystem::path& configBase);
// A path as one argument of a desktop entry's Exec line: quoted, with the reserved characters escaped.
std::string desktopEntryExecArgument(const std::string& argument);

} // namespace quillora::linux
