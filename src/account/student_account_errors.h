#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "credentials/core/quillora_error.h"

namespace quillora {

// The two failures of a sign-in callback URL.
class StudentLoginCallbackError : public std::runtime_error {
public:
    enum class Kind { cancelled, invalid };
    explicit StudentLoginCallbackError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// A non-2xx answer of the account service. `what()` is the user message shown in the status line.
class StudentAccountHTTPError : public std::runtime_error {
public:
    StudentAccountHTTPError(int status, std::optional<std::string> serviceCode, std::optional<std::string> reason,
                            std::optional<std::string> serviceMessage,
                            std::optional<std::chrono::duration<double>> retryAfter = std::nullopt);

    int status() const noexcept { return status_; }
    const std::optional<std::string>& serviceCode() const { return serviceCode_; }
    const std::optional<std::string>& reason() const { return reason_; }
    const std::optional<std::string>& serviceMessage() const { return serviceMessage_; }
    const std::optional<std::chrono::duration<double>>& retryAfter() const { return retryAfter_; }

    // "status=… code=… reason=… message=…", each item only when present.
    std::string logSummary() const;
    // The user message of an answer.
    static std::string describe(int status, const std::optional<std::string>& serviceCode,
                                const std::optional<std::string>& reason,
                                const std::optional<std::string>& serviceMessage);
    // The service's "message" made safe to show: control characters to spaces, space runs collapsed, none when
    // empty or when it looks like it carries a credential, at most 200 characters then "…".
    static std::optional<std::string> sanitizedServiceMessage(const std::optional<std::string>& raw);
    // The HTTP error a failure holds, if it is one; valid while `error` holds it.
    static const StudentAccountHTTPError* in(const std::exception_ptr& error);
    // The service codes that reject synchronised documents.
    static bool isDocumentValidationCode(const std::string& code);

private:
    int status_;
    std::optional<std::string> serviceCode_;
    std::optional<std::string> reason_;
    std::optional<std::string> serviceMessage_;
    std::optional<std::chrono::duration<double>> retryAfter_;
};

// An answer of the account service that the client cannot use: not JSON, not the record it must be, larger than
// any valid answer. The user reads "學員服務回應無效。"; `detail()` says what was wrong, for the log, and never
// holds any of the answer's bytes.
class StudentAccountAnswerError : public QuilloraError {
public:
    explicit StudentAccountAnswerError(std::string detail);
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// What a failure to decode an answer says about it, without the answer's bytes (a JSON parse error quotes them).
std::string describeAnswerFailure(const std::exception& error);

// `decode()` of an answer; any failure of it but a QuilloraError (already a message for the user) becomes a
// StudentAccountAnswerError naming `answer`, e.g. "GET documents".
template <typename Decode> auto decodeStudentAccountAnswer(std::string_view answer, Decode&& decode) {
    try {
        return decode();
    } catch (const QuilloraError&) {
        throw;
    } catch (const std::exception& error) {
        throw StudentAccountAnswerError(std::string(answer) + ": " + describeAnswerFailure(error));
    }
}

// The text the account window and status line show for a failure: the account's own messages as they are, and
// for the transfer library's failures (time-out, no connection) a message in the window's language.
std::string studentAccountErrorMessage(const std::exception_ptr& error);
// The failure's detail for the log line: an HTTP answer's summary, an unusable answer's detail, else the
// failure's own text (transfer errors carry no header or body).
std::string studentAccountErrorLogDetail(const std::exception_ptr& error);

} // namespace quillora
