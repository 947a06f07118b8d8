#pragma once

#include "credentials/core/quillora_error.h"

#include <exception>
#include <functional>
#include <string>

namespace quillora::test {

// The user message of the QuilloraError that `call` throws; "other: <what>" for any other exception, and
// "(no failure)" when it returns.
inline std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const QuilloraError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "(no failure)";
}

} // namespace quillora::test
