#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillora {

// The general failure: `message()` is the complete text meant for the user, nothing is added to it.
class QuilloraError : public std::runtime_error {
public:
    explicit QuilloraError(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// An API call answered with a status outside 200 to 299. The description is the message alone:
// the status is for callers that classify failures (retries, authentication hints).
class APIHTTPStatusError : public std::runtime_error {
public:
    APIHTTPStatusError(std::int64_t statusCode, std::string message)
        : std::runtime_error(message), statusCode_(statusCode), message_(std::move(message)) {}
    std::int64_t statusCode() const noexcept { return statusCode_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::int64_t statusCode_;
    std::string message_;
};

} // namespace quillora
