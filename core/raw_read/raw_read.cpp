// Sparse RAW reading: container walks (TIFF IFDs, CR3 boxes, RAF header) find the large blocks;
// sensor data and preview middles are skipped; a preview that does not scan cleanly is re-read.
#include "core/raw_read/raw_read.hpp"

#include "core/image_source/decode.hpp"
#include "core/platform/large_file_turn.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/platform/regular_file.hpp"
#include "core/tiff_ifd/tiff_ifd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace raw_read {
namespace {

using image_source::ByteRange;
using image_source::fourcc;

// Granularity of the reads made through ensure_blocks, and also the length of the tail that stays
// loaded when the middle of a preview is skipped.
constexpr std::uint64_t kBlock = 65'536;
// Smaller blocks are not worth a skip: they are simply read along with the rest of the file.
constexpr std::uint64_t kLarge = 524'288;
constexpr std::uint64_t kHead = 1'048'576;
// A RAW longer than this takes the plain whole read; a file of exactly this length can still be
// read sparsely.
constexpr std::uint64_t kMaxSparseFile = 4'294'967'296ull;
constexpr std::uint64_t kMaxMoov = 16'777'216;
constexpr int kMaxIfds = 64;
// Each settling round re-reads one skipped preview middle; when the rounds run out, the whole file
// is read.
constexpr int kMaxRounds = 8;

// Does no bounds check, so the caller must make sure that p + 4 lies within the span.
std::uint32_t be32(Bytes b, std::size_t p) {
    return std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 |
           std::uint32_t(b[p + 2]) << 8 | b[p + 3];
}

Error io_error(const std::string& what, const std::string& path, int err) {
    return Error{Errc::io, what + " " + path + ": " + std::strerror(err)};
}

} // namespace

// Below 1 GiB the size is cut down to whole MiB, from there on it is shown in GiB with one
// decimal: 1,610,612,736 bytes give "1.5 GiB".
std::string too_large_text(std::uint64_t size) {
    const std::string shown = size < (1ull << 30)
                                  ? fmt::format("{} MiB", size >> 20)
                                  : fmt::format("{:.1f} GiB", double(size) / double(1ull << 30));
    return fmt::format("{}, more than the {} a photo file may have to be read", shown,
                       platform::memory_size_text(platform::whole_read_bound()));
}

