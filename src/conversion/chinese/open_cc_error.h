#pragma once

#include <stdexcept>
#include <string>

namespace quillora::chinese {

// A converter that cannot be built, or a document the document converter cannot read.
class OpenCCError : public std::runtime_error {
public:
    enum class Kind { missingLocale, unknownLocale, xml };

    // `option` is "from" or "to".
    static OpenCCError missingLocale(const std::string& option);
    static OpenCCError unknownLocale(const std::string& option, const std::string& locale);
    static OpenCCError xml(const std::string& message);

    Kind kind() const noexcept { return kind_; }

private:
    OpenCCError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

} // namespace quillora::chinese
