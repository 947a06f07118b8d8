#pragma once

#include "quillora_desktop.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quillora::test {

// Sets a variable of the program's environment, replacing an earlier value (the first one would win).
void setProgramEnvironment(QuilloraDesktop& desktop, const std::string& name, const std::string& value);

// Merges `patch` (objects key by key) into the running program's local settings file, which it made from the
// shipped defaults at startup; the next recording reads it.
void mergeLocalSettings(const QuilloraDesktop& desktop, const nlohmann::json& patch);

// What another program sees on the clipboard for one target, read with xclip ("<xclip failed: …>" when it cannot).
std::string clipboardAs(QuilloraDesktop& desktop, const std::string& target);

// The history entries the program archived so far, oldest first.
std::vector<nlohmann::json> historyEntries(const QuilloraDesktop& desktop);

} // namespace quillora::test
