// IPTC record parsing and rewriting inside Photoshop image resources (JPEG APP13 and PSD).
#include "core/iptc/iptc.hpp"

#include "core/common/text.hpp"
#include "core/psd/psd.hpp"
#include "core/xmp/text_util.hpp"
#include "core/image_source/jpeg_segments.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace iptc {

namespace {

// Reads and rewrites the text fields of an IPTC record by unpacking nested containers: an APP13
// segment or a PSD's resource section holds resource blocks, and the 8BIM block with id 1028 holds
// the datasets. Reading runs parse_resources, parse_iim and decode in turn. Rewriting parses the
// same way, swaps five datasets, serialises both layers again and splices the result into a new
// buffer, leaving the input bytes untouched. The parsers answer nullopt on malformed input, and
// update_jpeg and update_psd then return the file bytes as they were, with no digest.
constexpr std::uint8_t kPhotoshopSig[14] = {'P', 'h', 'o', 't', 'o', 's', 'h',
                                            'o', 'p', ' ', '3', '.', '0', 0};
constexpr std::uint16_t kIimId = 1028;
constexpr std::uint16_t kDigestId = 1061;
// The segment's 16-bit length field also counts its own 2 bytes and the 14-byte signature: 65,519
// + 16 = 65,535 is the largest value it holds, and one byte more would be stored as 0.
constexpr std::size_t kMaxResourcesInSegment = 65520; // exclusive: 65,519 bytes fit

// Big-endian, without a bounds check: the caller must know that both bytes exist.
std::uint16_t be16(Bytes b, std::size_t at) {
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}
// Each byte is widened before the shift, because a plain byte is promoted to a signed int and 0x80
// << 24 does not fit one.
std::uint32_t be32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}
void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v >> 8));
    o.push_back(std::uint8_t(v));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    put16(o, v >> 16);
    put16(o, v & 0xFFFF);
}

// Compares four bytes, so at least four must remain at `at`; parse_resources ensures this in its
// loop condition.
bool accepted_signature(Bytes b, std::size_t at) {
    static constexpr std::string_view sigs[] = {"8BIM", "DCSR", "PHUT", "MeSa", "AgHg"};
    for (auto s : sigs)
        if (std::memcmp(b.data() + at, s.data(), 4) == 0) return true;
    return false;
}

// A block with the right id but another accepted signature, such as PHUT, is not the record or the
// digest; it is merely carried through a rewrite.
bool is_8bim(const Resource& r, std::uint16_t id) {
    return r.id == id && std::memcmp(r.signature.data(), "8BIM", 4) == 0;
}

std::string_view as_text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Only dataset 1:90 holding exactly ESC % G counts. Any other value there is no declaration, and
// update_resources replaces it.
bool declares_utf8(const std::vector<Dataset>& sets) {
    for (const auto& d : sets)
        if (d.record == 1 && d.dataset == 90 && d.data.size() == 3 && d.data[0] == 0x1B &&
            d.data[1] == 0x25 && d.data[2] == 0x47)
            return true;
    return false;
}

// Encodes one code point without checking its range. U+00E9 takes the second branch: 0xC0 | 3 and
// 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is malformed there.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
    const auto c = std::uint8_t(s[i]);
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    // The lead byte only proposes a length. A stray continuation byte gives 0 and a sequence cut
    // off by the end is refused; otherwise just these n bytes are validated, so damage further on
    // does not spoil this character.
    if (n == 0 || i + n > s.size()) return 0;
    return xmp::is_valid_utf8(s.substr(i, n)) ? n : 0;
}

// Latin-1 byte values equal their Unicode code points, so each byte can be encoded directly and no
// input is refused.
std::string latin1_to_utf8(Bytes data) {
    std::string out;
    for (auto b : data)
        append_utf8(out, b);
    return out;
}

