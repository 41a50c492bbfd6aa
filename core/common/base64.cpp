// Strict padded base64: the encoder and the decoder that refuses every non-canonical form.
#include "core/common/base64.hpp"

#include <array>

namespace common {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/// The value of each byte in the alphabet; -1 outside it.
constexpr std::array<int, 256> decode_table() {
    // Bytes outside the alphabet, "=" among them, must stay -1: base64_decode tells bad characters
    // by the negative value. A zero left in place would read as "A".
    std::array<int, 256> table{};
    for (int& v : table)
        v = -1;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> DECODE = decode_table();

// `Byte` is char or std::uint8_t. Each byte passes through std::uint8_t before it is widened,
// since a negative char would otherwise spread its sign bits over the whole of `n`.
template <class Byte>
std::string encode(const Byte* data, std::size_t size, std::string_view alphabet = ALPHABET,
                   bool pad = true) {
    std::string out;
    // Exact with padding, an upper bound without: 4 bytes reserve 8 characters, and the unpadded
    // form uses 6 of them.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46, so "TWFu".
        const std::uint32_t n = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                                (std::uint32_t(std::uint8_t(data[i + 1])) << 8) |
                                std::uint8_t(data[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = size - i;
    if (rest == 1) {
        // One byte fills two characters, the second with four zero bits at its end: "M" gives
        // "TQ==". base64_decode insists on those zeros.
        const std::uint32_t n = std::uint32_t(std::uint8_t(data[i])) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        // Two bytes fill three characters, the last with two zero bits at its end: "Ma" gives
        // "TWE=".
        const std::uint32_t n = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                                (std::uint32_t(std::uint8_t(data[i + 1])) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

} // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size(), URL_ALPHABET, false);
}

std::string base64url_encode(std::string_view bytes) {
    return encode(bytes.data(), bytes.size(), URL_ALPHABET, false);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

std::string base64_encode(std::string_view bytes) {
    return encode(bytes.data(), bytes.size());
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return fail(Errc::parse, "invalid base64: the length is not a multiple of four");
    std::size_t padding = 0;
    // A text that is not empty has at least four characters here, so reading the second to last is
    // in bounds.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            // Padding places still shift `n`, so the bytes sit at the same bit positions whatever
            // the padding.
            if (k >= data_chars) {
                // Only the padding of the last quantum may be "=".
                n <<= 6;
                continue;
            }
            // An "=" among the data characters fails here: "T===" counts two as padding and meets
            // the third at k = 1.
            const int v = DECODE[c];
            if (v < 0)
                return fail(Errc::parse, c == '='
                                             ? "invalid base64: padding before the end"
                                             : "invalid base64: a character outside the alphabet");
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // "TWE=" gives n = 0x4D6100: bytes 0x4D and 0x61 are kept and the low byte is zero. "TR=="
        // gives 0x4D1000, whose low 16 bits are not zero, so it is refused.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(n));
        // The bits below the last whole byte must be zero, or two texts would read the same.
        if ((data_chars == 2 && (n & 0xFFFF) != 0) || (data_chars == 3 && (n & 0xFF) != 0))
            return fail(Errc::parse, "invalid base64: non-zero bits after the last byte");
    }
    return out;
}

} // namespace common
