// Test-time generator of image fixtures: JPEGs with EXIF (orientation, dates, GPS), PNGs,
// TIFF-family RAW containers with previews and strips, CR3-like box trees, RAF headers, PSD/PSB.
// Everything is built in memory from code; no camera file is ever committed.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>

namespace fixtures {

using Buf = std::vector<std::uint8_t>;

inline void append(Buf& out, const Buf& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline void append(Buf& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}
inline void be16(Buf& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v >> 8));
    o.push_back(std::uint8_t(v));
}
inline void be32(Buf& o, std::uint32_t v) {
    be16(o, v >> 16);
    be16(o, v & 0xFFFF);
}
inline void be64(Buf& o, std::uint64_t v) {
    be32(o, std::uint32_t(v >> 32));
    be32(o, std::uint32_t(v));
}
inline void put_be32(Buf& o, std::size_t at, std::uint32_t v) {
    o[at] = std::uint8_t(v >> 24);
    o[at + 1] = std::uint8_t(v >> 16);
    o[at + 2] = std::uint8_t(v >> 8);
    o[at + 3] = std::uint8_t(v);
}

// ---------------------------------------------------------------- TIFF / EXIF structures

/// A TIFF structure builder: IFDs whose entries hold literal values or offsets of other IFDs
/// and data blobs, laid out header, IFDs (with their out-of-line values), then blobs.
class Tiff {
public:
    explicit Tiff(bool little_endian = true, std::uint16_t magic = 42)
        : le_(little_endian), magic_(magic) {
        ifds_.emplace_back();
    }
    static constexpr int kRoot = 0;

    int add_ifd() {
        ifds_.emplace_back();
        return int(ifds_.size()) - 1;
    }
    void set_next(int ifd, int next) { ifds_[std::size_t(ifd)].next = next; }
    int add_blob(Buf data, std::size_t align = 2) {
        blobs_.push_back({std::move(data), align});
        return int(blobs_.size()) - 1;
    }

    void ascii(int ifd, std::uint16_t tag, const std::string& s) {
        Buf d(s.begin(), s.end());
        d.push_back(0);
        const auto count = std::uint32_t(d.size());
        raw(ifd, tag, 2, count, std::move(d));
    }
    void bytes(int ifd, std::uint16_t tag, std::uint16_t type, const Buf& d) {
        raw(ifd, tag, type, std::uint32_t(d.size()), d);
    }
    void shorts(int ifd, std::uint16_t tag, const std::vector<std::uint16_t>& v,
                std::uint16_t type = 3) {
        Buf d;
        for (auto x : v)
            put16(d, x);
        const auto count = std::uint32_t(v.size());
        raw(ifd, tag, type, count, std::move(d));
    }
    void longs(int ifd, std::uint16_t tag, const std::vector<std::uint32_t>& v,
               std::uint16_t type = 4) {
        Buf d;
        for (auto x : v)
            put32(d, x);
        raw(ifd, tag, type, std::uint32_t(v.size()), std::move(d));
    }
    void rationals(int ifd, std::uint16_t tag,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& v,
                   std::uint16_t type = 5) {
        Buf d;
        for (auto [n, dd] : v) {
            put32(d, n);
            put32(d, dd);
        }
        raw(ifd, tag, type, std::uint32_t(v.size()), std::move(d));
    }
    /// Entry holding the offsets of IFDs, as LONG unless another type is given (a SHORT holds
    /// its offset only in a little-endian structure, where the low half comes first).
    void ifd_pointers(int ifd, std::uint16_t tag, const std::vector<int>& children,
                      std::uint16_t type = 4) {
        Entry e{tag, type, std::uint32_t(children.size()), {}, {}};
        for (int c : children)
            e.refs.push_back({false, c});
        ifds_[std::size_t(ifd)].entries.push_back(std::move(e));
    }
    /// Entry holding the offsets of blobs, as LONG unless another type is given (LONG8 and IFD8
    /// take eight bytes an offset, as in BigTIFF).
    void blob_pointers(int ifd, std::uint16_t tag, const std::vector<int>& blobs,
                       std::uint16_t type = 4) {
        Entry e{tag, type, std::uint32_t(blobs.size()), {}, {}};
        for (int b : blobs)
            e.refs.push_back({true, b});
        ifds_[std::size_t(ifd)].entries.push_back(std::move(e));
    }
    std::size_t blob_size(int b) const { return blobs_[std::size_t(b)].data.size(); }