namespace {

// Outcome of a container walk: regions, or "read the whole file".
struct Found {
    // When set, regions is empty and the caller loads everything through finish_whole.
    bool whole = false;
    std::vector<Region> regions;
};

Found whole() {
    return Found{true, {}};
}

// For sensor data the skipped span equals the region. For a JPEG it covers only the middle, while
// region keeps the full extent so that the settling rounds can compare the scanned end with it.
struct Skip {
    std::uint64_t start, end; // skipped span
    Region region;
};

// Ranges are half-open, so touching ones do not overlap: [0, 10) and [10, 20) give false.
bool overlaps(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    return a0 < b1 && b0 < a1;
}

// Looks only at the buffer, which starts zeroed: the two bytes must be loaded first, or the answer
// is false.
bool has_soi(const Sparse& s, std::uint64_t off) {
    auto v = s.view();
    return off + 2 <= v.size() && v[std::size_t(off)] == 0xFF && v[std::size_t(off) + 1] == 0xD8;
}

// ---- RAF ----
Result<Found> raf_regions(Sparse& s) {
    // The last header field used here is the four bytes at 104, which end at 108.
    if (s.length() < 108) return whole();
    auto& b = s.buffer();
    Bytes v(b.data(), b.size());
    const std::uint64_t jpeg_off = be32(v, 84), jpeg_len = be32(v, 88);
    const std::uint64_t raw_off = be32(v, 100), raw_len = be32(v, 104);
    Found f;
    // Only the start is checked against the file here; a region whose end lies past it is dropped
    // later by clean_regions.
    if (jpeg_len >= kLarge && jpeg_off + 2 <= s.length()) {
        if (auto r = s.ensure_blocks(jpeg_off, jpeg_off + 2); !r) return std::unexpected(r.error());
        if (has_soi(s, jpeg_off)) f.regions.push_back({jpeg_off, jpeg_off + jpeg_len, 4, true});
    }
    if (raw_len >= kLarge && raw_off + raw_len <= s.length()) {
        if (auto r = s.ensure_blocks(raw_off, raw_off + 2); !r) return std::unexpected(r.error());
        // A sensor block that opens with a JPEG marker is not recorded, so it gets read instead of
        // skipped.
        if (!has_soi(s, raw_off)) f.regions.push_back({raw_off, raw_off + raw_len, 4, false});
    }
    return f;
}

// ---- CR3 ----
Result<Found> bmff_regions(Sparse& s) {
    const std::uint64_t len = s.length();
    std::uint64_t pos = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moov; // payload range
    for (int i = 0; i < 64 && pos + 8 <= len; ++i) {
        // Sixteen bytes cover a header with a 64-bit size; near the end of the file the request is
        // clamped to its length.
        if (auto r = s.ensure_blocks(pos, pos + 16); !r) return std::unexpected(r.error());
        auto& b = s.buffer();
        auto h =
            bmff_header(Bytes(b.data() + pos, std::size_t(std::min<std::uint64_t>(16, len - pos))));
        if (!h) break;
        std::uint64_t size = h->size;
        // A size of zero means that the box runs to the end of the file.
        if (h->size == 0) size = len - pos;
        // A size smaller than its own header would keep the walk from moving past that header.
        if (size < h->header_len) return whole();
        const std::uint64_t end = pos + size;
        // The first test catches a 64-bit size that wraps around. Leaving the loop keeps a moov
        // box found earlier usable.
        if (end < pos || end > len) break;
        if (h->type == fourcc("moov") && !moov) moov = std::pair{pos + h->header_len, end};
        if (end >= len) break;
        pos = end;
    }
    if (!moov) return whole();
    const auto [ms, me] = *moov;
    if (me - ms > kMaxMoov || me > len) return whole();
    if (auto r = s.ensure_exact(ms, me); !r) return std::unexpected(r.error());
    // This view stays valid during the later loads, because the buffer has its full size from the
    // start and is only filled in place.
    Bytes moov_bytes(s.buffer().data() + ms, std::size_t(me - ms));
    auto sub = [](Bytes parent, ByteRange r) { return parent.subspan(r.start, r.size()); };
    auto first = [&](Bytes parent, const char(&type)[5]) -> std::optional<Bytes> {
        auto kids = child_boxes(parent, fourcc(type));
        if (kids.empty()) return std::nullopt;
        return sub(parent, kids.front());
    };
    Found f;
    // A track that lacks one of the nested boxes, or has a malformed table, is passed over without
    // giving up on the other tracks.
    for (const auto& trak_range : child_boxes(moov_bytes, fourcc("trak"))) {
        Bytes trak = sub(moov_bytes, trak_range);
        auto mdia = first(trak, "mdia");
        if (!mdia) continue;
        auto minf = first(*mdia, "minf");
        if (!minf) continue;
        auto stbl = first(*minf, "stbl");
        if (!stbl) continue;
        auto stsz = first(*stbl, "stsz");
        if (!stsz) continue;
        auto sizes = stsz_sizes(*stsz);
        if (!sizes) continue;
        std::optional<std::vector<std::uint64_t>> offsets;
        if (auto co64 = first(*stbl, "co64")) offsets = chunk_offsets(*co64, true);
        // The 32-bit table is tried when the 64-bit one is absent or malformed.
        if (!offsets) {
            if (auto stco = first(*stbl, "stco")) offsets = chunk_offsets(*stco, false);
        }
        // Sizes are per sample and offsets per chunk, so pairing them by index holds only when
        // each chunk has one sample; unequal counts rule the track out.
        if (!offsets || offsets->size() != sizes->size()) continue;
        for (std::size_t i = 0; i < sizes->size(); ++i) {
            const std::uint64_t off = (*offsets)[i], size = (*sizes)[i];
            if (size < kLarge) continue;
            bool jpeg = false;
            // The second test rejects an offset that wraps. Such a sample is still pushed as
            // non-JPEG, and clean_regions drops it for its impossible range.
            if (off + 2 <= len && off + 2 > off) {
                if (auto r = s.ensure_blocks(off, off + 2); !r) return std::unexpected(r.error());
                jpeg = has_soi(s, off);
            }
            f.regions.push_back({off, off + size, 5, jpeg});
        }
    }
    return f;
}

// ---- TIFF family ----
bool needed_tag(std::uint16_t tag) {
    // These are the tags that read_directory looks up after its entry loop. Their values are
    // decoded in full, whereas other tags are only probed for a large embedded JPEG.
    switch (tag) {
    case 273:
    case 279:
    case 280:
    case 324:
    case 325:
    case 330:
    case 513:
    case 514:
    case 34665:
        return true;
    default:
        return false;
    }
}

// Walks the directories and gathers regions in f. The callbacks can only return a bool, so a read
// error or the wish to read everything leaves them through failed and read_whole, which are
// checked after the walk.
Result<Found> tiff_regions(Sparse& s, bool le, bool rw2) {
    const std::uint64_t len = s.length();
    auto& buf = s.buffer();
    // Taken once for the whole walk: the buffer is not resized meanwhile, so blocks loaded later
    // show up through this view.
    const Bytes b(buf.data(), buf.size());
    auto u16 = [&](std::uint64_t p) { return tiff_ifd::read_u16(buf.data() + p, le); };
    Found f;
    std::optional<Error> failed;
    bool read_whole = false;
    auto fail = [&](Error e) {
        failed = std::move(e);
        return false;
    };
    // Offsets of zero or past the end are not directories and do not count against the cap.
    auto follow = [&](std::uint64_t off, std::vector<std::uint64_t>& children) {
        if (off != 0 && off + 2 <= len) children.push_back(off);
    };
    // Returns true even for a directory it ignores, so that the others still get read; false comes
    // only with failed or read_whole set.
    auto read_directory = [&](std::uint64_t off, std::vector<std::uint64_t>& children) -> bool {
        if (off == 0 || off + 2 > len) return true;
        if (auto r = s.ensure_blocks(off, off + 2); !r) return fail(r.error());
        const std::uint64_t n = u16(off);
        // A count outside 1 to 4096, or a directory that would run past the file, is taken as not
        // being a directory.
        if (n < 1 || n > 4096 || off + tiff_ifd::directory_size(n) > len) return true;
        if (auto r = s.ensure_blocks(off, off + tiff_ifd::directory_size(n)); !r)
            return fail(r.error());
        std::vector<std::uint64_t> later;
        follow(tiff_ifd::next_directory(b, off, n, le), later);

        std::map<std::uint16_t, std::vector<std::uint64_t>> values;
        for (std::uint64_t i = 0; i < n; ++i) {
            const tiff_ifd::Entry e = tiff_ifd::entry_at(b, off, i, le);
            const std::size_t ts = tiff_ifd::type_size(e.type);
            if (ts == 0) continue;
            const std::uint64_t size = e.size, value_off = e.value_offset;
            if (needed_tag(e.tag)) {
                const std::uint16_t type = e.type;
                // Wrong offsets or sizes could make the reader skip bytes that matter, so an
                // oversized, out-of-file or non-integer value in one of these tags forces a whole
                // read.
                if (e.count > 65'536 || (size > 4 && value_off + size > len) ||
                    (type != 3 && type != 4 && type != 13 && type != 16 && type != 18)) {
                    read_whole = true;
                    return false;
                }
                // When a tag is repeated, its first entry wins.
                if (values.count(e.tag)) continue;
                // Up to four bytes sit in the entry itself and came in with the directory: two
                // 16-bit values need no load, three take 6 bytes and do.
                if (size > 4) {
                    if (auto r = s.ensure_blocks(value_off, value_off + size); !r)
                        return fail(r.error());
                }
                std::vector<std::uint64_t> list;
                list.reserve(e.count);
                const Bytes value(buf.data() + value_off, std::size_t(size));
                for (std::uint64_t k = 0; k < e.count; ++k) {
                    const auto v = tiff_ifd::integer_value(value, type, k, le);
                    // A negative number can be neither an offset nor a size.
                    if (!v || *v < 0) {
                        read_whole = true;
                        return false;
                    }
                    list.push_back(std::uint64_t(*v));
                }
                values.emplace(e.tag, std::move(list));
            } else if (size >= kLarge && value_off + 2 <= len) {
                // Loads just enough to see whether the large value of some other tag is a JPEG,
                // which then counts as a preview.
                if (auto r = s.ensure_blocks(value_off, value_off + 2); !r) return fail(r.error());
                if (has_soi(s, value_off))
                    f.regions.push_back({value_off, value_off + size, 3, true});
            }
        }
        auto get = [&](std::uint16_t tag) -> const std::vector<std::uint64_t>* {
            auto it = values.find(tag);
            return it == values.end() ? nullptr : &it->second;
        };
        if (auto sub = get(330)) {
            for (auto o : *sub)
                follow(o, later);
        }
        if (auto exif = get(34665)) {
            for (auto o : *exif)
                follow(o, later);
        }
        // The last directory found is read first, then the earlier ones, the chained one last.
        children.insert(children.end(), later.rbegin(), later.rend());
        auto strips = get(273), strip_counts = get(279);
        // Offsets and byte counts are paired by index, so they must be equally many. With rw2 set
        // the sensor data is located through tag 280 below instead.
        if (strips && strip_counts && strips->size() == strip_counts->size() && !strips->empty() &&
            !rw2) {
            if (auto r = s.data_regions(*strips, *strip_counts, 0, f.regions); !r)
                return fail(r.error());
        }
        auto tiles = get(324), tile_counts = get(325);
        if (tiles && tile_counts && tiles->size() == tile_counts->size() && !tiles->empty()) {
            if (auto r = s.data_regions(*tiles, *tile_counts, 1, f.regions); !r)
                return fail(r.error());
        }
        if (rw2) {
            auto raw_off = get(280);
            if (raw_off && raw_off->size() == 1 && (!strip_counts || strip_counts->size() <= 1)) {
                const std::uint64_t o = raw_off->front();
                bool add = true;
                std::uint64_t size;
                if (strip_counts && strip_counts->size() == 1) {
                    size = strip_counts->front();
                } else {
                    // Without a byte count the data is assumed to run to the end of the file:
                    // offset 1,000,000 in a file of 25,000,000 bytes gives 24,000,000. An offset
                    // past the end gives 0, which data_regions ignores as too small.
                    size = o > len ? 0 : len - o;
                    std::uint64_t largest_end = 0;
                    for (const auto& r : f.regions)
                        largest_end = std::max(largest_end, r.end);
                    // The assumed extent is given up when a region already found ends beyond its
                    // start, since the two could then cover the same bytes.
                    if (!f.regions.empty() && o < largest_end) add = false;
                }
                if (add) {
                    const std::uint64_t offs[1] = {o}, sizes[1] = {size};
                    if (auto r = s.data_regions(offs, sizes, 0, f.regions); !r)
                        return fail(r.error());
                }
            }
        }
        auto jif = get(513), jif_len = get(514);
        if (jif && jif_len && !jif->empty() && !jif_len->empty()) {
            // Only the first offset and length count. The tag 2 lets data_regions record this
            // block as a preview, which it does not do for tag 0.
            const std::uint64_t offs[1] = {jif->front()}, sizes[1] = {jif_len->front()};
            if (auto r = s.data_regions(offs, sizes, 2, f.regions); !r) return fail(r.error());
        }
        return true;
    };
    tiff_ifd::walk(tiff_ifd::read_u32(buf.data() + 4, le), kMaxIfds, read_directory);
    // A read error outranks the wish to read everything; in both cases the regions gathered so far
    // are discarded.
    if (failed) return std::unexpected(*failed);
    if (read_whole) return whole();
    return f;
}

Result<Found> find_regions(Sparse& s) {
    const auto& b = s.buffer();
    // The two comparisons share byte 7, so together they match the 15 bytes "FUJIFILMCCD-RAW". The
    // caller guarantees that at least 16 bytes are there.
    if (std::memcmp(b.data(), "FUJIFILM", 8) == 0 &&
        std::memcmp(b.data() + 7, "MCCD-RAW", 8) == 0) {
        return raf_regions(s);
    }
    if (std::memcmp(b.data() + 4, "ftyp", 4) == 0) return bmff_regions(s);
    if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) {
        const bool le = b[0] == 'I';
        // Read in the byte order the file announces: after "II" the bytes 2A 00 give 42, after
        // "MM" it is 00 2A that does.
        const std::uint16_t magic =
            le ? std::uint16_t(b[2] | b[3] << 8) : std::uint16_t(b[2] << 8 | b[3]);
        if (magic == 42 || magic == 0x55 || magic == 0x4F52 || magic == 0x5352)
            return tiff_regions(s, le, magic == 0x55);
    }
    return whole();
}

