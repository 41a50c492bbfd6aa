// Photoshop header, resource blocks and merged composite; every offset is checked against the file.
#include "core/psd/psd.hpp"

#include "core/platform/memory_budget.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace psd {
namespace {

// Reads a Photoshop file held in memory, rewrites its resource section and turns its merged
// composite into 8-bit RGBA. `parse_header` vets the fixed fields, the layout functions turn the
// length fields that follow into offsets, and the later steps start from those offsets. The
// rewrites need only the resource layout and copy the other sections as they are. `decode_psd`
// needs the full layout; it then gets the planes, raw or unpacked, and converts them pixel by
// pixel. Nothing is kept between calls, and `Bytes` only views the caller's buffer, which must
// stay alive during the work.
constexpr std::uint64_t kMaxPixels = 400'000'000;

// These readers check no bounds: the caller must already know that the bytes from `p` on lie
// inside `b`.
std::uint16_t be16(Bytes b, std::size_t p) {
    return std::uint16_t(b[p] << 8 | b[p + 1]);
}
std::uint32_t be32(Bytes b, std::size_t p) {
    // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit in an `int`.
    return std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 |
           std::uint32_t(b[p + 2]) << 8 | b[p + 3];
}
std::uint64_t be64(Bytes b, std::size_t p) {
    return std::uint64_t(be32(b, p)) << 32 | be32(b, p + 4);
}

void put_be32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Section layout of a file whose header rules hold.
struct Layout {
    // The header takes 26 bytes and the length field of the colour data 4.
    std::size_t colour_start = 30;
    std::size_t colour_len = 0;
    std::size_t res_start = 0;
    std::size_t res_len = 0;
    std::size_t layer_field = 0; // offset of the layer-and-mask length field
    std::size_t layer_start = 0; // after the length field
    std::uint64_t layer_len = 0;
    std::size_t composite = 0; // offset of the compression field
};

// Colour data and resources only (what the resource rewrites need).
std::optional<Layout> resource_layout(Bytes f) {
    if (f.size() < 30) return std::nullopt;
    Layout l;
    l.colour_len = be32(f, 26);
    // Compares with what is left instead of adding offsets, so a huge length cannot wrap around.
    // The second test keeps room for the resource length field read next.
    if (l.colour_len > f.size() - 30 || f.size() - 30 - l.colour_len < 4) return std::nullopt;
    const std::size_t rfield = 30 + l.colour_len;
    l.res_len = be32(f, rfield);
    l.res_start = rfield + 4;
    // Holds `layer_field` to the file's size at most, which the subtraction in `full_layout`
    // relies on.
    if (l.res_len > f.size() - l.res_start) return std::nullopt;
    l.layer_field = l.res_start + l.res_len;
    return l;
}

std::optional<Layout> full_layout(Bytes f, bool psb) {
    auto l = resource_layout(f);
    if (!l) return std::nullopt;
    // A version 2 file stores this length in 8 bytes, a version 1 file in 4.
    const std::size_t field = psb ? 8 : 4;
    if (f.size() - l->layer_field < field) return std::nullopt;
    l->layer_len = psb ? be64(f, l->layer_field) : be32(f, l->layer_field);
    l->layer_start = l->layer_field + field;
    // The length stays 64 bits wide until this test; after it, the cast to `size_t` below loses
    // nothing.
    if (l->layer_len > f.size() - l->layer_start) return std::nullopt;
    // May equal the file's size, so a reader of the compression field must check for its two bytes
    // first.
    l->composite = l->layer_start + std::size_t(l->layer_len);
    return l;
}

struct Block {
    std::uint16_t id;
    std::size_t begin; // block start (signature)
    std::size_t end;   // after the data pad
    std::size_t data;  // data offset
    std::size_t data_size;
};

// Next resource block at `p` inside [.., section_end); nothing when the block is malformed.
std::optional<Block> read_block(Bytes f, std::size_t p, std::size_t section_end) {
    // The caller must have at least 4 bytes left at `p`; both loops over blocks test for that.
    if (std::memcmp(f.data() + p, "8BIM", 4) != 0 && std::memcmp(f.data() + p, "MeSa", 4) != 0) {
        return std::nullopt;
    }
    Block b;
    b.begin = p;
    std::size_t q = p + 4;
    // Two bytes of id and the length byte of the name.
    if (section_end - q < 3) return std::nullopt;
    b.id = be16(f, q);
    q += 2;
    const std::size_t name_len = f[q];
    // The length byte and the text together are padded to an even size: an empty name takes 2
    // bytes, a name of 3 takes 4, a name of 4 takes 6.
    std::size_t name_field = 1 + name_len;
    if (name_field % 2) ++name_field;
    if (section_end - q < name_field) return std::nullopt;
    q += name_field;
    if (section_end - q < 4) return std::nullopt;
    b.data_size = be32(f, q);
    q += 4;
    if (section_end - q < b.data_size) return std::nullopt;
    b.data = q;
    q += b.data_size;
    // The pad byte is not counted in `data_size`: 5 bytes of data fill 6. A block whose pad is cut
    // off is malformed.
    if (b.data_size % 2) {
        if (section_end - q < 1) return std::nullopt;
        ++q;
    }
    b.end = q;
    return b;
}

// Walks the blocks from the start and returns the first with this id. A malformed block ends the
// search, even if the wanted one comes after it, since the next start is then unknown.
std::optional<Span> find_block(Bytes f, std::uint16_t id) {
    auto res = image_resources(f);
    if (!res) return std::nullopt;
    const std::size_t end = res->offset + res->size;
    std::size_t p = res->offset;
    // `read_block` keeps `end` of a block within the section, so this cannot wrap, and each block
    // moves `p` forward. A tail of fewer than 4 bytes is ignored.
    while (end - p >= 4) {
        auto b = read_block(f, p, end);
        if (!b) return std::nullopt;
        if (b->id == id) return Span{b->data, b->data_size};
        p = b->end;
    }
    return std::nullopt;
}

// Joins three pieces: the file up to the old resource length, a new length with `content`, and the
// bytes from the layer length field on, unchanged.
std::vector<std::uint8_t> splice_resources(Bytes f, const Layout &l, Bytes content) {
    std::vector<std::uint8_t> out;
    out.reserve(f.size() - l.res_len + content.size());
    out.insert(out.end(), f.begin(), f.begin() + std::ptrdiff_t(30 + l.colour_len));
    put_be32(out, std::uint32_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    out.insert(out.end(), f.begin() + std::ptrdiff_t(l.layer_field), f.end());
    return out;
}

// Encodes a linear value as 8-bit sRGB, so 0.5 gives 188, not 128. Values outside 0 to 1 are
// clamped.
std::uint8_t srgb8(double v) {
    // NaN would pass through the clamp, and its cast to an integer is undefined.
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, 0.0, 1.0);
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    const double r = std::round(e * 255.0);
    return std::uint8_t(std::clamp(r, 0.0, 255.0));
}

// 8-bit value of one sample by the depth rule; 0 outside the plane.
std::uint8_t sample8(Bytes plane, std::size_t index, std::uint16_t depth) {
    switch (depth) {
    case 8:
        return index < plane.size() ? plane[index] : 0;
    case 16:
        // Keeps the high byte of the big-endian sample: 0x80FF gives 128. Comparing with half the
        // size also keeps `2 * index` from overflowing.
        return index < plane.size() / 2 ? plane[2 * index] : 0;
    case 32: {
        if (plane.size() < 4 || index >= plane.size() / 4) return 0;
        // The float is stored big-endian; its bits are put in order as an integer and then copied
        // over, as a pointer cast would break the aliasing rules. The sample is taken as linear
        // light.
        const std::uint32_t bits = be32(plane, 4 * index);
        float v;
        std::memcpy(&v, &bits, 4);
        return srgb8(double(v));
    }
    default:
        return 0;
    }
}

// Unpacks one stream until `want` bytes are there. A control byte from 0 to 127 copies the next n
// + 1 bytes, one from -127 to -1 repeats the next byte 1 - n times, and -128 does nothing. FE AA
// 01 10 20 thus gives AA AA AA 10 20. Fails when the input ends first.
bool packbits(Bytes in, std::vector<std::uint8_t> &out, std::size_t want) {
    std::size_t p = 0;
    while (out.size() < want && p < in.size()) {
        const auto n = std::int8_t(in[p++]);
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            if (in.size() - p < count) return false;
            out.insert(out.end(), in.begin() + std::ptrdiff_t(p),
                       in.begin() + std::ptrdiff_t(p + count));
            p += count;
        } else if (n != -128) {
            if (p >= in.size()) return false;
            out.insert(out.end(), std::size_t(1 - n), in[p++]);
        }
    }
    if (out.size() < want) return false;
    // The last run may overshoot by up to 127 bytes; the surplus is cut.
    out.resize(want);
    return true;
}