    /// Lays everything out; `base` is the offset of the structure in its final file (for
    /// offsets that stay relative to the TIFF header, leave 0).
    Buf build() {
        // Pass 1: offsets.
        std::vector<std::uint32_t> ifd_off(ifds_.size()), blob_off(blobs_.size());
        std::size_t pos = 8;
        for (std::size_t i = 0; i < ifds_.size(); ++i) {
            ifd_off[i] = std::uint32_t(pos);
            pos += 2 + 12 * ifds_[i].entries.size() + 4;
            for (auto& e : ifds_[i].entries) {
                const std::size_t sz =
                    e.refs.empty() ? e.data.size() : pointer_width(e.type) * e.refs.size();
                if (sz > 4) pos += sz + (sz & 1);
            }
        }
        for (std::size_t i = 0; i < blobs_.size(); ++i) {
            const std::size_t a = blobs_[i].align;
            pos = (pos + a - 1) / a * a;
            blob_off[i] = std::uint32_t(pos);
            pos += blobs_[i].data.size();
        }
        // Pass 2: bytes.
        Buf out;
        out.reserve(pos);
        if (le_)
            append(out, "II");
        else
            append(out, "MM");
        put16(out, magic_);
        put32(out, ifd_off.empty() ? 0 : ifd_off[0]);
        for (std::size_t i = 0; i < ifds_.size(); ++i) {
            auto& ifd = ifds_[i];
            std::size_t extra = ifd_off[i] + 2 + 12 * ifd.entries.size() + 4;
            Buf table, values;
            put16(table, std::uint16_t(ifd.entries.size()));
            for (auto& e : ifd.entries) {
                Buf d = e.data;
                if (!e.refs.empty()) {
                    d.clear();
                    for (auto r : e.refs) {
                        const std::uint32_t at =
                            r.blob ? blob_off[std::size_t(r.index)] : ifd_off[std::size_t(r.index)];
                        if (pointer_width(e.type) == 8) {
                            put32(d, le_ ? at : 0);
                            put32(d, le_ ? 0 : at);
                        } else {
                            put32(d, at);
                        }
                    }
                }
                put16(table, e.tag);
                put16(table, e.type);
                put32(table, e.count);
                if (d.size() <= 4) {
                    Buf v = d;
                    v.resize(4, 0);
                    append(table, v);
                } else {
                    put32(table, std::uint32_t(extra + values.size()));
                    append(values, d);
                    if (d.size() & 1) values.push_back(0);
                }
            }
            put32(table, ifd.next >= 0 ? ifd_off[std::size_t(ifd.next)] : 0);
            append(out, table);
            append(out, values);
        }
        for (std::size_t i = 0; i < blobs_.size(); ++i) {
            out.resize(blob_off[i], 0);
            append(out, blobs_[i].data);
        }
        return out;
    }

private:
    struct Ref {
        bool blob;
        int index;
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        Buf data;
        std::vector<Ref> refs;
    };
    struct Ifd {
        std::vector<Entry> entries;
        int next = -1;
    };
    struct Blob {
        Buf data;
        std::size_t align;
    };

    static std::size_t pointer_width(std::uint16_t type) {
        return type == 16 || type == 18 ? 8 : 4;
    }
    void raw(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, Buf d) {
        ifds_[std::size_t(ifd)].entries.push_back({tag, type, count, std::move(d), {}});
    }
    void put16(Buf& o, std::uint16_t v) {
        if (le_) {
            o.push_back(std::uint8_t(v));
            o.push_back(std::uint8_t(v >> 8));
        } else
            be16(o, v);
    }
    void put32(Buf& o, std::uint32_t v) {
        if (le_) {
            for (int i = 0; i < 4; ++i)
                o.push_back(std::uint8_t(v >> (8 * i)));
        } else
            be32(o, v);
    }

    bool le_;
    std::uint16_t magic_;
    std::vector<Ifd> ifds_;
    std::vector<Blob> blobs_;
};

/// Camera facts for an EXIF block; unset members are not written.
struct ExifSpec {
    std::optional<std::uint16_t> orientation;
    std::optional<std::string> make, model, date_time, date_time_original, subsec_original, subsec,
        lens, body_serial, dng_serial;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure, fnumber, focal;
    std::optional<std::uint16_t> iso;
    std::optional<std::uint32_t> rating;
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> lat, lon;
    std::optional<std::string> lat_ref, lon_ref;
    bool little_endian = true;
};

