#pragma once

#include <stdexcept>
#include <string>

namespace quillora {

enum class AudioSystemErrorKind {
    noServer,     // no sound server answers (none running, or it went away)
    noSuchDevice, // the named source or sink does not exist (or there is no default one)
    streamFailed, // the server refused or dropped the stream
    suspended,    // the stream connected but its device is suspended, so no audio would flow
    failed,       // any other refusal of the server
};

// A failure of the sound server layer, in English for the log; callers map the kind to a message for the user.
class AudioSystemError : public std::runtime_error {
public:
    AudioSystemError(AudioSystemErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    AudioSystemErrorKind kind() const noexcept { return kind_; }

private:
    AudioSystemErrorKind kind_;
};

} // namespace quillora
