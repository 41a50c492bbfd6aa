// Marker walks over JPEG streams, preview choice, and ISO base-media box iteration.
#include "core/image_source/jpeg_scan.hpp"

#include <cmath>
#include <cstring>

namespace image_source {
namespace {

// These markers (TEM, the restart markers and start of image) have no length field, so a walk
// steps over just two bytes. End of image, 0xD9, also has none but is left out, because the walks
// must handle it themselves.
bool is_standalone(std::uint8_t code) {
    return code == 0x01 || (code >= 0xD0 && code <= 0xD8);
}

// Does no bounds check: the caller must make sure that p + 1 is inside the buffer.
std::uint16_t be16(Bytes b, std::size_t p) {
    return std::uint16_t(b[p] << 8 | b[p + 1]);
}

std::uint32_t be32(Bytes b, std::size_t p) {
    return std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 |
           std::uint32_t(b[p + 2]) << 8 | b[p + 3];
}

// Position of the next 0xFF at or after `from` within [from, limit), or limit.
std::size_t find_ff(Bytes b, std::size_t from, std::size_t limit) {
    // A segment length can carry the caller past the limit; without this test, limit - from would
    // wrap to a huge count.
    if (from >= limit) return limit;
    const void *hit = std::memchr(b.data() + from, 0xFF, limit - from);
    return hit ? std::size_t(static_cast<const std::uint8_t *>(hit) - b.data()) : limit;
}

} // namespace

// Walks from marker to marker and trusts the caller that a start-of-image marker sits at `start`;
// those two bytes are skipped unchecked.
std::optional<std::size_t> jpeg_segment_end(Bytes buf, std::size_t start) {
    const std::size_t n = buf.size();
    // start is compared with n first so that the unsigned subtraction cannot wrap.
    if (start > n || n - start <= 3) return std::nullopt;
    std::size_t p = start + 2;
    while (true) {
        if (p + 1 >= n) return std::nullopt;
        if (buf[p] != 0xFF) return std::nullopt;
        const std::uint8_t code = buf[p + 1];
        if (is_standalone(code)) {
            p += 2;
        } else if (code == 0xD9) {
            return p + 2;
        } else if (code == 0xFF) {
            // Repeated 0xFF bytes are fill. Advancing by one lets the second 0xFF serve as the
            // prefix of the next marker.
            p += 1;
        } else if (code == 0xDA) {
            if (p + 3 >= n) return std::nullopt;
            const std::size_t len = be16(buf, p + 2);
            if (len < 2) return std::nullopt;
            std::size_t q = p + 2 + len;
            // Entropy-coded data: skip stuffed bytes and restart markers.
            const std::size_t limit = n - 1;
            while (true) {
                q = find_ff(buf, q, limit);
                // The limit is n - 1, so a hit below it always has a following byte to read.
                if (q >= limit) return std::nullopt;
                const std::uint8_t next = buf[q + 1];
                // FF 00 stands for a data byte of 0xFF, and FF D0 to FF D7 are restart markers
                // inside the scan; neither ends it.
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    q += 2;
                    continue;
                }
                break;
            }
            // The outer loop takes over at the marker that ended the scan, which lets a
            // progressive stream with several scans continue to its real end.
            p = q;
        } else {
            if (p + 3 >= n) return std::nullopt;
            const std::size_t len = be16(buf, p + 2);
            if (len < 2) return std::nullopt;
            // The length counts its own two bytes but not the marker: FF E1 00 10 advances 18
            // bytes. A jump past the buffer is caught at the top of the next pass.
            p += 2 + len;
        }
    }
}

bool jpeg_frame_is_dct(Bytes buf, std::size_t start) {
    const std::size_t n = buf.size();
    if (start > n || n - start <= 5) return false;
    std::size_t p = start + 2;
    while (p + 3 < n) {
        if (buf[p] != 0xFF) return false;
        const std::uint8_t c = buf[p + 1];
        if (c == 0xC0 || c == 0xC1 || c == 0xC2) return true;
        if (c == 0xFF) {
            p += 1;
            continue;
        }
        // The other frame types, and an end of image or a scan that comes before any frame header,
        // settle the answer as false. 0xC4, 0xC8 and 0xCC are absent from the list because they
        // are not frame headers; they are skipped by length.
        switch (c) {
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xD9:
        case 0xDA:
            return false;
        default:
            break;
        }
        if (is_standalone(c)) {
            p += 2;
            continue;
        }
        const std::size_t len = be16(buf, p + 2);
        if (len < 2) return false;
        p += 2 + len;
    }
    return false;
}