/// Adds the EXIF facts of `spec` to a TIFF builder's IFD0 (with Exif and GPS sub-IFDs).
/// An 8-bit RGB TIFF of `w` x `h` holding `rgb` in one strip, stored as it is unless another
/// `compression` code is given; more tags may be added before it is built.
inline Tiff rgb_tiff(std::uint32_t w, std::uint32_t h, Buf rgb, std::uint16_t compression = 1) {
    Tiff t;
    const int r = Tiff::kRoot;
    const auto size = std::uint32_t(rgb.size());
    const int blob = t.add_blob(std::move(rgb));
    t.longs(r, 0x0100, {w});
    t.longs(r, 0x0101, {h});
    t.shorts(r, 0x0102, {8, 8, 8});
    t.shorts(r, 0x0103, {compression});
    t.shorts(r, 0x0106, {2});
    t.blob_pointers(r, 0x0111, {blob});
    t.shorts(r, 0x0115, {3});
    t.longs(r, 0x0116, {h});
    t.longs(r, 0x0117, {size});
    t.shorts(r, 0x011C, {1});
    return t;
}

inline void add_exif(Tiff& t, const ExifSpec& s, int ifd0 = Tiff::kRoot) {
    if (s.make) t.ascii(ifd0, 0x010F, *s.make);
    if (s.model) t.ascii(ifd0, 0x0110, *s.model);
    if (s.orientation) t.shorts(ifd0, 0x0112, {*s.orientation});
    if (s.date_time) t.ascii(ifd0, 0x0132, *s.date_time);
    if (s.rating) t.longs(ifd0, 0x4746, {*s.rating});
    if (s.dng_serial) t.ascii(ifd0, 0xC62F, *s.dng_serial);
    const bool has_exif = s.date_time_original || s.subsec_original || s.subsec || s.lens ||
                          s.body_serial || s.exposure || s.fnumber || s.focal || s.iso;
    if (has_exif) {
        const int exif = t.add_ifd();
        t.ifd_pointers(ifd0, 0x8769, {exif});
        if (s.exposure) t.rationals(exif, 0x829A, {*s.exposure});
        if (s.fnumber) t.rationals(exif, 0x829D, {*s.fnumber});
        if (s.iso) t.shorts(exif, 0x8827, {*s.iso});
        if (s.date_time_original) t.ascii(exif, 0x9003, *s.date_time_original);
        if (s.subsec) t.ascii(exif, 0x9290, *s.subsec);
        if (s.subsec_original) t.ascii(exif, 0x9291, *s.subsec_original);
        if (s.focal) t.rationals(exif, 0x920A, {*s.focal});
        if (s.body_serial) t.ascii(exif, 0xA431, *s.body_serial);
        if (s.lens) t.ascii(exif, 0xA434, *s.lens);
    }
    if (s.lat || s.lon) {
        const int gps = t.add_ifd();
        t.ifd_pointers(ifd0, 0x8825, {gps});
        if (s.lat_ref) t.ascii(gps, 0x0001, *s.lat_ref);
        if (s.lat) t.rationals(gps, 0x0002, *s.lat);
        if (s.lon_ref) t.ascii(gps, 0x0003, *s.lon_ref);
        if (s.lon) t.rationals(gps, 0x0004, *s.lon);
    }
}

/// A stand-alone TIFF-structured EXIF block.
inline Buf exif_tiff(const ExifSpec& s) {
    Tiff t(s.little_endian);
    add_exif(t, s);
    return t.build();
}

// ---------------------------------------------------------------- pixels, JPEG, PNG

/// A deterministic, non-flat RGB test pattern (gradients with a bright top-left marker block),
/// optionally with pseudo-random noise of the given amplitude (to make JPEGs realistically large).
inline Buf pattern_rgb(int w, int h, int noise = 0) {
    std::uint32_t seed = 12345;
    Buf p(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = &p[(std::size_t(y) * w + x) * 3];
            const bool marker = x < w / 4 && y < h / 4;
            q[0] = marker ? 250 : std::uint8_t(x * 200 / std::max(1, w - 1));
            q[1] = marker ? 20 : std::uint8_t(y * 200 / std::max(1, h - 1));
            q[2] = marker ? 20 : 90;
            if (noise > 0 && !marker) {
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    q[c] = std::uint8_t(q[c] + int(seed >> 24) % (noise + 1));
                }
            }
        }
    }
    return p;
}

