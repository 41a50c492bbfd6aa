// Reading the phone's identify form: text parts in their charset, "top_k" and "store", the
// picture's kind and header size, and the Accept-Language list.
#include "desktop/mobile/mobile_identify.hpp"

#include "core/common/text.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace server {
namespace {

// Turns the raw bytes of an upload form and of an Accept-Language header into checked values.
// `read_form` drives the reader part by part, keeps "image" as bytes and passes other parts
// through `part_text`, which yields UTF-8 or nothing, before the number and switch readers see
// them. An unreadable field falls back to its default, and only a failing reader ends the form
// with a refusal. `sniff_ext` and `header_size` look at leading bytes without decoding the
// picture. Nothing here keeps state between calls.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

/// UTF-16 of either byte order as UTF-8; nothing for an odd length or a lone surrogate.
std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // Joins the two bytes at `at` into one 16-bit unit. The casts to unsigned char matter,
        // since a signed char above 0x7F would spread its sign bits over the other byte.
        auto unit = [&](std::size_t at) -> char32_t {
            const auto a = static_cast<unsigned char>(bytes[at]);
            const auto b = static_cast<unsigned char>(bytes[at + 1]);
            return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
        };
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate needs two more bytes after its own pair; text that ends here is
            // refused, not cut short.
            if (i + 3 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
            // Each surrogate adds ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600. The extra step of `i` below skips the low half, which would
            // otherwise be refused as a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            return std::nullopt;
        }
        append_utf8(out, cp);
    }
    return out;
}

// The charset parameter of a content type, in lower case because `part_text` compares with
// lower-case names; empty when there is none. The media type itself has no "=" and is skipped, and
// the first charset parameter decides.
std::string charset_of(std::optional<std::string_view> content_type) {
    if (!content_type) return {};
    for (std::string_view param : common::split_trimmed(*content_type, ";", true)) {
        const auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (common::ascii_lower(common::trim_ascii(param.substr(0, eq))) != "charset") continue;
        std::string_view value = common::trim_ascii(param.substr(eq + 1));
        // The size test keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return common::ascii_lower(value);
    }
    return {};
}

// Maps a reader's error to an HTTP status: too much data is 413, a malformed form 400, and every
// other code 500.
int reader_status(Errc code) {
    if (code == Errc::too_large) return 413;
    if (code == Errc::parse || code == Errc::invalid_argument) return 400;
    return 500;
}

// `substr` shortens its count to what is there, so input shorter than the prefix compares unequal
// and needs no length check.
bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

/// Width and height of a PNG's IHDR chunk.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::string_view bytes) {
    // The 24 bytes cover the signature (8), the chunk's length and name (4 + 4) and the two sizes
    // read below, so `be32` stays within the input.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

} // namespace

// A UTF-16 byte-order mark outranks the declared charset and is cut off before conversion. Without
// a known charset the bytes must already be valid UTF-8.
std::optional<std::string> part_text(std::string_view bytes,
                                     std::optional<std::string_view> content_type) {
    if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    else if (starts_with_bytes(bytes, "\xFF\xFE")) return from_utf16(bytes.substr(2), false);
    else if (starts_with_bytes(bytes, "\xFE\xFF")) return from_utf16(bytes.substr(2), true);
    const std::string charset = charset_of(content_type);
    if (charset == "utf-16le") return from_utf16(bytes, false);
    // Plain "utf-16" reaches this line only without a byte-order mark, and is then read as
    // big-endian.
    if (charset == "utf-16be" || charset == "utf-16") return from_utf16(bytes, true);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252") {
        std::string out;
        // Each byte becomes the code point of the same number, so this branch accepts any input.
        // The cast keeps bytes above 0x7F from turning negative.
        for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
        return out;
    }
    if (!platform::utf8_valid(bytes)) return std::nullopt;
    return std::string(bytes);
}

// "+7" gives 7 and "25" gives 10, while "0", "-3", "7x" and "+" give 5. A number too large for 64
// bits fails to parse and so gives 5, not 10.
std::size_t read_top_k(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 5;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return 5;
    return std::size_t(std::min<std::uint64_t>(value, 10));
}

bool read_store(std::string_view text) { return text == "1" || text == "yes" || text == "true"; }

Response multipart_refusal(const Error& error) {
    return err(reader_status(error.code), "bad_multipart", error.message);
}

