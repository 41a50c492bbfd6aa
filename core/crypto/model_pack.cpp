// AES-256-GCM model packs through OpenSSL, and the process-wide model key.
#include "core/crypto/model_pack.hpp"

#include "core/hash/blake3.hpp"
#include "core/platform/regular_file.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace crypto {

namespace {

// Seals and opens byte buffers laid out as 12 bytes of nonce, the ciphertext and a 16-byte tag,
// and supplies the key for them. Loading reads a pack into memory, hands it to the decryption and
// adds the path to an error message. The key comes from a process-wide slot behind a mutex, with
// an environment variable as the fallback. Cipher failures surface as results that carry OpenSSL's
// text where there is one.
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

// Lets the smart pointer release the context on each early return.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The cipher library's own text for the latest failure, or a generic one.
std::string openssl_error(const char* fallback) {
    unsigned long code = ERR_get_error();
    // The rest of this thread's error queue is dropped, so that a later failure does not report an
    // old entry.
    ERR_clear_error();
    // A code of 0 means that the queue was empty, which can happen when the tag does not match.
    if (code == 0) return fallback;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string elapsed_text(std::chrono::steady_clock::duration d) {
    return fmt::format("{:.4f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// Guards installed_key; both the installing and the reading function lock it.
std::mutex key_mutex;
std::optional<ModelKey> installed_key;

} // namespace

bool is_model_pack(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so ".pak" has four characters; the test also keeps the
    // indexing below in range. A file named just ".pak" has no extension and is not a pack.
    if (ext.size() != 4) return false;
    // Setting bit 0x20 lower-cases an ASCII letter: 'P' is 0x50 and becomes 0x70, 'p'.
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'a' &&
           (ext[3] | 0x20) == 'k';
}

std::optional<ModelKey> parse_key_hex(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    // Checked after trimming, so a trailing newline does no harm, while a "0x" prefix makes 66
    // characters and is refused.
    if (text.size() != 64) return std::nullopt;
    ModelKey key;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
        key[i] = std::uint8_t(hi << 4 | lo);
    }
    return key;
}

Result<std::vector<std::uint8_t>> decrypt(const ModelKey& key, std::span<const std::uint8_t> data) {
    // Also keeps the slicing below in range. Exactly 28 bytes pass and stand for an empty
    // plaintext; 40 bytes split into 12 of nonce, 12 of ciphertext and 16 of tag.
    if (data.size() < kNonceLen + kTagLen)
        return fail(Errc::parse, fmt::format("blob too short: {} bytes", data.size()));
    const auto nonce = data.first(kNonceLen);
    const auto sealed = data.subspan(kNonceLen);
    const auto cipher = sealed.first(sealed.size() - kTagLen);
    const auto tag = sealed.last(kTagLen);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The spare 16 bytes keep the buffer non-empty even for an empty ciphertext; the resize at the
    // end cuts them off.
    std::vector<std::uint8_t> plain(cipher.size() + 16);
    int len = 0;
    int total = 0;
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // do key and nonce go in. A failed step skips the ones after it.
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1;
    if (ok && !cipher.empty()) {
        ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher.data(), int(cipher.size())) ==
             1;
        total = len;
    }
    // The expected tag must be in place before the final call, which compares it. OpenSSL takes a
    // non-const pointer here, hence the cast.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen,
                                   const_cast<std::uint8_t*>(tag.data())) == 1;
    // Until this call succeeds the decrypted bytes are unauthenticated, so a failure returns the
    // error and drops the buffer.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain.data() + total, &len) == 1;
    if (!ok) return fail(Errc::parse, "AES-GCM decrypt: " + openssl_error("aead::Error"));
    plain.resize(std::size_t(total + len));
    return plain;
}

Result<std::vector<std::uint8_t>> encrypt(const ModelKey& key,
                                          std::span<const std::uint8_t> plaintext) {
    // GCM must not use one nonce for two different plaintexts under the same key. Deriving it from
    // the content gives different models different nonces, barring a collision in these 12 bytes,
    // and needs no random source.
    const auto digest = hash::blake3(plaintext);
    // Allocated 16 bytes larger than the result: 100 bytes of plaintext take 144 here and are cut
    // to 128 at the end.
    std::vector<std::uint8_t> out(kNonceLen + plaintext.size() + 16 + kTagLen);
    std::copy_n(digest.begin(), kNonceLen, out.begin());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    std::uint8_t* body = out.data() + kNonceLen;
    bool ok = ctx &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) == 1;
    if (ok && !plaintext.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), body, &len, plaintext.data(), int(plaintext.size())) == 1;
        total = len;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + total, &len) == 1;
    total += len;
    // The tag exists only after the final call; it is written directly behind the ciphertext.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, body + total) == 1;
    if (!ok) return fail(Errc::internal, "AES-GCM encrypt: " + openssl_error("aead::Error"));
    out.resize(kNonceLen + std::size_t(total) + kTagLen);
    return out;
}

Result<std::vector<std::uint8_t>> load_encrypted_model(const std::filesystem::path& path,
                                                       const ModelKey& key) {
    fmt::print(stderr, "[diag] load_encrypted_model: reading {} …\n", path.string());
    const auto read_start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> data;
    {
        // Never a blocking open: a FIFO or a device in the models folder is refused at once.
        platform::RegularFile file = platform::RegularFile::open(path);
        // errno is turned into text right here, before another call can change it.
        if (!file.ok())
            return fail(Errc::io, fmt::format("read model pack {}: {}", path.string(),
                                              platform::open_failure_text(errno)));
        auto bytes = file.read_resource();
        if (!bytes)
            return fail(Errc::io, fmt::format("read model pack {}: read error", path.string()));
        // Copied into the outer buffer, because the file and the read result go out of scope
        // before decryption starts.
        data.assign(bytes->begin(), bytes->end());
    }
    fmt::print(stderr, "[diag] load_encrypted_model: read {} bytes in {}, decrypting …\n",
               data.size(), elapsed_text(std::chrono::steady_clock::now() - read_start));
    const auto decrypt_start = std::chrono::steady_clock::now();
    auto plain = decrypt(key, data);
    fmt::print(stderr, "[diag] load_encrypted_model: decrypt finished in {}, ok={}\n",
               elapsed_text(std::chrono::steady_clock::now() - decrypt_start),
               plain ? "true" : "false");
    // The error code of the decryption is kept and only the message is extended.
    if (!plain)
        return fail(plain.error().code,
                    fmt::format("decrypt model pack {} (wrong key, or truncated download?): {}",
                                path.string(), plain.error().message));
    return plain;
}

// Passing no key clears the slot, after which model_key looks at the environment again.
void install_model_key(std::optional<ModelKey> key) {
    std::lock_guard lock(key_mutex);
    installed_key = key;
}

std::optional<ModelKey> model_key() {
    {
        std::lock_guard lock(key_mutex);
        // Returns a copy made under the lock, so a later install does not affect a caller that
        // already has its key.
        if (installed_key) return installed_key;
    }
    // Read again on each call without an installed key. A variable that is set but malformed gives
    // no key, just like an unset one.
    if (const char* env = std::getenv("WRENLO_PACK_KEY"); env && *env) return parse_key_hex(env);
    return std::nullopt;
}

} // namespace crypto