/// JPEG of the test pattern, with an optional TIFF-structured EXIF block as APP1.
inline Buf jpeg(int w, int h, const std::optional<Buf>& exif = std::nullopt, int quality = 85,
                int noise = 0) {
    Buf rgb = pattern_rgb(w, h, noise);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) != 0) {
        tjDestroy(tj);
        throw std::runtime_error("tjCompress2 failed");
    }
    Buf j(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    if (exif) {
        Buf app1 = {0xFF, 0xE1};
        be16(app1, std::uint32_t(exif->size() + 8));
        append(app1, std::string_view("Exif\0\0", 6));
        append(app1, *exif);
        j.insert(j.begin() + 2, app1.begin(), app1.end());
    }
    return j;
}

/// PNG from 8-bit pixels with 3 (RGB) or 4 (RGBA) channels.
inline Buf png(int w, int h, std::span<const std::uint8_t> pixels, int channels) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = std::uint32_t(w);
    img.height = std::uint32_t(h);
    img.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr);
    Buf out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("png write failed");
    }
    out.resize(size);
    return out;
}

/// Lossless WebP of 8-bit RGBA pixels.
inline Buf webp(int w, int h, const Buf& rgba) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    Buf b(out, out + n);
    WebPFree(out);
    return b;
}

/// Filler for raw sensor data: no 0xFF bytes, so it never looks like a JPEG marker.
inline Buf raw_data(std::size_t n, std::uint8_t seed = 1) {
    Buf d(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : d) {
        x = x * 1664525u + 1013904223u;
        b = std::uint8_t((x >> 24) % 255);
    }
    return d;
}

/// A lossless-JPEG-like stream (SOF3 frame) of roughly `n` bytes with a valid end marker.
inline Buf lossless_jpeg(std::size_t n) {
    Buf j = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01,
             0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00};
    append(j, raw_data(n));
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// ---------------------------------------------------------------- RAW containers

/// A NEF-like TIFF-family file: IFD0 with camera EXIF, SubIFDs each holding one JPEG preview
/// (JPEGInterchangeFormat) and one raw IFD with strips.
struct RawSpec {
    ExifSpec exif;
    std::vector<Buf> previews;         ///< JPEG streams, one sub-IFD each
    std::vector<std::size_t> strips;   ///< sizes of the raw strips
    std::optional<Buf> lossless_tiles; ///< a lossless stream stored as the single tile
    bool little_endian = true;
    std::uint16_t offset_type = 4; ///< type of sub-IFD and data offsets (16, 18: 64-bit)
};

inline Buf tiff_raw(const RawSpec& s) {
    Tiff t(s.little_endian);
    add_exif(t, s.exif);
    std::vector<int> subs;
    for (const auto& p : s.previews) {
        const int ifd = t.add_ifd();
        const int blob = t.add_blob(p);
        t.blob_pointers(ifd, 513, {blob}, s.offset_type);
        t.longs(ifd, 514, {std::uint32_t(p.size())});
        subs.push_back(ifd);
    }
    if (!s.strips.empty()) {
        const int ifd = t.add_ifd();
        std::vector<int> blobs;
        std::vector<std::uint32_t> counts;
        for (std::size_t i = 0; i < s.strips.size(); ++i) {
            blobs.push_back(t.add_blob(raw_data(s.strips[i], std::uint8_t(i + 3))));
            counts.push_back(std::uint32_t(s.strips[i]));
        }
        t.blob_pointers(ifd, 273, blobs, s.offset_type);
        t.longs(ifd, 279, counts);
        subs.push_back(ifd);
    }
    if (s.lossless_tiles) {
        const int ifd = t.add_ifd();
        const int blob = t.add_blob(*s.lossless_tiles);
        t.blob_pointers(ifd, 324, {blob});
        t.longs(ifd, 325, {std::uint32_t(s.lossless_tiles->size())});
        subs.push_back(ifd);
    }
    if (!subs.empty()) t.ifd_pointers(Tiff::kRoot, 330, subs, s.offset_type);
    return t.build();
}