// Loads only what is still absent, so bytes_read counts no byte twice. The buffer is moved out,
// and s must not be used afterwards.
Result<AnalysisBytes> finish_whole(Sparse& s) {
    if (auto r = s.ensure_exact(0, s.length()); !r) return std::unexpected(r.error());
    AnalysisBytes out;
    out.bytes_read = s.bytes_read();
    out.bytes = std::move(s.buffer());
    out.sparse = false;
    return out;
}

} // namespace

// The buffer spans the whole file and starts as zeros, so a file offset is also a buffer index and
// a part not loaded reads as zeros.
Sparse::Sparse(std::FILE* file, std::uint64_t length, std::string display_path)
    : file_(file), length_(length), path_(std::move(display_path)), buf_(std::size_t(length), 0) {}

// Loads whatever part of [start, end) is not in the buffer yet. The loaded_ list is kept sorted
// and disjoint, which the gap search relies on. With [0, 100) and [200, 300) loaded, a request for
// [50, 250) reads just [100, 200).
Result<void> Sparse::ensure_exact(std::uint64_t start, std::uint64_t end) {
    // Clamping lets callers ask for rounded ranges that reach past the end of the file.
    end = std::min(end, length_);
    if (start >= end) return {};
    // Gaps of [start, end) not covered by the loaded ranges, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t cursor = start;
    for (const auto& [a, b] : loaded_) {
        if (b <= cursor) continue;
        if (a >= end) break;
        if (a > cursor) gaps.push_back({cursor, std::min(a, end)});
        cursor = std::max(cursor, b);
        if (cursor >= end) break;
    }
    if (cursor < end) gaps.push_back({cursor, end});
    for (const auto& [a, b] : gaps) {
        if (fseeko(file_, off_t(a), SEEK_SET) != 0)
            return std::unexpected(io_error("seek", path_, errno));
        std::uint64_t got = 0;
        while (got < b - a) {
            const std::size_t n =
                std::fread(buf_.data() + a + got, 1, std::size_t(b - a - got), file_);
            if (n == 0) {
                if (std::ferror(file_)) {
                    if (errno == EINTR) {
                        // The stream's error flag stays set until cleared; left alone, it would
                        // make a later end of file look like a read error.
                        std::clearerr(file_);
                        continue;
                    }
                    return std::unexpected(io_error("read", path_, errno));
                }
                // The file is shorter than when it was measured. Failing here keeps the unread
                // zeros from passing for data.
                return std::unexpected(
                    Error{Errc::io, "read " + path_ + ": unexpected end of file"});
            }
            got += n;
        }
        bytes_read_ += b - a;
        // Recorded only after the gap was read in full, so a failed read does not mark its bytes
        // as loaded.
        loaded_.push_back({a, b});
    }
    std::sort(loaded_.begin(), loaded_.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& r : loaded_) {
        // Touching ranges are joined as well: [0, 100) and [100, 200) become [0, 200).
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    loaded_ = std::move(merged);
    return {};
}

Result<void> Sparse::ensure_blocks(std::uint64_t start, std::uint64_t end) {
    // Rounds outward to block borders: a request for [70,000, 70,002) becomes [65,536, 131,072).
    const std::uint64_t a = start / kBlock * kBlock;
    // Near the top of the 64-bit range the rounding would wrap to a small number, so the end is
    // pinned instead.
    const std::uint64_t b =
        end > UINT64_MAX - kBlock ? UINT64_MAX : (end + kBlock - 1) / kBlock * kBlock;
    return ensure_exact(a, b);
}

// Steps through the marker segments from a start the caller knows to hold a JPEG marker, and gives
// the offset where the compressed data begins. An empty value means no usable header; an error
// means a failed read. A scan marker at 1,600 with length 12 gives 1,614.
Result<std::optional<std::uint64_t>> Sparse::jpeg_header_end(std::uint64_t start) {
    std::uint64_t p = start + 2;
    while (true) {
        // Bounds the search to the first mebibyte of the picture.
        if (p - start > 1'048'575) return std::optional<std::uint64_t>{};
        if (p + 4 > length_) return std::optional<std::uint64_t>{};
        if (auto r = ensure_blocks(p, p + 4); !r) return std::unexpected(r.error());
        if (buf_[p] != 0xFF) return std::optional<std::uint64_t>{};
        const std::uint8_t code = buf_[p + 1];
        // These markers stand alone, without a length field.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
            p += 2;
        } else if (code == 0xFF) {
            // Extra FF bytes may precede a marker, so the second FF is looked at again as a
            // possible marker start.
            p += 1;
        } else if (code == 0xD9) {
            return std::optional<std::uint64_t>{};
        } else {
            // The length counts its own two bytes, hence the lower limit of 2 and the step of 2 +
            // len from the marker.
            const std::uint64_t len = std::uint64_t(buf_[p + 2]) << 8 | buf_[p + 3];
            if (len < 2) return std::optional<std::uint64_t>{};
            if (code == 0xDA) return std::optional<std::uint64_t>{p + 2 + len};
            p += 2 + len;
        }
    }
}