std::uint8_t lab_channel(double lin) {
    return srgb8(lin);
}

} // namespace

std::string_view psd_error_text(PsdError e) {
    switch (e) {
    case PsdError::NotPhotoshop:
        return "not a Photoshop file";
    case PsdError::Malformed:
        return "malformed or truncated Photoshop file";
    case PsdError::ZipUnsupported:
        return "ZIP-compressed composite is not supported";
    case PsdError::NoMergedComposite:
        return "PSD has no usable merged composite (saved without \"Maximize compatibility\")";
    case PsdError::TooLarge:
        return "decoded Photoshop picture larger than the memory bound";
    }
    return "";
}

// 26 bytes is the whole fixed header, so a file that passes lets `parse_header` read its fields
// without further size checks.
bool is_psd(Bytes f) {
    return f.size() >= 26 && std::memcmp(f.data(), "8BPS", 4) == 0;
}

std::optional<PsdHeader> parse_header(Bytes f) {
    if (!is_psd(f)) return std::nullopt;
    PsdHeader h;
    h.version = be16(f, 4);
    h.channels = be16(f, 12);
    h.height = be32(f, 14);
    h.width = be32(f, 18);
    h.depth = be16(f, 22);
    h.colour_mode = be16(f, 24);
    // The version also decides the width of the layer lengths and of the PackBits row lengths
    // later on.
    if (h.version != 1 && h.version != 2) return std::nullopt;
    if (h.channels == 0 || h.height == 0 || h.width == 0) return std::nullopt;
    if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) return std::nullopt;
    // Multiplied in 64 bits, as two 32-bit sides could wrap to a small product. 20000 x 20000 is
    // exactly the cap and passes.
    if (std::uint64_t(h.width) * h.height > kMaxPixels) return std::nullopt;
    return h;
}

