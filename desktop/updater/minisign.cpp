// Minisign key and signature reading and checking, over libsodium.
#include "desktop/updater/minisign.hpp"

#include "core/common/base64.hpp"
#include "core/common/text.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace updater::minisign {

namespace {

// Turns key and signature text into fixed-size byte arrays, then checks a file against them. Both
// parsers run their input through the same steps: unwrapping the outer base64, splitting it into
// non-empty lines, and decoding each base64 line to an exact length. The verifier takes the two
// parsed structures and makes two Ed25519 checks with one key, first over the file or its digest,
// then over the signature joined with its trusted comment. Parse failures and verification
// failures carry different error codes, and the first failing step ends the work.
Error key_error(std::string_view why) {
    return Error{Errc::parse, "invalid update public key: " + std::string(why)};
}

Error signature_error(std::string_view why) {
    return Error{Errc::parse, "invalid update signature: " + std::string(why)};
}

// Blank lines are dropped, so callers can count lines whatever the trailing newlines. For "x\n"
// the second pass starts at 2, equal to the size, finds an empty line and skips it; `at` then
// becomes 3 and the loop ends.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = common::trim_ascii(text.substr(at, end - at));
        if (!line.empty()) lines.emplace_back(line);
        at = end + 1;
    }
    return lines;
}

// A text given either as is or as the base64 of itself (the feed's form).
std::string unwrapped(std::string_view text) {
    const std::string_view trimmed = common::trim_ascii(text);
    if (trimmed.find("comment:") != std::string_view::npos) return std::string(trimmed);
    // Decoded text counts only if it contains "comment:". A bare key line is valid base64 too, but
    // decodes to binary key bytes, so it falls through and is returned undecoded for the caller to
    // decode.
    if (auto decoded = common::base64_decode(trimmed))
        if (std::string inner(decoded->begin(), decoded->end());
            inner.find("comment:") != std::string::npos)
            return inner;
    return std::string(trimmed);
}

// The exact size is what keeps the callers' copies from fixed offsets within bounds; both bad
// base64 and a wrong length give nothing.
std::optional<std::vector<std::uint8_t>> decoded_line(std::string_view line, std::size_t size) {
    auto bytes = common::base64_decode(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return *bytes;
}

bool sodium_ready() {
    // The static local runs `sodium_init` once, even with several threads. It returns 1 when the
    // library was already initialised, hence the test for >= 0 and not for 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    const std::vector<std::string> lines = text_lines(unwrapped(text));
    if (lines.empty()) return std::unexpected(key_error("empty"));
    // The key is the last line, which fits both a lone base64 line and a key file with a comment
    // above it.
    const std::string& line = lines.back();
    // 42 bytes are 2 for the algorithm tag, 8 for the key id and 32 for the Ed25519 key; the
    // copies below use offsets 2 and 10.
    auto bytes = decoded_line(line, 42);
    if (!bytes) return std::unexpected(key_error("not a minisign public key"));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected(key_error("unknown key algorithm"));
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    const std::vector<std::string> lines = text_lines(unwrapped(text));
    // untrusted comment, signature, trusted comment, global signature
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:"))
        return std::unexpected(signature_error("not a minisign signature"));
    // 74 bytes are a 2-byte tag, the 8-byte key id and the 64-byte signature. The global signature
    // further down is a bare 64 bytes, without tag or id.
    auto body = decoded_line(lines[1], 74);
    if (!body) return std::unexpected(signature_error("the signature line is malformed"));
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    if (!lines[2].starts_with(trusted_prefix))
        return std::unexpected(signature_error("the trusted comment is missing"));
    auto global = decoded_line(lines[3], 64);
    if (!global) return std::unexpected(signature_error("the global signature is malformed"));
    Signature signature;
    // The case of the second letter decides what was signed: "Ed" the file's own bytes, "ED" their
    // digest. `verify_file` branches on the resulting flag.
    if ((*body)[0] == 'E' && (*body)[1] == 'd')
        signature.prehashed = false;
    else if ((*body)[0] == 'E' && (*body)[1] == 'D')
        signature.prehashed = true;
    else
        return std::unexpected(signature_error("unknown signature algorithm"));
    std::copy_n(body->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(body->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = lines[2].substr(trusted_prefix.size());
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file) {
    if (!sodium_ready()) return fail(Errc::internal, "the signature library could not start");
    // The ids are compared before any reading, so a release signed with another key gets its own
    // message instead of a general mismatch.
    if (signature.key_id != key.key_id)
        return fail(Errc::forbidden,
                    "the update's signature does not match: it was made with another key");
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(Errc::io, "cannot read the downloaded update " + file.string());

    std::vector<unsigned char> message;
    if (signature.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buffer(1 << 16);
        // The last, short read fails the stream but still leaves bytes in `gcount`, so the second
        // condition lets them be hashed. A 70,000-byte file gives 65,536 and then 4,464 bytes; an
        // empty file skips the body altogether.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               in.gcount() > 0) {
            crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(in.gcount()));
            if (in.eof()) break;
        }
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    } else {
        // A signature of this kind covers the content itself, so the whole file is held in memory
        // for the check.
        message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reaching the end sets the eof and fail bits but not bad, so a normal finish passes here. The
    // test comes before the signature check so that a read error is not reported as a mismatch.
    if (in.bad()) return fail(Errc::io, "cannot read the downloaded update " + file.string());

    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return fail(Errc::forbidden, "the update's signature does not match the download");
    // The global signature covers the 64 signature bytes followed directly by the comment text
    // without its prefix. This ties the comment to this one signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return fail(Errc::forbidden, "the update's signature does not match its trusted comment");
    return {};
}

} // namespace updater::minisign