// Turns a set of blocks into regions, judged together: a hundred strips of 8,192 bytes make
// 819,200 and pass the size limit although each one is small. The first block alone decides
// whether the set is a JPEG picture or sensor data.
Result<void> Sparse::data_regions(std::span<const std::uint64_t> offsets,
                                  std::span<const std::uint64_t> sizes, std::uint8_t tag,
                                  std::vector<Region>& regions) {
    std::uint64_t total = 0;
    for (auto sz : sizes)
        total = sz > UINT64_MAX - total ? UINT64_MAX : total + sz;
    if (total < kLarge) return {};
    if (!offsets.empty() && offsets[0] + 2 <= length_ && offsets[0] + 2 > offsets[0]) {
        const std::uint64_t off = offsets[0];
        if (auto r = ensure_exact(off / kBlock * kBlock, off + 2); !r) return r;
        if (buf_[off] == 0xFF && buf_[off + 1] == 0xD8) {
            auto h = jpeg_header_end(off);
            if (!h) return std::unexpected(h.error());
            // The header walk has to come first, because it loads the segments that this check
            // reads from the buffer. A JPEG without a DCT frame falls through and is treated as
            // sensor data.
            if (*h && image_source::jpeg_frame_is_dct(Bytes(buf_.data(), buf_.size()),
                                                      std::size_t(off))) {
                // A DCT picture split over several blocks, or found under tag 0, gets no region
                // and is therefore not skipped on this account.
                if (offsets.size() == 1 && tag != 0 && !sizes.empty()) {
                    regions.push_back({off, off + sizes[0], tag, true});
                }
                return {};
            }
        }
    }
    const std::size_t n = std::min(offsets.size(), sizes.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t end = offsets[i] + sizes[i];
        // A wrapped end becomes the largest value, which clean_regions then drops as lying past
        // the file.
        regions.push_back({offsets[i], end < offsets[i] ? UINT64_MAX : end, tag, false});
    }
    return {};
}

