// SHA-256 over OpenSSL: incremental for streamed downloads, one-shot for buffers and files.
#pragma once

#include "core/common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace hash {

/// Incremental SHA-256. Never fails.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::string_view data);
    /// The digest of everything fed so far as 64 lower-case hexadecimal digits; the hasher
    /// stays usable.
    std::string finalize_hex() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// SHA-256 of a buffer as its 32 raw bytes. Never fails.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);
/// SHA-256 of a buffer, 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
/// SHA-256 of a whole file, read in pieces. Fails with Errc::io and the read error.
Result<std::string> sha256_file(const std::filesystem::path& path);

} // namespace hash