std::expected<MobileIdentifyForm, Response> read_form(MultipartReader& reader) {
    MobileIdentifyForm form;
    auto refuse = [](const Error& error) { return std::unexpected(multipart_refusal(error)); };
    for (;;) {
        auto head = reader.next_part();
        if (!head) return refuse(head.error());
        // A reader that succeeds but holds no part marks the end of the form, the one way out with
        // a result.
        if (!*head) return form;
        auto bytes = reader.read_all(UPLOAD_LIMIT);
        if (!bytes) return refuse(bytes.error());
        const std::string& name = (*head)->name;
        if (name == "image") {
            form.image = std::move(*bytes);
            continue;
        }
        // Text that cannot be decoded is treated as empty. As the last part of a name wins, such a
        // part also resets an earlier good value: the position to nothing, "top_k" to 5, "store"
        // to false.
        const std::string text = part_text(*bytes, (*head)->content_type).value_or("");
        const std::string_view value = common::trim_unicode(text);
        if (name == "lat" || name == "lon") {
            double number = 0;
            const std::string owned(value);
            // `from_chars` ignores the locale, so the decimal separator is always a point. The
            // whole text must be used up: "47.5" reads, "47,5" does not.
            auto [end, ec] = std::from_chars(owned.data(), owned.data() + owned.size(), number);
            std::optional<double> parsed;
            if (ec == std::errc() && end == owned.data() + owned.size() && !owned.empty())
                parsed = number;
            (name == "lat" ? form.lat : form.lon) = parsed;
        } else if (name == "store") {
            form.store = read_store(value);
        } else if (name == "top_k") {
            form.top_k = read_top_k(value);
        }
    }
}

std::optional<std::string> sniff_ext(std::string_view bytes) {
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "jpg";
    if (starts_with_bytes(bytes, "\x89PNG")) return "png";
    // In this container the box name sits at byte 4 and the major brand at byte 8, hence the 12
    // bytes. Only the major brand is compared, so a file with another one gives nothing.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        static constexpr std::string_view brands[] = {"mif1", "msf1", "heic", "hevc",
                                                      "heim", "hevm", "heis", "heix"};
        if (std::ranges::find(brands, bytes.substr(8, 4)) != std::end(brands)) return "heic";
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::string_view bytes,
                                                                   std::string_view ext) {
    // Everything other than "png" goes to the JPEG reader, so callers should pass what `sniff_ext`
    // returned and stop at "heic" first.
    if (ext == "png") return png_header_size(bytes);
    return jpeg_header_dims(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::string> accept_languages_of(std::optional<std::string_view> header) {
    std::string_view text = header.value_or("");
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) {
            // One byte outside tab and printable ASCII discards the whole header, which then ends
            // as ["en"].
            text = {};
            break;
        }
    }
    struct Piece {
        std::string tag;
        float weight = 1;
    };
    std::vector<Piece> pieces;
    std::size_t start = 0;
    // `<=` lets an empty header or a trailing comma give one last empty piece, which is skipped;
    // after it `start` is past the end and the loop stops.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = text.substr(start, comma - start);
        start = comma + 1;
        std::size_t semi = piece.find(';');
        std::string tag = common::ascii_lower(common::trim_ascii(piece.substr(0, semi)));
        std::ranges::replace(tag, '_', '-');
        if (tag.empty() || tag == "*") continue;
        float weight = 1;
        while (semi != std::string_view::npos) {
            const std::size_t next = piece.find(';', semi + 1);
            const std::string_view param = common::trim_ascii(
                piece.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos
                                                                      : next - semi - 1));
            semi = next;
            if (!param.starts_with("q=")) continue;
            const std::string_view rest = param.substr(2);
            float q = 0;
            auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), q);
            // An unreadable weight is ignored and leaves 1 unless a later "q=" reads; the first
            // readable one ends the search.
            if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) continue;
            weight = q;
            break;
        }
        // Written as a negation so that NaN is dropped along with 0 and negatives; a NaN would
        // break the ordering the sort relies on.
        if (!(weight > 0)) continue;
        pieces.push_back({std::move(tag), weight});
    }
    // Stable, so languages of equal weight stay in the order the header gave them.
    std::ranges::stable_sort(pieces, [](const Piece& a, const Piece& b) { return a.weight > b.weight; });
    std::vector<std::string> codes;
    auto add = [&](std::string code) {
        if (!code.empty() && std::ranges::find(codes, code) == codes.end())
            codes.push_back(std::move(code));
    };
    // Each tag is followed by its base language, without repeats: "de-CH;q=0.8, fr, en;q=0.8"
    // gives fr, de-ch, de, en.
    for (const Piece& piece : pieces) {
        add(piece.tag);
        add(piece.tag.substr(0, piece.tag.find('-')));
    }
    if (codes.empty()) codes.push_back("en");
    return codes;
}

std::vector<std::string> accept_languages(const Request& request) {
    return accept_languages_of(request.header("accept-language"));
}

} // namespace server
