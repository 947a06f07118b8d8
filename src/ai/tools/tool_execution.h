#pragma once

#include "ai/tools/core/enabled_tools.h"
#include "ai/tools/tool_call.h"
#include "output/tool_host.h"
#include "util/environment.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora {

// Runs one tool call through the host once the prompt's switches and the offline rule allow it, and gives the text
// for the model. Throws the reason a call cannot run (argument, offline and host errors, for the model), or
// CancellationError when `stop` is requested before or after the action.
ToolCallResult executeToolCall(const EnabledTools& enabledTools, ToolHost& host, const ToolCall& call, bool offlineMode,
                               std::stop_token stop);

// `text` kept to `limit` bytes, on a character boundary, with a note where it was cut. Every tool result and
// error text passes through it.
std::string cutToolText(std::string_view text, std::size_t limit);

// With offline mode on: the web tools and run_shell are refused, open_url only reaches localhost or 127.0.0.1.
void ensureToolAllowedInOfflineMode(const ToolCall& call, bool offlineMode);

// The trimmed text of a string argument; "Tool argument is required: <name>" when missing, not text or blank.
std::string requiredStringArg(const nlohmann::json& arguments, const std::string& name);
std::optional<std::string> optionalStringArg(const nlohmann::json& arguments, const std::string& name);

// The query of a web tool as a URL component: letters, marks, digits and "-._~" stay, all else is percent-encoded.
std::string encodeWebQuery(std::string_view query);

// The file a read reference means: a path, "~/…", a file:// URL, a Markdown link or "#file:./…" (relative to the
// configuration folder). Throws QuilloraError for a web address, a relative path or an empty reference.
std::filesystem::path normalizeReadPath(const std::string& reference,
                                        const std::optional<std::filesystem::path>& localConfigDirectory,
                                        const Environment& environment = processEnvironment());

// The read tool: at most 16,384 bytes of a regular file, decoded as UTF-8, in a report for the model. Refuses the
// folders that hold the user's keys and passwords, and our own credential and session files.
std::string readLocalTextFile(const std::string& reference, ToolHost& host,
                              const Environment& environment = processEnvironment());

// What a tool action aimed at, for the log: never a script's text or the text pasted, never a URL's query.
std::string toolActionTarget(const ToolCall& call);

} // namespace quillora