// Prepares the regions for skipping: impossible ones go, exact duplicates collapse, unclear
// previews are left out and overlapping sensor ranges are joined. The result is sorted by start.
std::vector<Region> clean_regions(std::vector<Region> regions, std::uint64_t len) {
    std::erase_if(regions, [&](const Region& r) { return r.start >= r.end || r.end > len; });
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<Region> unique;
    for (const auto& r : regions) {
        if (!unique.empty() && unique.back().start == r.start && unique.back().end == r.end &&
            unique.back().jpeg == r.jpeg) {
            continue;
        }
        unique.push_back(r);
    }
    std::vector<Region> kept;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        const Region& r = unique[i];
        if (r.jpeg) {
            bool clash = false;
            for (std::size_t j = 0; j < unique.size() && !clash; ++j) {
                // Compared with every other region, even a JPEG that is itself dropped, so two
                // overlapping previews both go.
                clash = j != i && overlaps(r.start, r.end, unique[j].start, unique[j].end);
            }
            if (clash) continue;
        }
        kept.push_back(r);
    }
    std::vector<Region> merged;
    for (const auto& r : kept) {
        // Only sensor regions that truly overlap are joined: [100, 300) and [200, 400) become
        // [100, 400), while one starting at 400 stays separate.
        if (!r.jpeg && !merged.empty() && !merged.back().jpeg && r.start < merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
            continue;
        }
        merged.push_back(r);
    }
    return merged;
}