std::optional<JpegDims> jpeg_frame_dims(Bytes buf, std::size_t start) {
    const std::size_t n = buf.size();
    if (start > n) return std::nullopt;
    std::size_t p = start + 2;
    while (p + 3 < n) {
        if (buf[p] != 0xFF) return std::nullopt;
        const std::uint8_t c = buf[p + 1];
        if (is_standalone(c)) {
            p += 2;
        } else if (c == 0xFF) {
            p += 1;
        } else if (c == 0xC0 || c == 0xC1 || c == 0xC2) {
            if (p + 8 >= n) return std::nullopt;
            // After the marker come a two-byte length and one byte of precision, so height is at p
            // + 5 and width at p + 7. JpegDims takes width first.
            JpegDims d{be16(buf, p + 7), be16(buf, p + 5)};
            if (d.width == 0 || d.height == 0) return std::nullopt;
            return d;
        } else if (c == 0xD9 || c == 0xDA) {
            return std::nullopt;
        } else {
            // Frame types other than SOF0 to SOF2 also land here and are skipped like any segment,
            // whereas jpeg_frame_is_dct stops at them.
            const std::size_t len = be16(buf, p + 2);
            if (len < 2) return std::nullopt;
            p += 2 + len;
        }
    }
    return std::nullopt;
}

std::optional<JpegDims> jpeg_dims_at(Bytes buf, std::size_t start) {
    return jpeg_frame_dims(buf, start);
}

std::vector<ByteRange> embedded_jpeg_ranges(Bytes buf) {
    std::vector<ByteRange> out;
    const std::size_t n = buf.size();
    if (n < 2) return out;
    std::size_t a = 0;
    while (a + 1 < n) {
        const std::size_t hit = find_ff(buf, a, n);
        if (hit >= n) break;
        // Moves on by one byte before any test, so a false or broken start resumes the search
        // right after its 0xFF.
        a = hit + 1;
        if (hit + 1 >= n || buf[hit + 1] != 0xD8) continue;
        auto end = jpeg_segment_end(buf, hit);
        if (!end) continue;
        // Jumps over the complete stream even when it is not DCT, so a thumbnail inside its
        // segments is never considered.
        a = *end;
        if (jpeg_frame_is_dct(buf, hit)) out.push_back({hit, *end});
    }
    return out;
}

std::optional<ByteRange> largest_jpeg_range(std::span<const ByteRange> ranges) {
    std::optional<ByteRange> best;
    for (const auto &r : ranges) {
        // The strict comparison keeps the earliest range when sizes are equal.
        if (!best || r.size() > best->size()) best = r;
    }
    return best;
}

std::optional<ByteRange> analysis_range_among(Bytes buf, std::span<const ByteRange> ranges) {
    auto largest = largest_jpeg_range(ranges);
    if (!largest) return std::nullopt;
    auto ld = jpeg_frame_dims(buf, largest->start);
    // Without readable dimensions there is no aspect to compare against, so the largest is
    // returned as it is.
    if (!ld) return largest;
    auto ratio = [](const JpegDims &d) {
        // Long side over short side makes the ratio independent of portrait or landscape
        // orientation.
        const double lo = std::max<double>(std::min(d.width, d.height), 1.0);
        return double(std::max(d.width, d.height)) / lo;
    };
    const double r = ratio(*ld);
    std::optional<ByteRange> chosen;
    std::uint64_t chosen_pixels = 0;
    for (const auto &c : ranges) {
        auto d = jpeg_frame_dims(buf, c.start);
        if (!d || std::max(d->width, d->height) < 1600) continue;
        // One percent of tolerance absorbs rounding in scaled previews: against 1.5, a ratio of
        // 1.499 passes and 4:3 does not.
        if (std::fabs(ratio(*d) / r - 1.0) > 0.01) continue;
        // Widening before the multiplication matters, because two 16-bit values would otherwise
        // multiply as int and could overflow.
        const std::uint64_t px = std::uint64_t(d->width) * d->height;
        if (!chosen || px < chosen_pixels) {
            chosen = c;
            chosen_pixels = px;
        }
    }
    return chosen ? chosen : largest;
}

