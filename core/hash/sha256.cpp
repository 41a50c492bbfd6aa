// SHA-256 through OpenSSL's EVP interface.
#include "core/hash/sha256.hpp"

#include "core/hash/blake3.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace hash {

// Wraps an OpenSSL digest context in a movable hasher and builds the buffer and file helpers
// around it. The context is set up for SHA-256 on construction, fed by update and freed with its
// owner. The file helper streams through the same class, so large files are not loaded whole.
struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Impl() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
    EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

std::string Sha256::finalize_hex() const {
    // Finalizing ends a context, so a copy is finished and the original can take more data.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, impl_->ctx);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finalize_hex();
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Errc::io, path.string() + ": " + std::strerror(errno));
    Sha256 hasher;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's fail state, yet gcount still
        // reports its bytes, so they are hashed before the loop tests the stream. A 1.5 MiB file
        // arrives as 1048576 and then 524288 bytes.
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets eofbit and failbit but not badbit, so this separates a read error from
    // a normal end.
    if (in.bad()) return fail(Errc::io, path.string() + ": read error");
    return hasher.finalize_hex();
}

} // namespace hash
