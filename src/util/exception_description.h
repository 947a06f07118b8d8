#pragma once

#include <exception>
#include <string>

namespace quillora {

// The text of a caught failure for a log line or a trace: its what(), or "unknown error".
inline std::string exceptionDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace quillora