std::optional<ByteRange> analysis_embedded_jpeg(Bytes buf) {
    auto ranges = embedded_jpeg_ranges(buf);
    return analysis_range_among(buf, ranges);
}

std::optional<std::vector<std::uint8_t>> largest_embedded_jpeg(Bytes buf) {
    auto ranges = embedded_jpeg_ranges(buf);
    auto l = largest_jpeg_range(ranges);
    if (!l) return std::nullopt;
    return std::vector<std::uint8_t>(buf.begin() + l->start, buf.begin() + l->end);
}

std::optional<Box> Boxes::next() {
    // Once the iteration has ended it stays ended, so further calls return nothing.
    if (done_) return std::nullopt;
    const std::size_t n = buf_.size();
    if (pos_ > n || n - pos_ < 8) {
        done_ = true;
        return std::nullopt;
    }
    // The size field counts the header too. A value of 1 means that a 64-bit size follows the
    // type, and 0 means that the box runs to the end of the buffer.
    std::uint64_t size = be32(buf_, pos_);
    const std::uint32_t type = be32(buf_, pos_ + 4);
    std::size_t header = 8;
    if (size == 1) {
        if (n - pos_ < 16) {
            done_ = true;
            return std::nullopt;
        }
        size = std::uint64_t(be32(buf_, pos_ + 8)) << 32 | be32(buf_, pos_ + 12);
        header = 16;
        if (size < 16) {
            done_ = true;
            return std::nullopt;
        }
    } else if (size == 0) {
        size = n - pos_;
    } else if (size <= 7) {
        done_ = true;
        return std::nullopt;
    }
    // The end must lie beyond the position and within the buffer (no overflow possible here
    // since size is checked against the remaining length).
    if (size == 0 || size > n - pos_ || size < header) {
        done_ = true;
        return std::nullopt;
    }
    Box box{type, {pos_ + header, pos_ + std::size_t(size)}};
    // size is at least the header length here, so each returned box moves the position forward and
    // the iteration must end.
    pos_ += std::size_t(size);
    return box;
}

// Descends from the top-level moov box to the uuid box with the matching identifier, then to the
// child with the wanted tag. Only the first moov and the first matching uuid box are searched.
std::optional<ByteRange> cr3_cmt_box(Bytes buf, std::uint32_t tag) {
    static const std::uint8_t kUuid[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                           0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
    if (buf.size() < 8 || std::memcmp(buf.data() + 4, "ftyp", 4) != 0) return std::nullopt;
    Boxes top(buf);
    while (auto box = top.next()) {
        if (box->type != fourcc("moov")) continue;
        Bytes moov = buf.subspan(box->payload.start, box->payload.size());
        Boxes children(moov);
        while (auto child = children.next()) {
            if (child->type != fourcc("uuid") || child->payload.size() < 16) continue;
            if (std::memcmp(moov.data() + child->payload.start, kUuid, 16) != 0) continue;
            // The 16 identifier bytes come before the child boxes and must be skipped before
            // iterating them.
            const std::size_t inner_start = child->payload.start + 16;
            Bytes inner = moov.subspan(inner_start, child->payload.end - inner_start);
            Boxes cmt(inner);
            // Child offsets are relative to `inner`, so this base turns them back into offsets in
            // `buf`. With the moov payload at 32 and the uuid payload at 8 within it, inner_start
            // is 24 and base is 56; a child payload at 8 is then reported at 64.
            const std::size_t base = box->payload.start + inner_start;
            while (auto c = cmt.next()) {
                if (c->type == tag)
                    return ByteRange{base + c->payload.start, base + c->payload.end};
            }
            return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace image_source