/// A minimal uncompressed 16-bit Bayer DNG without any JPEG (for the demosaic path).
inline Buf dng(std::uint32_t w, std::uint32_t h, std::uint16_t orientation = 1) {
    Tiff t;
    const int r = Tiff::kRoot;
    Buf px(std::size_t(w) * h * 2);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned v = (x * 60000 / w + y * 300) % 60000;
            px[2 * (y * w + x)] = std::uint8_t(v);
            px[2 * (y * w + x) + 1] = std::uint8_t(v >> 8);
        }
    }
    const int blob = t.add_blob(px);
    t.longs(r, 0x00FE, {0});
    t.longs(r, 0x0100, {w});
    t.longs(r, 0x0101, {h});
    t.shorts(r, 0x0102, {16});
    t.shorts(r, 0x0103, {1});
    t.shorts(r, 0x0106, {32803});
    t.ascii(r, 0x010F, "Wrenlo");
    t.ascii(r, 0x0110, "Synthetic");
    t.blob_pointers(r, 0x0111, {blob});
    t.shorts(r, 0x0112, {orientation});
    t.shorts(r, 0x0115, {1});
    t.longs(r, 0x0116, {h});
    t.longs(r, 0x0117, {std::uint32_t(px.size())});
    t.shorts(r, 0x011C, {1});
    t.shorts(r, 0x828D, {2, 2});
    t.bytes(r, 0x828E, 1, {0, 1, 1, 2});
    t.bytes(r, 0xC612, 1, {1, 4, 0, 0});
    t.ascii(r, 0xC614, "Wrenlo Synthetic");
    t.longs(r, 0xC61D, {65535});
    t.rationals(r, 0xC621, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}},
                10);
    t.rationals(r, 0xC628, {{1, 1}, {1, 1}, {1, 1}});
    t.shorts(r, 0xC65A, {21});
    return t.build();
}

inline Buf box(std::string_view type, const Buf& payload) {
    Buf b;
    be32(b, std::uint32_t(payload.size() + 8));
    append(b, type);
    append(b, payload);
    return b;
}

/// A CR3-like file: ftyp, moov (metadata uuid with CMT boxes; one track per sample), mdat.
struct Cr3Spec {
    std::optional<Buf> cmt1, cmt2, cmt4;
    std::vector<Buf> samples; ///< one track each, stored in mdat in order
};

inline Buf cr3(const Cr3Spec& s) {
    static const std::uint8_t uuid[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                          0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
    Buf ftyp = box("ftyp", Buf{'c', 'r', 'x', ' ', 0, 0, 0, 1});
    Buf meta(uuid, uuid + 16);
    if (s.cmt1) append(meta, box("CMT1", *s.cmt1));
    if (s.cmt2) append(meta, box("CMT2", *s.cmt2));
    if (s.cmt4) append(meta, box("CMT4", *s.cmt4));
    // Two passes: the moov size fixes where mdat starts.
    auto build_moov = [&](std::uint64_t mdat_data) {
        Buf moov = box("uuid", meta);
        std::uint64_t at = mdat_data;
        for (const auto& smp : s.samples) {
            Buf stsz, co64;
            be32(stsz, 0);
            be32(stsz, 0);
            be32(stsz, 1);
            be32(stsz, std::uint32_t(smp.size()));
            be32(co64, 0);
            be32(co64, 1);
            be64(co64, at);
            Buf stbl = box("stsz", stsz);
            append(stbl, box("co64", co64));
            append(moov, box("trak", box("mdia", box("minf", box("stbl", stbl)))));
            at += smp.size();
        }
        return box("moov", moov);
    };
    const std::size_t moov_size = build_moov(0).size();
    Buf out = ftyp;
    append(out, build_moov(ftyp.size() + moov_size + 8));
    Buf mdat;
    for (const auto& smp : s.samples)
        append(mdat, smp);
    append(out, box("mdat", mdat));
    return out;
}

/// A RAF-like file: 160-byte header pointing at a JPEG and raw data.
inline Buf raf(const Buf& jpeg_bytes, const Buf& raw) {
    Buf out;
    append(out, "FUJIFILMCCD-RAW 0201FF383501");
    out.resize(160, 0);
    const std::size_t jpeg_off = out.size();
    append(out, jpeg_bytes);
    const std::size_t raw_off = out.size();
    append(out, raw);
    put_be32(out, 84, std::uint32_t(jpeg_off));
    put_be32(out, 88, std::uint32_t(jpeg_bytes.size()));
    put_be32(out, 100, std::uint32_t(raw_off));
    put_be32(out, 104, std::uint32_t(raw.size()));
    return out;
}

// ---------------------------------------------------------------- PSD / PSB

/// PackBits encoding of one row (literal runs and repeats, as Photoshop writes them).
inline Buf packbits(const std::uint8_t* p, std::size_t n) {
    Buf out;
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i])
            ++run;
        if (run >= 2) {
            out.push_back(std::uint8_t(int8_t(1 - int(run))));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        std::size_t lit = 1;
        while (i + lit < n && lit < 128 && !(i + lit + 1 < n && p[i + lit] == p[i + lit + 1]))
            ++lit;
        out.push_back(std::uint8_t(lit - 1));
        out.insert(out.end(), p + i, p + i + lit);
        i += lit;
    }
    return out;
}

