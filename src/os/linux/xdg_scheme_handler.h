#pragma once

#include "util/environment.h"

#include <filesystem>
#include <string>

namespace quillora::linux {

// Makes the desktop hand URLs of a scheme (the sign-in callback) to this program. An installed program's
// desktop entry already claims its schemes; a program run from a build folder has none, so a hidden user-level
// entry for the running executable is written and made the scheme's default with `xdg-mime`.
class XdgSchemeHandler {
public:
    struct Options {
        std::filesystem::path executable;
        Environment environment; // HOME and XDG_DATA_HOME locate the user's applications folder
        std::string entryName = "quillora-sign-in-callback.desktop";
    };

    explicit XdgSchemeHandler(Options options);

    // True when a Quillora entry handles the scheme (now, or after registering one); false when it cannot.
    bool claim(const std::string& scheme) const;

    // The desktop entry id `xdg-mime` reports for the scheme; empty when none.
    std::string currentHandler(const std::string& scheme) const;

private:
    std::filesystem::path applicationsFolder() const;

    Options options_;
};

} // namespace quillora::linux
