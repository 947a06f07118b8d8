/*
 * Rethrows the stored exception and picks the texts by its type. A ConnectionTestError with a
 * cause is unwrapped recursively until the cause is reached. A JSON parse_error is caught before
 * the general json::exception it derives from, so it gets its own texts.
 */
#include "prompt-editor/window/connection_test_failure.h"

#include "health/connection_test_error.h"

#include <nlohmann/json.hpp>

namespace quillora {

ConnectionTestFailureText connectionTestFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionTestError& wrapper) {
        if (wrapper.cause())
            return connectionTestFailureText(wrapper.cause());
    } catch (const nlohmann::json::parse_error& parse) {
        // The reader's own message quotes the bytes it last read, which may be anything the server sent.
        return {"服務的回應不是有效的 JSON；詳細錯誤請查看 Log 檔案。",
                "The service's answer is not JSON (parse error " + std::to_string(parse.id) + " at byte " +
                    std::to_string(parse.byte) + ")."};
    } catch (const nlohmann::json::exception& shape) {
        return {"服務的回應格式不符；詳細錯誤請查看 Log 檔案。",
                std::string("The service's answer has an unexpected shape: ") + shape.what()};
    } catch (...) {
    }
    // Reached for a wrapper without a cause and for any other exception type; the screen and the
    // log get the same message.
    const std::string message = connectionTestFailureMessage(error);
    return {message, message};
}

} // namespace quillora
