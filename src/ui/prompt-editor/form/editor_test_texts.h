#pragma once

#include "config/app_config.h"

#include <chrono>
#include <string>

namespace quillora {

// The time since `start` as the editor's tests show it ("1.23 秒"); never negative.
std::string elapsedText(std::chrono::steady_clock::time_point start);

// `text` with every key of `config` (AI, shared and transcription) in its masked form: a service may echo the
// request's key in its error, and it never reaches the screen or the log.
std::string withoutKeys(std::string text, const AppConfig& config);

} // namespace quillora
