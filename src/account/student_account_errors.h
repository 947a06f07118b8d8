#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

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

} // namespace quillora