std::optional<BoxHeader> bmff_header(Bytes b) {
    if (b.size() < 8) return std::nullopt;
    BoxHeader h;
    h.size = be32(b, 0);
    h.type = be32(b, 4);
    // A size of 1 announces a 64-bit size after the type. A size of 0 is passed on as it is, for
    // the caller to read as "up to the end".
    if (h.size == 1) {
        if (b.size() < 16) return std::nullopt;
        h.size = tiff_ifd::read_u64(b.data() + 8, false);
        h.header_len = 16;
    }
    return h;
}

// The ranges are relative to payload and leave out the box headers. A malformed box ends the walk,
// but matches found before it are kept.
std::vector<ByteRange> child_boxes(Bytes payload, std::uint32_t type) {
    std::vector<ByteRange> out;
    std::size_t pos = 0;
    while (payload.size() - pos >= 8) {
        auto h = bmff_header(payload.subspan(pos));
        if (!h) break;
        std::uint64_t size = h->size == 0 ? payload.size() - pos : h->size;
        // Besides rejecting bad boxes, this keeps pos within the payload, so the subtraction in
        // the loop condition cannot wrap, and makes every step move forward.
        if (size < h->header_len || size > payload.size() - pos) break;
        if (h->type == type) out.push_back({pos + h->header_len, pos + std::size_t(size)});
        pos += std::size_t(size);
    }
    return out;
}

