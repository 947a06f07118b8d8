#pragma once

#include "app/alert_presenter.h"
#include "config/quillora_paths.h"

#include <string_view>

namespace quillora {

// After an install or upgrade (no installed-version marker yet) with an existing appsettings.Local.json: asks
// whether to keep it or replace it with the shipped defaults (backing the old file up first). The new file is
// written beside the old one and renamed over it, so a failed copy leaves the old settings in place. Throws
// QuilloraError when the shipped file is missing, and the file error of a failed step.
void promptForLocalSettingsInstallBehaviorIfNeeded(const QuilloraPaths& paths, std::string_view appVersion,
                                                   AlertPresenter& alerts);

// Writes the version, without a line break, atomically to the installed-version marker.
void writeInstalledVersionMarker(const QuilloraPaths& paths, std::string_view appVersion);

} // namespace quillora
