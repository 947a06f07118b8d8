/*
 * Wraps an OpenSSL EVP digest context in a streaming SHA-256 hasher. The constructor opens and
 * initialises the context, update feeds it any number of pieces, and finish or finishHex closes
 * it. The two one-shot helpers run that same sequence on a single buffer.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <new>
#include <stdexcept>

namespace quillora {

struct Sha256Hasher::State {
    struct Deleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> context{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    // A null context means the allocation failed; SHA-256 missing from the library makes the init
    // fail instead.
    if (!state_->context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available.");
}

// Defaulted here, where State is complete, so the unique_ptr can delete it.
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed.");
}

std::string Sha256Hasher::finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 finish failed.");
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string Sha256Hasher::finishHex() {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string digest = finish();
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const char byte : digest) {
        const auto value = static_cast<unsigned char>(byte);
        // High nibble first: a byte 0xA7 becomes "a7".
        hex.push_back(kHex[value >> 4]);
        hex.push_back(kHex[value & 0x0F]);
    }
    return hex;
}

std::string sha256Of(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256HexOf(std::string_view bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

} // namespace quillora
