#pragma once

#include <exception>
#include <string>

namespace quillora {

// A failed connection test as the editor reports it: the text on screen and the detail for the log.
struct ConnectionTestFailureText {
    std::string shown;
    std::string logged;
};

// An answer that is not JSON, or not of the expected shape, is named in the window's language; the log keeps the
// reader's detail but never the answer's bytes. Every other failure keeps `connectionTestFailureMessage`.
ConnectionTestFailureText connectionTestFailureText(const std::exception_ptr& error);

} // namespace quillora