// The longest prefix of at most `limit` bytes that does not split a character.
std::string_view cut_utf8(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t end = limit;
    // s[end] is the first byte left out; while it is a continuation byte the cut falls inside a
    // character. With limit 64 and a two-byte character at 63 and 64, end moves to 63 and the
    // whole character is dropped.
    while (end > 0 && (std::uint8_t(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

std::optional<std::string> field_text(const std::vector<Dataset>& sets, std::uint8_t number,
                                      bool utf8) {
    for (const auto& d : sets) {
        if (d.record != 2 || d.dataset != number) continue;
        std::string text(common::trim_unicode(decode(d.data, utf8)));
        // The first dataset with this number decides: if it is blank the field is absent, even
        // when a later one has text.
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::optional<IimFields> fields_of(const std::vector<Resource>& blocks) {
    for (const auto& r : blocks) {
        if (!is_8bim(r, kIimId)) continue;
        auto sets = parse_iim(r.data);
        // Only the first 1028 block is tried; if it is malformed, a later one is not used instead.
        if (!sets) return std::nullopt;
        const bool utf8 = declares_utf8(*sets);
        IimFields f;
        f.title = field_text(*sets, 5, utf8);
        f.description = field_text(*sets, 120, utf8);
        f.headline = field_text(*sets, 105, utf8);
        f.country = field_text(*sets, 101, utf8);
        for (const auto& d : *sets) {
            if (d.record != 2 || d.dataset != 25) continue;
            std::string k(common::trim_unicode(decode(d.data, utf8)));
            // Blank keywords are dropped, while repeated ones stay, in record order.
            if (!k.empty()) f.keywords.push_back(std::move(k));
        }
        return f;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> serialise_iim(const std::vector<Dataset>& sets) {
    std::vector<std::uint8_t> out;
    for (const auto& d : sets) {
        out.push_back(0x1C);
        out.push_back(d.record);
        out.push_back(d.dataset);
        // The short form has 15 bits for the length, since the top bit marks the extended form. A
        // text of 40,000 bytes is therefore written as 80 04 followed by 00 00 9C 40, which
        // parse_iim reads back.
        if (d.data.size() <= 0x7FFF) {
            put16(out, std::uint32_t(d.data.size()));
        } else {
            out.push_back(0x80);
            out.push_back(0x04);
            put32(out, std::uint32_t(d.data.size()));
        }
        out.insert(out.end(), d.data.begin(), d.data.end());
    }
    return out;
}

std::vector<std::uint8_t> serialise_resources(const std::vector<Resource>& blocks) {
    std::vector<std::uint8_t> out;
    for (const auto& r : blocks) {
        out.insert(out.end(), r.signature.begin(), r.signature.end());
        put16(out, r.id);
        out.insert(out.end(), r.name.begin(), r.name.end());
        put32(out, std::uint32_t(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
        // Data is padded to an even length, but the size written above stays the unpadded one.
        if (r.data.size() & 1) out.push_back(0);
    }
    return out;
}

// Skips 2 marker bytes, 2 length bytes and the 14-byte signature. The range must come from
// app13_segments, which has checked that the signature is there; otherwise the subtraction could
// wrap.
Bytes segment_resources(Bytes jpeg, const SegmentRange& seg) {
    return jpeg.subspan(seg.first + 18, seg.second - seg.first - 18);
}

} // namespace

Result<std::vector<SegmentRange>> app13_segments(Bytes b) {
    std::vector<SegmentRange> out;
    auto walked = image_source::walk_jpeg_segments(b, [&](const image_source::JpegSegment& seg) {
        // The length counts its own two bytes, so they are taken off before asking whether the
        // signature fits. The payload begins 4 bytes after the marker's 0xFF.
        if (seg.marker == 0xED && seg.length - 2 >= 14 &&
            std::memcmp(b.data() + seg.start + 4, kPhotoshopSig, 14) == 0)
            out.emplace_back(seg.start, seg.end());
        return true;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return out;
}

std::optional<std::vector<Resource>> parse_resources(Bytes b) {
    std::vector<Resource> out;
    std::size_t pos = 0;
    // pos never passes the end, so the subtraction cannot wrap. One to three leftover bytes end
    // the loop and are ignored whatever they hold.
    while (b.size() - pos >= 4) {
        if (!accepted_signature(b, pos)) {
            if (std::all_of(b.begin() + std::ptrdiff_t(pos), b.end(),
                            [](auto c) { return c == 0; }))
                return out;
            return std::nullopt;
        }
        // Signature, id and the name's length byte take 7 bytes, all of which are read before the
        // next check.
        if (b.size() - pos < 7) return std::nullopt;
        Resource r;
        std::memcpy(r.signature.data(), b.data() + pos, 4);
        r.id = be16(b, pos + 4);
        const std::size_t name_at = pos + 6;
        // The name field is a length byte plus the text, padded to an even total: length 0 takes 2
        // bytes, 5 takes 6, and 6 takes 8.
        const std::size_t name_len = (b[name_at] & ~std::size_t(1)) + 2;
        if (b.size() - name_at < name_len + 4) return std::nullopt;
        r.name.assign(b.begin() + std::ptrdiff_t(name_at),
                      b.begin() + std::ptrdiff_t(name_at + name_len));
        const std::size_t size_at = name_at + name_len;
        const std::size_t size = be32(b, size_at);
        const std::size_t data_at = size_at + 4;
        if (b.size() - data_at < size) return std::nullopt;
        r.data.assign(b.begin() + std::ptrdiff_t(data_at),
                      b.begin() + std::ptrdiff_t(data_at + size));
        pos = data_at + size;
        // The pad byte may be missing after the last block, so it is skipped only if present; this
        // keeps pos within the buffer.
        if ((size & 1) && pos < b.size()) pos += 1;
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::vector<Dataset>> parse_iim(Bytes b) {
    std::vector<Dataset> out;
    std::size_t pos = 0;
    while (pos < b.size()) {
        if (b[pos] == 0) {
            if (std::all_of(b.begin() + std::ptrdiff_t(pos), b.end(),
                            [](auto c) { return c == 0; }))
                return out;
            return std::nullopt;
        }
        if (b[pos] != 0x1C || b.size() - pos < 5) return std::nullopt;
        Dataset d;
        d.record = b[pos + 1];
        d.dataset = b[pos + 2];
        std::size_t len = be16(b, pos + 3);
        std::size_t at = pos + 5;
        // With the top bit set, the low 15 bits say how many bytes hold the real length. More than
        // 4 are refused, so the length stays within 32 bits.
        if (len & 0x8000) {
            const std::size_t count = len & 0x7FFF;
            if (count < 1 || count > 4 || b.size() - at < count) return std::nullopt;
            len = 0;
            for (std::size_t i = 0; i < count; ++i)
                len = len << 8 | b[at + i];
            at += count;
        }
        if (b.size() - at < len) return std::nullopt;
        d.data.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + len));
        pos = at + len;
        out.push_back(std::move(d));
    }
    return out;
}

std::string decode(Bytes data, bool utf8_declared) {
    const auto text = as_text(data);
    if (!utf8_declared) {
        // The text is judged as a whole: without a declaration, one bad byte makes all of it
        // Latin-1. The bytes 63 61 66 E9 are not UTF-8 and become "café".
        if (xmp::is_valid_utf8(text)) return std::string(text);
        return latin1_to_utf8(data);
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = utf8_seq(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // A broken character costs one U+FFFD and its neighbours survive: E2 82 41 gives
            // U+FFFD and then "A".
            append_utf8(out, 0xFFFD);
            // Skip the lead byte and any continuation bytes that belonged to it.
            ++i;
            while (i < text.size() && (std::uint8_t(text[i]) & 0xC0) == 0x80 && !utf8_seq(text, i))
                ++i;
        }
    }
    return out;
}

std::optional<IimFields> read_resources(Bytes resources) {
    auto blocks = parse_resources(resources);
    if (!blocks) return std::nullopt;
    return fields_of(*blocks);
}

std::optional<IimFields> read_jpeg(Bytes jpeg) {
    auto segs = app13_segments(jpeg);
    // With several segments it would be unclear which record counts, so nothing is read;
    // update_jpeg keeps to the same rule.
    if (!segs || segs->size() != 1) return std::nullopt;
    return read_resources(segment_resources(jpeg, segs->front()));
}

std::optional<IimFields> read_psd(Bytes file) {
    auto span = psd::image_resources(file);
    if (!span || !psd::parse_header(file)) return std::nullopt;
    return read_resources(file.subspan(span->offset, span->size));
}

std::optional<std::pair<std::vector<std::uint8_t>, Digest>>
update_resources(Bytes resources, const IimFields& fields) {
    auto blocks = parse_resources(resources);
    if (!blocks) return std::nullopt;
    auto iim =
        std::find_if(blocks->begin(), blocks->end(), [](auto& r) { return is_8bim(r, kIimId); });
    if (iim == blocks->end()) return std::nullopt;
    auto parsed = parse_iim(iim->data);
    if (!parsed) return std::nullopt;

    std::vector<Dataset> sets;
    for (auto& d : *parsed) {
        const bool ours = d.record == 2 && (d.dataset == 5 || d.dataset == 25 || d.dataset == 101 ||
                                            d.dataset == 105 || d.dataset == 120);
        // The five datasets are removed before the new values are added, so a field that is empty
        // in `fields` disappears from the record. All other datasets are kept.
        if (!ours) sets.push_back(std::move(d));
    }
    // The rewritten record declares UTF-8, so texts kept from an undeclared one must be converted
    // first or they would be misread afterwards. Datasets treated as binary and those outside
    // record 2 keep their bytes.
    if (!declares_utf8(sets)) {
        for (auto& d : sets) {
            const bool binary =
                d.dataset == 0 || d.dataset == 125 || (d.dataset >= 200 && d.dataset <= 202);
            if (d.record != 2 || binary) continue;
            if (xmp::is_valid_utf8(as_text(d.data))) continue;
            std::string u = latin1_to_utf8(d.data);
            d.data.assign(u.begin(), u.end());
        }
        // Any other 1:90 value goes first, so that the record ends up with a single declaration.
        std::erase_if(sets, [](const Dataset& d) { return d.record == 1 && d.dataset == 90; });
        sets.push_back(Dataset{1, 90, {0x1B, 0x25, 0x47}});
    }
    auto add = [&](std::uint8_t number, const std::optional<std::string>& value,
                   std::size_t limit) {
        if (!value) return;
        // The limits count UTF-8 bytes, not characters, and apply after trimming.
        auto text = cut_utf8(common::trim_unicode(*value), limit);
        if (text.empty()) return;
        sets.push_back(Dataset{2, number, {text.begin(), text.end()}});
    };
    add(5, fields.title, 64);
    for (const auto& k : fields.keywords)
        add(25, k, 64);
    add(101, fields.country, 64);
    add(105, fields.headline, 256);
    add(120, fields.description, 2000);
    // Puts 1:90, appended last, back ahead of record 2. The sort must be stable because the
    // keywords share one number and would otherwise lose their order.
    std::stable_sort(sets.begin(), sets.end(), [](const Dataset& a, const Dataset& b) {
        return std::pair(a.record, a.dataset) < std::pair(b.record, b.dataset);
    });

    iim->data = serialise_iim(sets);
    // The digest covers the serialised record, so nothing may change iim->data after this line.
    const Digest digest = md5(iim->data);
    auto existing =
        std::find_if(blocks->begin(), blocks->end(), [](auto& r) { return is_8bim(r, kDigestId); });
    if (existing != blocks->end()) {
        existing->data.assign(digest.begin(), digest.end());
    } else {
        Resource r;
        std::memcpy(r.signature.data(), "8BIM", 4);
        r.id = kDigestId;
        r.name = {0, 0};
        r.data.assign(digest.begin(), digest.end());
        // Appending may reallocate the list, so `iim` and `existing` must not be used from here
        // on.
        blocks->push_back(std::move(r));
    }
    return std::pair(serialise_resources(*blocks), digest);
}

Result<Updated> update_jpeg(Bytes jpeg, const IimFields& fields) {
    auto segs = app13_segments(jpeg);
    if (!segs) return std::unexpected(segs.error());
    Updated out{{jpeg.begin(), jpeg.end()}, std::nullopt};
    if (segs->size() != 1) return out;
    const auto [start, end] = segs->front();
    auto rewritten = update_resources(segment_resources(jpeg, segs->front()), fields);
    // A result too large for one segment leaves the file as it was; the record is not split over
    // several.
    if (!rewritten || rewritten->first.size() >= kMaxResourcesInSegment) return out;
    const auto& res = rewritten->first;
    std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(start));
    bytes.push_back(0xFF);
    bytes.push_back(0xED);
    put16(bytes, std::uint32_t(16 + res.size()));
    bytes.insert(bytes.end(), std::begin(kPhotoshopSig), std::end(kPhotoshopSig));
    bytes.insert(bytes.end(), res.begin(), res.end());
    bytes.insert(bytes.end(), jpeg.begin() + std::ptrdiff_t(end), jpeg.end());
    return Updated{std::move(bytes), rewritten->second};
}

Result<Updated> update_psd(Bytes file, const IimFields& fields) {
    Updated out{{file.begin(), file.end()}, std::nullopt};
    auto span = psd::image_resources(file);
    if (!span) return out;
    auto rewritten = update_resources(file.subspan(span->offset, span->size), fields);
    if (!rewritten) return out;
    auto spliced = psd::replace_image_resources(file, rewritten->first);
    // A refused splice is an error, unlike a missing or unreadable record, because new resources
    // had already been built.
    if (!spliced)
        return fail(Errc::parse,
                    "rewrite psd resources: " + std::string(psd::psd_error_text(spliced.error())));
    return Updated{std::move(*spliced), rewritten->second};
}

DigestState digest_is_current(Bytes resources) {
    auto blocks = parse_resources(resources);
    if (!blocks) return DigestState::undetermined;
    auto iim =
        std::find_if(blocks->begin(), blocks->end(), [](auto& r) { return is_8bim(r, kIimId); });
    auto dig =
        std::find_if(blocks->begin(), blocks->end(), [](auto& r) { return is_8bim(r, kDigestId); });
    if (iim == blocks->end() || dig == blocks->end()) return DigestState::undetermined;
    const Digest expected = md5(iim->data);
    // A digest block of any length other than 16 is stale, not undetermined; the size test also
    // keeps the comparison inside its data.
    return dig->data.size() == 16 && std::equal(expected.begin(), expected.end(), dig->data.begin())
               ? DigestState::current
               : DigestState::stale;
}

DigestState jpeg_digest_is_current(Bytes jpeg) {
    auto segs = app13_segments(jpeg);
    // Several segments are accepted here, unlike in read_jpeg, and only the first is examined.
    if (!segs || segs->empty()) return DigestState::undetermined;
    return digest_is_current(segment_resources(jpeg, segs->front()));
}

std::string digest_hex(const Digest& digest) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

Digest md5(Bytes bytes) {
    Digest out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

} // namespace iptc
