#pragma once

#include "ai/tools/core/application_catalog_entry.h"

#include <string>
#include <vector>

namespace quillora {

// Through this the assistant tools act on the system. Operations throw when they cannot do their part; the
// error is passed on to the model's tool loop unchanged.
class ToolHost {
public:
    virtual ~ToolHost() = default;

    // The installed-applications catalogue, in catalogue order.
    virtual std::vector<ApplicationCatalogEntry> installedApplications() = 0;
    // Opens a catalogue entry's launch target.
    virtual void openApplicationTarget(const std::string& launchTarget) = 0;
};

} // namespace quillora
