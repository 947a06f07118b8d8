#pragma once

#include <chrono>
#include <string>

namespace quillora {

// The time since `start` as the editor's tests show it ("1.23 秒"); never negative.
std::string elapsedText(std::chrono::steady_clock::time_point start);

} // namespace quillora
