#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillora {

// SHA-256 over bytes fed in pieces, so a file of any size is hashed as it streams past.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::string_view bytes);
    // The 32 bytes of the digest; the hasher is spent afterwards.
    std::string finish();
    // The digest as 64 lowercase hexadecimal characters; the hasher is spent afterwards.
    std::string finishHex();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The 32 bytes of the SHA-256 of the bytes.
std::string sha256Of(std::string_view bytes);
// The SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256HexOf(std::string_view bytes);

} // namespace quillora
