#pragma once

#include "config/app_config.h"
#include "config/quillora_paths.h"

#include <functional>
#include <optional>
#include <string>

namespace quillora {

// The outcome of one check: `ok` exactly when there is no error text.
struct HealthCheckOutcome {
    bool ok = true;
    std::optional<std::string> error;
    bool operator==(const HealthCheckOutcome&) const = default;
};

// The saved settings without environment overrides, keys resolved; throws when they cannot be loaded.
using LocalSettingsLoader = std::function<AppConfig()>;

// Examines appsettings.Local.json: as raw JSON (unknown top-level keys, deprecated fields, values outside
// their sets or ranges), then loaded as the application loads it, for services that need a key and have
// none. Every finding is one message; they are joined by "；". A missing file is created from the shipped
// default and passes. Never throws and never writes the file itself.
HealthCheckOutcome validateLocalPreferencesHealth(const QuilloraPaths& paths,
                                                  const LocalSettingsLoader& loadLocalSettings);

} // namespace quillora
