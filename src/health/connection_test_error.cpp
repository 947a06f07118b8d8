/*
 * Classifies failures of the connection tests: one function turns a caught exception into the text
 * shown to the user, and the other decides whether it only means the test was cancelled. Both
 * rethrow the exception_ptr and let the order of the catch clauses pick the case. Both unwrap a
 * ConnectionTestError by recursing on its cause, so a wrapped failure reads and classifies like
 * the bare one.
 */
#include "health/connection_test_error.h"

#include "ai/clients/http_client.h"
#include "credentials/core/model_rules.h"
#include "credentials/core/quillora_error.h"
#include "util/cancellation.h"
#include "util/exception_description.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <curl/curl.h>

#include <cctype>
#include <system_error>

namespace quillora {

ConnectionTestError::ConnectionTestError(Stage stage, std::exception_ptr cause)
    : std::runtime_error(exceptionDescription(cause)), stage_(stage), cause_(std::move(cause)) {}

std::string connectionTestFailureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const APIHTTPStatusError& status) {
        // Only 500 to 599 hides the body. For example, 503 gives "HTTP 503" plus the log hint,
        // while 404 shows the status error's own text with URLs redacted.
        if (status.statusCode() >= 500 && status.statusCode() <= 599)
            return "HTTP " + std::to_string(status.statusCode()) + "；詳細錯誤請查看 Log 檔案。";
        return redactingURLs(status.what());
    } catch (const ConnectionTestError& wrapper) {
        return connectionTestFailureMessage(wrapper.cause());
    } catch (...) {
        return redactedErrorDescription(error);
    }
}

bool isConnectionTestCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const ConnectionTestError& wrapper) {
        // A wrapper whose cause is null counts as not cancelled, and the check keeps
        // rethrow_exception from being handed a null pointer.
        return wrapper.cause() && isConnectionTestCancellation(wrapper.cause());
    } catch (const HttpTransportError& transport) {
        return transport.code() == CURLE_ABORTED_BY_CALLBACK;
    } catch (const boost::system::system_error& system) {
        return system.code() == boost::asio::error::operation_aborted;
    } catch (const std::system_error& system) {
        return system.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

} // namespace quillora