// Asks for the full layout, so a file cut off inside its layer section gives nothing here,
// although the rewrites, which need only the resource layout, would accept it.
std::optional<Span> image_resources(Bytes f) {
    auto h = parse_header(f);
    if (!h) return std::nullopt;
    auto l = full_layout(f, h->version == 2);
    if (!l) return std::nullopt;
    return Span{l->res_start, l->res_len};
}

std::optional<Span> xmp_packet(Bytes f) {
    return find_block(f, 1060);
}
std::optional<Span> exif_bytes(Bytes f) {
    return find_block(f, 1058);
}
std::optional<Span> icc_profile(Bytes f) {
    return find_block(f, 1039);
}

std::vector<std::uint8_t> build_resource(Bytes packet) {
    // 0x0424 is 1060, the id `xmp_packet` looks for. The two zeros are an empty name, its length
    // byte and its pad, as `read_block` expects.
    std::vector<std::uint8_t> out = {'8', 'B', 'I', 'M', 0x04, 0x24, 0x00, 0x00};
    // The length is that of the packet alone; the pad byte added below for an odd size is not
    // counted.
    put_be32(out, std::uint32_t(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
    if (packet.size() % 2) out.push_back(0);
    return out;
}

// Rebuilds the resource section block by block in the old order. The XMP block is exchanged where
// it stands, or left out when `packet` is empty, and a file without one gets it at the end.
PsdResult<std::vector<std::uint8_t>> replace_xmp(Bytes f, Bytes packet) {
    if (!parse_header(f)) return std::unexpected(PsdError::NotPhotoshop);
    auto l = resource_layout(f);
    if (!l) return std::unexpected(PsdError::Malformed);
    std::vector<std::uint8_t> content;
    const std::size_t end = l->res_start + l->res_len;
    std::size_t p = l->res_start;
    bool replaced = false;
    while (end - p >= 4) {
        auto b = read_block(f, p, end);
        // Stops the rewrite, as going on without knowing where the next block starts would drop
        // the remaining resources.
        if (!b) return std::unexpected(PsdError::Malformed);
        if (b->id == 1060) {
            replaced = true;
            if (!packet.empty()) {
                auto block = build_resource(packet);
                content.insert(content.end(), block.begin(), block.end());
            }
        } else {
            // Copied from signature to pad, so the other resources stay the same byte for byte.
            content.insert(content.end(), f.begin() + std::ptrdiff_t(b->begin),
                           f.begin() + std::ptrdiff_t(b->end));
        }
        p = b->end;
    }
    if (!replaced && !packet.empty()) {
        auto block = build_resource(packet);
        content.insert(content.end(), block.begin(), block.end());
    }
    // The section's length field has only 32 bits.
    if (content.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(PsdError::Malformed);
    return splice_resources(f, *l, content);
}

// Takes `content` as the complete new section without parsing it, so the caller must pass
// well-formed blocks.
PsdResult<std::vector<std::uint8_t>> replace_image_resources(Bytes f, Bytes content) {
    if (!parse_header(f)) return std::unexpected(PsdError::NotPhotoshop);
    auto l = resource_layout(f);
    if (!l) return std::unexpected(PsdError::Malformed);
    if (content.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(PsdError::Malformed);
    return splice_resources(f, *l, content);
}

// Guesses from about 4000 samples whether the fourth plane is transparency: wherever it is 0 the
// colour must be black, and it must be 0 in more than about 2% of the samples. A mask that is 0
// over a coloured sample fails.
bool extra_channel_is_transparency(std::span<const Bytes> planes, std::size_t colour_channels,
                                   std::uint16_t depth, std::uint64_t pixel_count) {
    if (planes.size() < 4 || colour_channels != 3 || depth == 1 || pixel_count == 0) return false;
    // 12,000,000 pixels give a step of 3000; a picture of fewer than 8000 pixels is sampled at
    // every pixel.
    const std::uint64_t s = std::max<std::uint64_t>(1, pixel_count / 4000);
    // The index of the last sample, so `k * s` stays inside the picture: 11,999,999 / 3000 = 3999,
    // that is 4000 samples.
    const std::uint64_t k = (pixel_count - 1) / s;
    std::uint64_t transparent = 0;
    bool all_black = true;
    for (std::uint64_t j = 0; j <= k; ++j) {
        const std::size_t i = std::size_t(j * s);
        if (sample8(planes[3], i, depth) != 0) continue;
        ++transparent;
        if (sample8(planes[0], i, depth) != 0 || sample8(planes[1], i, depth) != 0 ||
            sample8(planes[2], i, depth) != 0) {
            all_black = false;
        }
    }
    // With `k` = 3999, 80 transparent samples are enough (4000 > 3999) and 79 are not. Without a
    // transparent sample the answer is no.
    return all_black && 50 * transparent > k;
}

namespace {

/// Whether the layer section's count is negative: the first extra channel is then the merged
/// result's transparency.
bool layer_alpha_mark(Bytes f, const Layout& l, bool psb) {
    const std::size_t lfield = psb ? 8 : 4;
    // The section opens with a length field of its own, which must fit before it is read.
    if (l.layer_len < lfield) return false;
    const std::uint64_t info_len = psb ? be64(f, l.layer_start) : be32(f, l.layer_start);
    // The signed 16-bit layer count follows that length: 0xFFFD is -3, three layers with the mark
    // set. The size test must come first, as it covers the two bytes read.
    return info_len != 0 && l.layer_len >= lfield + 2 &&
           std::int16_t(be16(f, l.layer_start + lfield)) < 0;
}

/// The composite's planes: views of the file when raw, unpacked into `storage` when PackBits.
struct CompositePlanes {
    std::vector<Bytes> planes;
    // Holds the bytes that `planes` views in the PackBits case, so both must live equally long;
    // stays empty for raw planes, which view the file.
    std::vector<std::vector<std::uint8_t>> storage;
};

/// The raw planes from `p` on; Malformed when the file is too short.
PsdResult<void> raw_planes(Bytes f, std::size_t p, std::size_t plane_size, CompositePlanes& out) {
    // Goes through the planes asked for, which may be fewer than the file's channels; the rest is
    // not read.
    for (auto& plane : out.planes) {
        if (f.size() - p < plane_size) return std::unexpected(PsdError::Malformed);
        plane = f.subspan(p, plane_size);
        p += plane_size;
    }
    return {};
}

/// The PackBits planes from the row length table at `p`; Malformed when a table, a stream or a
/// plane does not fit.
PsdResult<void> packbits_planes(Bytes f, std::size_t p, bool psb, std::size_t channels,
                                std::uint64_t height, std::uint64_t plane64,
                                CompositePlanes& out) {
    const std::size_t plane_size = std::size_t(plane64);
    const std::size_t entry = psb ? 4 : 2;
    // The table lists the rows of all channels, decoded or not, and the data starts only after the
    // whole of it.
    const std::uint64_t rows = height * channels;
    // Dividing the space left avoids a product that could overflow.
    if (rows > (f.size() - p) / entry) return std::unexpected(PsdError::Malformed);
    const std::size_t table = p;
    std::size_t data = p + std::size_t(rows) * entry;
    std::vector<Span> streams(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        std::uint64_t sum = 0;
        for (std::uint64_t r = 0; r < height; ++r) {
            const std::size_t at = table + std::size_t(c * height + r) * entry;
            // Only the sum per channel is kept: the rows of a channel are unpacked as one stream,
            // without checking each row's own length.
            sum += psb ? be32(f, at) : be16(f, at);
        }
        if (sum > f.size() - data) return std::unexpected(PsdError::Malformed);
        streams[c] = {data, std::size_t(sum)};
        data += std::size_t(sum);
    }
    out.storage.resize(out.planes.size());
    for (std::size_t c = 0; c < out.planes.size(); ++c) {
        // A PackBits stream of L bytes yields at most 128 bytes per 2 input bytes: refuse
        // before allocating when the plane could never be filled.
        const std::uint64_t bound = (std::uint64_t(streams[c].size) + 1) / 2 * 128;
        if (plane64 > bound) return std::unexpected(PsdError::Malformed);
        out.storage[c].reserve(plane_size);
        if (!packbits(f.subspan(streams[c].offset, streams[c].size), out.storage[c], plane_size))
            return std::unexpected(PsdError::Malformed);
        // The view is taken once unpacking is over, since a growing vector may move its bytes.
        out.planes[c] = out.storage[c];
    }
    return {};
}

/// What the pixel conversion reads: the planes, the mode, the depth and the palette.
struct PixelSource {
    // A reference, so the vector of planes must outlive this value.
    const std::vector<Bytes>& planes;
    std::uint16_t mode = 0;
    std::uint16_t depth = 0;
    Bytes colour_data;
    std::size_t bitmap_row = 0;

    // A plane the file lacks becomes an empty view, whose samples read as 0.
    Bytes plane(std::size_t c) const { return c < planes.size() ? planes[c] : Bytes{}; }
    std::uint8_t s8(std::size_t c, std::size_t i) const {
        // Packed bits cannot be indexed as samples; the bitmap case in `pixel_rgb` reads them
        // itself.
        return depth == 1 ? std::uint8_t(0) : sample8(plane(c), i, depth);
    }
};

/// The 8-bit sRGB of CIELAB (D50) samples.
std::array<std::uint8_t, 3> lab_rgb(std::uint8_t l8, std::uint8_t a8, std::uint8_t b8) {
    // Lightness is spread over 0 to 100, while the two colour axes are stored with 128 as zero.
    // (255, 128, 128) is white and comes out as 255, 255, 255.
    const double L = l8 * 100.0 / 255.0;
    const double A = double(a8) - 128.0;
    const double B = double(b8) - 128.0;
    const double fy = (L + 16.0) / 116.0, fx = fy + A / 500.0, fz = fy - B / 200.0;
    // The inverse of the CIELAB curve: a cube above the threshold and a straight line near black.
    auto inv = [](double t) { return t > 0.20689656 ? t * t * t : (t - 0.13793103) * 0.12841856; };
    const double X = 0.96422 * inv(fx), Y = inv(fy), Z = 0.82521 * inv(fz);
    // From D50 XYZ to linear sRGB; colours outside sRGB are clamped when encoded.
    return {lab_channel(3.133856 * X - 1.6168667 * Y - 0.4906146 * Z),
            lab_channel(-0.9787684 * X + 1.9161415 * Y + 0.033454 * Z),
            lab_channel(0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z)};
}

/// The RGB of pixel (x, y), index `i`, in the file's colour mode.
std::array<std::uint8_t, 3> pixel_rgb(const PixelSource& src, std::uint64_t x, std::uint64_t y,
                                      std::size_t i) {
    switch (src.mode) {
    case 0: {
        // Rows are padded to whole bytes, so a width of 10 takes 2 bytes per row, and x = 9 is in
        // the second byte at bit 6.
        const std::size_t at = std::size_t(y) * src.bitmap_row + std::size_t(x / 8);
        const Bytes p0 = src.plane(0);
        std::uint8_t v = 0;
        // The leftmost pixel is the highest bit, and a set bit is black.
        if (src.depth == 1 && at < p0.size()) v = (p0[at] >> (7 - x % 8)) & 1 ? 0 : 255;
        return {v, v, v};
    }
    case 2: {
        const std::uint8_t idx = src.s8(0, i);
        // The palette holds 256 reds, then 256 greens, then 256 blues; a shorter one would be read
        // past its end, so it gives black.
        if (src.colour_data.size() < 768) return {0, 0, 0};
        return {src.colour_data[idx], src.colour_data[256 + idx], src.colour_data[512 + idx]};
    }
    case 3:
        return {src.s8(0, i), src.s8(1, i), src.s8(2, i)};
    case 4: {
        const unsigned c = src.s8(0, i), m = src.s8(1, i), yv = src.s8(2, i), k = src.s8(3, i);
        // The samples are stored inverted, 255 meaning no ink, so a plain product darkens by both
        // inks: 128 with a black of 128 gives 16384 / 255 = 64.
        return {std::uint8_t(c * k / 255), std::uint8_t(m * k / 255), std::uint8_t(yv * k / 255)};
    }
    case 9:
        return lab_rgb(src.s8(0, i), src.s8(1, i), src.s8(2, i));
    default: {
        // The first plane alone, as grey. `decode_psd` has refused the modes it does not handle
        // before this is reached.
        const std::uint8_t v = src.s8(0, i);
        return {v, v, v};
    }
    }
}

/// The RGBA of every pixel; NoMergedComposite when the colours span fewer than 3 levels.
PsdResult<PsdComposite> compose_rgba(const PsdHeader& h, const PixelSource& src,
                                     std::optional<Bytes> alpha) {
    const std::uint64_t width = h.width, height = h.height;
    PsdComposite out;
    out.width = h.width;
    out.height = h.height;
    out.rgba.assign(std::size_t(width * height) * 4, 0);
    int lo = 255, hi = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y * width + x);
            const auto [r, g, b] = pixel_rgb(src, x, y, i);
            std::uint8_t a = alpha ? sample8(*alpha, i, src.depth) : 255;
            std::uint8_t *px = out.rgba.data() + 4 * i;
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = a;
            // The range covers the colours only; alpha does not count.
            lo = std::min({lo, int(r), int(g), int(b)});
            hi = std::max({hi, int(r), int(g), int(b)});
        }
    }
    if (hi - lo < 3) return std::unexpected(PsdError::NoMergedComposite);
    return out;
}

/// Colour planes of the mode, and the planes decoded: one more when the file holds an extra one.
std::size_t planes_decoded(const PsdHeader& h) {
    const std::uint16_t mode = h.colour_mode;
    const std::size_t cc = (mode == 3 || mode == 9) ? 3 : mode == 4 ? 4 : 1;
    const std::size_t channels = h.channels;
    // RGB with 6 channels gives 4 planes, three colours and the first extra; RGB with only 2 gives
    // 2, never more than the file holds.
    return std::min(channels, channels > cc ? cc + 1 : cc);
}

std::uint64_t plane_size(const PsdHeader& h) {
    const std::uint64_t width = h.width;
    // One-bit rows are rounded up to whole bytes: 10 pixels take 2.
    const std::uint64_t row_bytes = h.depth == 1 ? (width + 7) / 8 : width * h.depth / 8;
    return row_bytes * h.height; // at most 1.6e9 with the pixel cap
}

} // namespace

std::uint64_t decoded_size(const PsdHeader& h) {
    // The larger of the planes and the RGBA frame: for 1000 x 1000 pixels in 8-bit RGB the frame
    // wins with 4,000,000 bytes over 3,000,000, while in 16-bit RGB with an extra channel the
    // planes win with 8,000,000.
    return std::max(plane_size(h) * planes_decoded(h), std::uint64_t(h.width) * h.height * 4);
}

PsdResult<PsdComposite> decode_psd(Bytes f) {
    auto h = parse_header(f);
    if (!h) return std::unexpected(PsdError::NotPhotoshop);
    const bool psb = h->version == 2;
    auto l = full_layout(f, psb);
    if (!l) return std::unexpected(PsdError::Malformed);
    const bool alpha_mark = layer_alpha_mark(f, *l, psb);

    // The layout allows a file that ends right where the composite would start.
    if (f.size() - l->composite < 2) return std::unexpected(PsdError::Malformed);
    const std::uint16_t compression = be16(f, l->composite);
    // 0 means raw and 1 PackBits; other values are all reported as ZIP.
    if (compression != 0 && compression != 1) return std::unexpected(PsdError::ZipUnsupported);

    const std::uint16_t mode = h->colour_mode;
    const std::size_t cc = (mode == 3 || mode == 9) ? 3 : mode == 4 ? 4 : 1;
    const std::size_t channels = h->channels;
    const std::size_t n_planes = planes_decoded(*h);
    const std::uint64_t width = h->width, height = h->height;
    const std::uint64_t plane64 = plane_size(*h);
    if (plane64 > std::numeric_limits<std::size_t>::max())
        return std::unexpected(PsdError::Malformed);
    // The planes and the frame made of them stay within what this machine reads whole.
    if (decoded_size(*h) > platform::whole_read_bound()) return std::unexpected(PsdError::TooLarge);

    CompositePlanes planes;
    // The size set here tells both readers how many planes to deliver.
    planes.planes.resize(n_planes);
    const std::size_t p = l->composite + 2;
    auto read = compression == 0
                    ? raw_planes(f, p, std::size_t(plane64), planes)
                    : packbits_planes(f, p, psb, channels, height, plane64, planes);
    if (!read) return std::unexpected(read.error());

    // Without this, `pixel_rgb` would show an unhandled mode, such as 5 or 6, as grey.
    if (!(mode <= 4 || mode == 7 || mode == 8 || mode == 9))
        return std::unexpected(PsdError::NotPhotoshop);

    const std::uint16_t depth = h->depth;
    std::optional<Bytes> alpha;
    if (channels > cc && depth != 1 && n_planes > cc) {
        // The mark in the layer section decides alone; the samples are examined only when it is
        // absent. An extra channel that passes neither test is ignored and the picture stays
        // opaque.
        if (alpha_mark || extra_channel_is_transparency(planes.planes, cc, depth, width * height))
            alpha = planes.planes[cc];
    }
    // Borrows from `planes` and from the file; both last until `compose_rgba` has written its own
    // pixels, so the result refers to neither.
    const PixelSource src{planes.planes, mode, depth, f.subspan(l->colour_start, l->colour_len),
                          std::size_t((width + 7) / 8)};
    return compose_rgba(*h, src, alpha);
}

} // namespace psd
