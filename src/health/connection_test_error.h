#pragma once

#include "credentials/core/redacted_error_text.h"
#include <exception>
#include <stdexcept>
#include <string>

namespace quillora {

// The failure of one half of a combined connection test. It describes itself by the wrapped error's text.
class ConnectionTestError : public std::runtime_error {
public:
    enum class Stage { transcriptionFailed, correctionFailed };
    ConnectionTestError(Stage stage, std::exception_ptr cause);
    Stage stage() const noexcept { return stage_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    Stage stage_;
    std::exception_ptr cause_;
};

// A transcription test whose transcript is not the expected sentence; domain "Quillora", code 3.
class TranscriptionMismatchError : public std::runtime_error {
public:
    explicit TranscriptionMismatchError(const std::string& message) : std::runtime_error(message) {}
    static constexpr const char* kDomain = "Quillora";
    static constexpr int kCode = 3;
};

// The text shown for a failed test: "HTTP <code>；詳細錯誤請查看 Log 檔案。" for a server error (5xx), the
// wrapped error's text for a ConnectionTestError, else the error's own description. URLs in it are redacted.
std::string connectionTestFailureMessage(const std::exception_ptr& error);

// Whether a failure only means the test was cancelled: CancellationError, an aborted asynchronous operation
// or an aborted transfer, also inside a ConnectionTestError.
bool isConnectionTestCancellation(const std::exception_ptr& error);


} // namespace quillora