std::optional<std::vector<std::uint64_t>> stsz_sizes(Bytes p) {
    if (p.size() < 12) return std::nullopt;
    const std::uint32_t sample = be32(p, 4), count = be32(p, 8);
    if (count > 65'536) return std::nullopt;
    // A non-zero common size means that no table follows. The cap on count has already bounded
    // this allocation.
    if (sample != 0) return std::vector<std::uint64_t>(count, sample);
    if (p.size() - 12 < std::size_t(count) * 4) return std::nullopt;
    std::vector<std::uint64_t> out(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = be32(p, 12 + 4 * std::size_t(i));
    return out;
}

std::optional<std::vector<std::uint64_t>> chunk_offsets(Bytes p, bool is64) {
    if (p.size() < 8) return std::nullopt;
    const std::uint32_t count = be32(p, 4);
    if (count > 65'536) return std::nullopt;
    const std::size_t entry = is64 ? 8 : 4;
    if (p.size() - 8 < std::size_t(count) * entry) return std::nullopt;
    std::vector<std::uint64_t> out(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries follow 8 bytes of fields: with 64-bit offsets, entry 2 is at 8 + 8 * 2 = 24.
        const std::size_t at = 8 + entry * i;
        out[i] = is64 ? tiff_ifd::read_u64(p.data() + at, false) : be32(p, at);
    }
    return out;
}

Result<AnalysisBytes> read_for_analysis(const std::filesystem::path& path) {
    // A stored path may have become a FIFO or a device: only a regular file is opened.
    platform::RegularStream f = platform::open_regular_stream(path);
    if (!f)
        return std::unexpected(
            Error{Errc::io, "open " + path.string() + ": " + platform::open_failure_text(errno)});
    return read_for_analysis_from(f.get(), path);
}

// Plans which spans to leave unread, loads the rest, then checks that the preview needed for
// analysis is complete. Whenever the layout or the preview is in doubt, it falls back to
// finish_whole. The stream is left open at an unspecified position.
Result<AnalysisBytes> read_for_analysis_from(std::FILE* file, const std::filesystem::path& path) {
    const std::string shown = path.string();
    if (fseeko(file, 0, SEEK_END) != 0) return std::unexpected(io_error("seek", shown, errno));
    const off_t end = ftello(file);
    if (end < 0) return std::unexpected(io_error("seek", shown, errno));
    const auto len = std::uint64_t(end);
    // Every photo that is not a RAW is read whole, and a RAW's buffer spans the file: past the
    // bound that alone would exhaust the memory.
    if (len > platform::whole_read_bound())
        return std::unexpected(Error{Errc::too_large, too_large_text(len)});
    // Must stay a named local: it is taken before the big buffers are allocated and held until the
    // function returns.
    const platform::LargeFileTurn turn = platform::LargeFileTurn::take(len);

    if (!image_source::is_raw_ext(image_source::ext_of(path)) || len > kMaxSparseFile) {
        // Plain whole read.
        AnalysisBytes out;
        out.bytes.resize(std::size_t(len));
        if (fseeko(file, 0, SEEK_SET) != 0) return std::unexpected(io_error("seek", shown, errno));
        std::size_t got = 0;
        while (got < out.bytes.size()) {
            const std::size_t n =
                std::fread(out.bytes.data() + got, 1, out.bytes.size() - got, file);
            if (n == 0) {
                if (std::ferror(file)) return std::unexpected(io_error("read", shown, errno));
                // Here a file that has become shorter is accepted and the result cut to what was
                // read, whereas the sparse path reports an error.
                break;
            }
            got += n;
        }
        out.bytes.resize(got);
        out.bytes_read = got;
        return out;
    }

    Sparse s(file, len, shown);
    const std::uint64_t head =
        std::max<std::uint64_t>(kBlock, (std::min(len, kHead) + kBlock - 1) / kBlock * kBlock);
    if (auto r = s.ensure_exact(0, head); !r) return std::unexpected(r.error());
    // The signature checks in find_regions read up to byte 14 without testing the length.
    if (len < 16) return finish_whole(s);

    auto found = find_regions(s);
    if (!found) return std::unexpected(found.error());
    if (found->whole) return finish_whole(s);

    // Plan the skips.
    const auto regions = clean_regions(std::move(found->regions), len);
    std::vector<Skip> skips;
    bool any_raw = false;
    for (const auto& r : regions) {
        if (!r.jpeg) {
            skips.push_back({r.start, r.end, r});
            any_raw = true;
            continue;
        }
        auto h = s.jpeg_header_end(r.start);
        if (!h) return std::unexpected(h.error());
        // A preview whose header cannot be followed gets no skip and is read in full.
        if (!*h) continue;
        // For a region [1,000,000, 3,000,000) whose header ends at 1,000,614, the skip is
        // [1,000,614, 2,934,464). A region shorter than a block gets a tail of 0 and so no skip.
        const std::uint64_t tail = r.end - r.start >= kBlock ? r.end - kBlock : 0;
        if (tail > **h) skips.push_back({**h, tail, r});
    }
    // With only previews to skip, the file is read whole.
    if (!any_raw) return finish_whole(s);

    std::sort(skips.begin(), skips.end(),
              [](const Skip& a, const Skip& b) { return a.start < b.start; });
    std::uint64_t pos = 0;
    for (const auto& k : skips) {
        if (pos < k.start) {
            if (auto r = s.ensure_exact(pos, k.start); !r) return std::unexpected(r.error());
        }
        // Taking the maximum keeps the position from moving back when one skip lies inside
        // another.
        pos = std::max(pos, k.end);
    }
    if (auto r = s.ensure_exact(pos, len); !r) return std::unexpected(r.error());

    // Settle the preview: re-read any skipped JPEG middle that the analysis would need.
    for (int round = 0; round < kMaxRounds; ++round) {
        const Bytes view = s.view();
        // Searched anew in each round, because real bytes have replaced zeros and may change which
        // pictures are found.
        const auto ranges = image_source::embedded_jpeg_ranges(view);
        const auto chosen = image_source::analysis_range_among(view, ranges);
        if (!chosen) return finish_whole(s);
        for (const auto& rg : ranges) {
            for (const auto& k : skips) {
                // A picture that seems to reach into skipped sensor data cannot be judged from the
                // zeros there.
                if (!k.region.jpeg && overlaps(rg.start, rg.end, k.start, k.end))
                    return finish_whole(s);
            }
        }
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < skips.size() && !pick; ++i) {
            const Skip& k = skips[i];
            if (!k.region.jpeg) continue;
            const auto end = image_source::jpeg_segment_end(view, std::size_t(k.region.start));
            // The scan must end within the last 16 bytes of the region: for a region ending at
            // 3,000,000, an end from 2,999,984 to 3,000,000 passes.
            bool bad = !end || *end + 16 < k.region.end || *end > k.region.end;
            for (const auto& rg : ranges) {
                // Another picture starting inside the skipped middle also means that its real
                // bytes are needed.
                if (rg.start != k.region.start && rg.start >= k.start && rg.start < k.end)
                    bad = true;
            }
            if (bad) pick = i;
        }
        for (std::size_t i = 0; i < skips.size() && !pick; ++i) {
            // Even a middle that scanned well is needed when it belongs to the picture chosen for
            // analysis.
            if (overlaps(skips[i].start, skips[i].end, chosen->start, chosen->end)) pick = i;
        }
        if (!pick) {
            AnalysisBytes out;
            out.bytes_read = s.bytes_read();
            const std::uint64_t loaded = s.loaded_end();
            out.bytes = std::move(s.buffer());
            // Cuts off the unread end, such as sensor data at the end of the file. The result may
            // be shorter than the file, but the offsets of what remains do not change.
            if (loaded < out.bytes.size()) out.bytes.resize(std::size_t(loaded));
            out.sparse = true;
            return out;
        }
        // Copied, because the erase below would invalidate a reference. A sensor span cannot be
        // settled this way and leads to a whole read.
        const Skip k = skips[*pick];
        if (!k.region.jpeg) return finish_whole(s);
        skips.erase(skips.begin() + std::ptrdiff_t(*pick));
        if (auto r = s.ensure_exact(k.start, k.end); !r) return std::unexpected(r.error());
    }
    return finish_whole(s);
}

// Gives the file's bytes and, where one is fit for display, the range of an embedded JPEG. After a
// sparse read only the range chosen for analysis is known to be complete; other pictures may hold
// zeros in their middle.
Result<DisplayPreview> display_preview(const std::filesystem::path& path,
                                       std::uint32_t min_long_side) {
    auto read = read_for_analysis(path);
    if (!read) return std::unexpected(read.error());
    DisplayPreview out;
    out.bytes = std::move(*read);
    const Bytes view(out.bytes.bytes.data(), out.bytes.bytes.size());
    const auto ranges = image_source::embedded_jpeg_ranges(view);
    const auto largest = image_source::largest_jpeg_range(ranges);
    // After a whole read no picture has a gap, so the largest one can be used whatever its size.
    if (!out.bytes.sparse) {
        out.range = largest;
        return out;
    }
    const auto chosen = image_source::analysis_range_among(view, ranges);
    if (!chosen) return out;
    if (chosen == largest) {
        out.range = largest;
        return out;
    }
    // A complete picture that is not the largest is accepted only if its long side suffices: 1620
    // x 1080 passes a minimum of 1600, while for 2048 the range stays empty.
    if (auto d = image_source::jpeg_frame_dims(view, chosen->start);
        d && std::max(d->width, d->height) >= min_long_side) {
        out.range = chosen;
    }
    return out;
}

} // namespace raw_read