struct PsdSpec {
    std::uint16_t version = 1;
    std::uint16_t mode = 3;
    std::uint16_t depth = 8;
    std::uint32_t width = 4, height = 4;
    std::vector<Buf> planes; ///< one per channel, stored samples (big-endian for 16/32)
    Buf colour_data;
    Buf resources;                           ///< section content
    std::optional<std::int16_t> layer_count; ///< writes a layer info block when set
    std::uint16_t compression = 0;           ///< 0 raw, 1 RLE (encoded here), 2/3 written as given
};

/// One image resource block ("8BIM", id, empty name, data, pad).
inline Buf psd_resource(std::uint16_t id, const Buf& data, std::string_view sig = "8BIM") {
    Buf b;
    append(b, sig);
    be16(b, id);
    b.push_back(0);
    b.push_back(0);
    be32(b, std::uint32_t(data.size()));
    append(b, data);
    if (data.size() & 1) b.push_back(0);
    return b;
}

inline Buf psd(const PsdSpec& s) {
    const bool psb = s.version == 2;
    Buf out;
    append(out, "8BPS");
    be16(out, s.version);
    out.resize(out.size() + 6, 0);
    be16(out, std::uint16_t(s.planes.size()));
    be32(out, s.height);
    be32(out, s.width);
    be16(out, s.depth);
    be16(out, s.mode);
    be32(out, std::uint32_t(s.colour_data.size()));
    append(out, s.colour_data);
    be32(out, std::uint32_t(s.resources.size()));
    append(out, s.resources);
    Buf layers;
    if (s.layer_count) {
        Buf info;
        be16(info, std::uint16_t(*s.layer_count));
        info.resize(info.size() + 6, 0);
        if (psb)
            be64(layers, info.size());
        else
            be32(layers, std::uint32_t(info.size()));
        append(layers, info);
    }
    if (psb)
        be64(out, layers.size());
    else
        be32(out, std::uint32_t(layers.size()));
    append(out, layers);
    be16(out, s.compression);
    if (s.compression == 1) {
        const std::size_t row =
            s.depth == 1 ? (s.width + 7) / 8 : std::size_t(s.width) * s.depth / 8;
        Buf table, data;
        for (const auto& plane : s.planes) {
            for (std::uint32_t y = 0; y < s.height; ++y) {
                Buf enc = packbits(plane.data() + y * row, row);
                if (psb)
                    be32(table, std::uint32_t(enc.size()));
                else
                    be16(table, std::uint32_t(enc.size()));
                append(data, enc);
            }
        }
        append(out, table);
        append(out, data);
    } else {
        for (const auto& plane : s.planes)
            append(out, plane);
    }
    return out;
}

/// A sound 8-bit RGB document of `width` x `height`, PackBits-compressed, each plane one flat
/// value of its own (10, 100, 200): a small file for a large decoded picture.
inline Buf large_flat_rgb_psd(std::uint32_t width, std::uint32_t height) {
    PsdSpec s;
    s.width = width;
    s.height = height;
    s.compression = 1;
    const std::size_t pixels = std::size_t(width) * height;
    s.planes = {Buf(pixels, 10), Buf(pixels, 100), Buf(pixels, 200)};
    return psd(s);
}

/// A sound 8-bit RGB TIFF of `width` x `height`, its rows PackBits-compressed, every sample 100:
/// a small file for a large decoded picture.
inline Buf large_flat_rgb_tiff(std::uint32_t width, std::uint32_t height) {
    const Buf row(std::size_t(width) * 3, 100);
    const Buf packed = packbits(row.data(), row.size());
    Buf strip;
    for (std::uint32_t y = 0; y < height; ++y)
        append(strip, packed);
    return rgb_tiff(width, height, std::move(strip), 32773).build();
}

} // namespace fixtures
