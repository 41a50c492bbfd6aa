// Sparse RAW reading on synthetic containers: what is skipped, what is re-read, when it falls back.
#include "core/raw_read/raw_read.hpp"

#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::Buf;

// The bytes go through a std::string built from a range, so zero bytes are kept. The same name
// overwrites the earlier file.
std::filesystem::path write(const testing_support::TempDir& dir, const std::string& name,
                            const Buf& b) {
    const auto p = dir / name;
    testing_support::write_file(p, std::string(b.begin(), b.end()));
    return p;
}

// Gives the first match, or SIZE_MAX when there is none. The tests use it to learn where the
// fixture builder placed a preview.
std::size_t find(const Buf& hay, const Buf& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? SIZE_MAX : std::size_t(it - hay.begin());
}

// The length is checked first, so std::equal can't run past the end of `got`.
bool same_at(const Buf& got, std::size_t at, const Buf& want) {
    return at + want.size() <= got.size() &&
           std::equal(want.begin(), want.end(), got.begin() + std::ptrdiff_t(at));
}

// Skipped parts of a sparse read keep their place and hold zeros. The caller must pass from <= to
// <= got.size(); nothing is checked here.
bool zeros(const Buf& got, std::size_t from, std::size_t to) {
    return std::all_of(got.begin() + std::ptrdiff_t(from), got.begin() + std::ptrdiff_t(to),
                       [](auto b) { return b == 0; });
}

// A synthetic NEF with three previews of rising size and 48,000,000 bytes of raw strips. The spec
// holds its own copies of the previews, so a test can damage one there and still compare with the
// intact member.
struct Nef {
    Buf small = fixtures::jpeg(160, 120);
    Buf mid = fixtures::jpeg(1620, 1080);
    Buf full = fixtures::jpeg(6000, 4000, std::nullopt, 85, 12);
    fixtures::RawSpec spec;
    Nef() {
        spec.exif.make = "NIKON";
        spec.previews = {small, mid, full};
        spec.strips = {12'000'000, 12'000'000, 12'000'000, 12'000'000};
    }
};

TEST(RawRead, LargeNefReadsOnlyWhatAnalysisNeeds) {
    testing_support::TempDir dir;
    Nef nef;
    const Buf file = fixtures::tiff_raw(nef.spec);
    // Guards the fixture: the limit on bytes read below proves nothing unless the file is far
    // larger.
    ASSERT_GT(file.size(), 45'000'000u);
    const auto path = write(dir, "DSC_0001.NEF", file);

    auto r = raw_read::read_for_analysis(path);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->sparse);
    EXPECT_LT(r->bytes_read, 5'000'000u);
    RecordProperty("bytes_read", std::to_string(r->bytes_read));
    std::printf("sparse read: %llu of %zu bytes\n", (unsigned long long)r->bytes_read, file.size());
    // Offsets in the file are also offsets in the sparse buffer, so one search serves both.
    const std::size_t mid_at = find(file, nef.mid), full_at = find(file, nef.full);
    EXPECT_TRUE(same_at(r->bytes, mid_at, nef.mid));
    EXPECT_TRUE(same_at(r->bytes, find(file, nef.small), nef.small));
    // The strips and the middle of the unused full-size preview were skipped.
    // (The first MiB is always read.)
    const std::size_t head = 1 << 20, strips_at = full_at + nef.full.size();
    // Otherwise the check for zeros in the strips would cover bytes of the first MiB, which are
    // real data.
    ASSERT_GT(strips_at, head);
    // The margins leave room for reads that run a little past the neighbouring data: 100 bytes at
    // the front, and the last million of the 48 million at the back.
    EXPECT_TRUE(
        zeros(r->bytes, strips_at + 100, std::min(r->bytes.size(), strips_at + 47'000'000)));
    // The start and the end of the unused preview may have been read, so only its middle has to be
    // zero.
    EXPECT_TRUE(
        zeros(r->bytes, std::max(head, full_at + 200'000), full_at + nef.full.size() - 70'000));
    EXPECT_TRUE(same_at(r->bytes, 0, Buf(file.begin(), file.begin() + 4096)));

    auto img = image_source::decode_image_file(path);
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->width, 1600u);
    // 1620x1080 scaled to a width of 1600 gives 1066.67, rounded to 1067. The 6000x4000 preview
    // has the same shape and would give the same size, so this does not tell which one was
    // decoded.
    EXPECT_EQ(img->height, 1067u);
    EXPECT_EQ(image_source::decode_metadata(path).camera_make, "NIKON");

    // Display: only the chosen preview is complete in a sparse read.
    auto wide = raw_read::display_preview(path, 2000);
    ASSERT_TRUE(wide);
    // For 2000 the 1620-pixel preview is too small and the full-size one is incomplete, so the
    // call succeeds but names no range.
    EXPECT_FALSE(wide->range);
    auto ok = raw_read::display_preview(path, 1000);
    ASSERT_TRUE(ok && ok->range);
    // For 1000 the middle preview is enough, and the range gives its place in the file.
    EXPECT_EQ(ok->range->start, mid_at);
}

TEST(RawRead, SixtyFourBitOffsetsReadLikeLongOnes) {
    testing_support::TempDir dir;
    Nef nef;
    nef.spec.strips = {3'000'000, 3'000'000};
    for (bool le : {true, false}) {
        // TIFF field types: 4 is a 32-bit LONG, 16 a 64-bit LONG8 and 18 a 64-bit IFD8. All three
        // must lead to the same previews in either byte order.
        for (std::uint16_t type : {4, 16, 18}) {
            nef.spec.little_endian = le;
            nef.spec.offset_type = type;
            const Buf file = fixtures::tiff_raw(nef.spec);
            auto r = raw_read::read_for_analysis(write(dir, "b.nef", file));
            ASSERT_TRUE(r) << type;
            EXPECT_TRUE(r->sparse) << le << " " << type;
            // The strips alone are 6,000,000 bytes, so a total below 4,000,000 shows that they
            // were not all read.
            EXPECT_LT(r->bytes_read, 4'000'000u) << le << " " << type;
            EXPECT_TRUE(same_at(r->bytes, find(file, nef.mid), nef.mid)) << le << " " << type;
        }
    }
}

TEST(RawRead, PreviewWithoutEndMarkerIsReadAgain) {
    testing_support::TempDir dir;
    Nef nef;
    // Only the copy in the spec is shortened; nef.full stays whole and is cut the same way below
    // for the comparison.
    nef.spec.previews[2].resize(nef.full.size() - 2); // no FF D9
    nef.spec.strips = {3'000'000};
    const Buf file = fixtures::tiff_raw(nef.spec);
    auto r = raw_read::read_for_analysis(write(dir, "a.nef", file));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sparse);
    const Buf cut(nef.full.begin(), nef.full.end() - 2);
    // The whole preview is present, unlike in the large NEF above, where the middle of the
    // full-size one was left out. The read is still sparse, because the strips are skipped.
    EXPECT_TRUE(same_at(r->bytes, find(file, cut), cut));
}

TEST(RawRead, FallsBackToWholeReads) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        Buf bytes;
        const char* file;
    };
    // DNG whose only JPEG is a lossless stream stored as a tile.
    fixtures::RawSpec dng;
    // A lossless JPEG tile is the raw image itself, so it can't serve as a preview.
    dng.lossless_tiles = fixtures::lossless_jpeg(2'000'000);
    // Strip offsets of type RATIONAL.
    fixtures::Tiff odd;
    // Tags 273 and 279 are the strip offsets and strip byte counts. The offset 5000/1 is a whole
    // number, but its type is not accepted for an offset.
    odd.rationals(fixtures::Tiff::kRoot, 273, {{5000, 1}});
    odd.longs(fixtures::Tiff::kRoot, 279, {600'000});
    odd.add_blob(fixtures::raw_data(700'000));
    // RAF whose raw data starts like a JPEG: not skipped, so nothing raw to skip.
    Buf raf_raw = fixtures::raw_data(800'000);
    raf_raw[0] = 0xFF;
    raf_raw[1] = 0xD8;
    Buf raf_jpeg = fixtures::jpeg(2000, 1500, std::nullopt, 98);
    // The names matter as little as the content allows: a PNG called .nef is read whole, and so is
    // a four-byte file that stops before the first IFD offset of a TIFF header.
    const Case cases[] = {
        {"jpeg", fixtures::jpeg(300, 200), "a.jpg"},
        {"png named nef", fixtures::png(4, 4, fixtures::pattern_rgb(4, 4), 3), "b.nef"},
        {"lossless dng", fixtures::tiff_raw(dng), "c.dng"},
        {"rational strips", odd.build(), "d.nef"},
        {"raf raw like jpeg", fixtures::raf(raf_jpeg, raf_raw), "e.raf"},
        {"tiny", Buf{'I', 'I', 42, 0}, "f.nef"},
        {"unknown container", fixtures::raw_data(2'000'000), "g.orf"},
    };
    for (const auto& c : cases) {
        auto r = raw_read::read_for_analysis(write(dir, c.file, c.bytes));
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->sparse) << c.name;
        // A fallback must return exactly the file, with no zeroed gaps, and count each byte once.
        EXPECT_EQ(r->bytes, c.bytes) << c.name;
        EXPECT_EQ(r->bytes_read, c.bytes.size()) << c.name;
    }
    // A file that can't be opened is an error, not a reason to fall back. The decoder passes it on
    // as an io error with the path in its text.
    auto missing = raw_read::read_for_analysis(dir / "none.nef");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Errc::io);
    auto io = image_source::decode_image_file(dir / "none.nef");
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().text(), "io error reading " + (dir / "none.nef").string());
}

TEST(RawRead, BadIfdsAreSkippedAndLoopsVisitedOnce) {
    testing_support::TempDir dir;
    Nef nef;
    nef.spec.previews = {nef.mid};
    nef.spec.strips = {2'000'000};
    // Rebuild by hand to add an empty IFD and a self loop.
    fixtures::Tiff t;
    t.ascii(fixtures::Tiff::kRoot, 0x010F, "X");
    // An IFD without entries, listed first below, so the walk has to get past it to reach the
    // preview.
    const int empty = t.add_ifd();
    const int prev = t.add_ifd();
    const int raw = t.add_ifd();
    const int pblob = t.add_blob(nef.mid);
    // Tags 513 and 514 are the offset and length of an embedded JPEG.
    t.blob_pointers(prev, 513, {pblob});
    t.longs(prev, 514, {std::uint32_t(nef.mid.size())});
    const int rblob = t.add_blob(fixtures::raw_data(2'000'000));
    t.blob_pointers(raw, 273, {rblob});
    t.longs(raw, 279, {2'000'000});
    // Tag 330 lists the sub-IFDs; the preview and the raw strips are reachable only through it.
    t.ifd_pointers(fixtures::Tiff::kRoot, 330, {empty, prev, raw});
    // The root and the raw IFD both name themselves as the next one. A walk that did not remember
    // visited IFDs would never end.
    t.set_next(fixtures::Tiff::kRoot, fixtures::Tiff::kRoot);
    t.set_next(raw, raw);
    const Buf file = t.build();
    auto r = raw_read::read_for_analysis(write(dir, "loop.nef", file));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sparse);
    EXPECT_TRUE(same_at(r->bytes, find(file, nef.mid), nef.mid));
}

TEST(RawRead, Cr3TrackSamples) {
    testing_support::TempDir dir;
    const Buf preview = fixtures::jpeg(6000, 4000, std::nullopt, 95);
    ASSERT_GT(preview.size(), 524'288u);
    fixtures::Cr3Spec spec;
    // The camera make is stored only in this TIFF block, so the metadata check at the end shows
    // that the block was read.
    spec.cmt1 = fixtures::exif_tiff([] {
        fixtures::ExifSpec s;
        s.make = "Canon";
        return s;
    }());
    // One sample is the preview and must be complete; the other is raw data and should be skipped.
    spec.samples = {preview, fixtures::raw_data(6'000'000)};
    const Buf file = fixtures::cr3(spec);
    const auto path = write(dir, "IMG_1.CR3", file);
    auto r = raw_read::read_for_analysis(path);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sparse);
    // More than 5,000,000 bytes must stay unread, which leaves under a million of the raw sample
    // as slack.
    EXPECT_LT(r->bytes_read, file.size() - 5'000'000);
    EXPECT_TRUE(same_at(r->bytes, find(file, preview), preview));
    EXPECT_EQ(image_source::decode_metadata(path).camera_make, "Canon");
}

TEST(RawRead, RafHeaderRegions) {
    testing_support::TempDir dir;
    fixtures::ExifSpec exif;
    exif.make = "FUJIFILM";
    // The EXIF data sits inside the preview JPEG, so the camera make can be found only if the
    // preview's start was read.
    const Buf preview = fixtures::jpeg(3000, 2000, fixtures::exif_tiff(exif), 90, 12);
    ASSERT_GT(preview.size(), 524'288u);
    const Buf file = fixtures::raf(preview, fixtures::raw_data(8'000'000));
    const auto path = write(dir, "DSCF1.RAF", file);
    auto r = raw_read::read_for_analysis(path);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sparse);
    EXPECT_LT(r->bytes_read, 3'500'000u);
    // The fixture puts the preview at byte 160; it must be complete and at the same offset in the
    // sparse buffer.
    EXPECT_TRUE(same_at(r->bytes, 160, preview));
    EXPECT_EQ(image_source::decode_metadata(path).camera_make, "FUJIFILM");
    auto img = image_source::decode_image_file(path);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 1600u);
}

TEST(RawRead, CleanRegions) {
    using R = raw_read::Region;
    struct Case {
        const char* name;
        std::vector<R> in;
        std::vector<R> out;
    };
    // The first two numbers are a half-open range and the flag marks a JPEG. Regions reaching past
    // the size, 100 here, are dropped whole and not shortened. Overlapping raw regions join, {50,
    // 80} and {10, 60} becoming {10, 80}, but a JPEG that overlaps raw data is given up. Of two
    // equal regions the first stays.
    const Case cases[] = {
        {"drops empty and past end",
         {{5, 5, 0, false}, {10, 200, 0, false}, {1, 4, 0, false}},
         {{1, 4, 0, false}}},
        {"merges overlapping raw", {{50, 80, 1, false}, {10, 60, 0, false}}, {{10, 80, 0, false}}},
        {"drops overlapping jpeg", {{10, 60, 3, true}, {50, 70, 0, false}}, {{50, 70, 0, false}}},
        {"keeps duplicates once", {{10, 20, 2, true}, {10, 20, 3, true}}, {{10, 20, 2, true}}},
        {"touching raw stays apart",
         {{10, 20, 0, false}, {20, 30, 0, false}},
         {{10, 20, 0, false}, {20, 30, 0, false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw_read::clean_regions(c.in, 100), c.out) << c.name;
}

TEST(RawRead, BoxHelpers) {
    // After version and flags comes a common sample size. Zero there means that each sample has
    // its own entry: two of them, 5 and 6.
    Buf stsz = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6};
    EXPECT_EQ(*raw_read::stsz_sizes(stsz), (std::vector<std::uint64_t>{5, 6}));
    // A common size of 9 applies to all 3 samples, so no entries follow.
    Buf same = {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 3};
    EXPECT_EQ(*raw_read::stsz_sizes(same), (std::vector<std::uint64_t>{9, 9, 9}));
    // The count is 0x00010001 = 65,537. No entries are needed to back it up, so without a limit
    // twelve bytes could ask for a huge list.
    Buf huge = {0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 0, 1};
    EXPECT_FALSE(raw_read::stsz_sizes(huge));
    // The last entry lacks a byte: the result is nothing, not the entries that are complete.
    EXPECT_FALSE(raw_read::stsz_sizes(Buf(stsz.begin(), stsz.end() - 1)));
    // One 8-byte offset, 0x100000002, which would not fit in 32 bits.
    Buf co64 = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(*raw_read::chunk_offsets(co64, true), (std::vector<std::uint64_t>{0x100000002ull}));
    EXPECT_FALSE(raw_read::chunk_offsets(co64, false) == std::vector<std::uint64_t>{});
    // A size field of 1 means that the real size, 40 here, follows the type as 64 bits, which
    // makes the header 16 bytes long.
    Buf big = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 40};
    auto h = raw_read::bmff_header(big);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->size, 40u);
    EXPECT_EQ(h->header_len, 16u);
    // Twelve bytes end in the middle of the 64-bit size, so there is no usable header.
    EXPECT_FALSE(raw_read::bmff_header(Buf(big.begin(), big.begin() + 12)));
    const Buf payload = fixtures::box("trak", Buf(3, 1));
    Buf two = payload;
    fixtures::append(two, fixtures::box("free", Buf(2, 0)));
    fixtures::append(two, payload);
    auto kids = raw_read::child_boxes(two, image_source::fourcc("trak"));
    ASSERT_EQ(kids.size(), 2u);
    // The start is where the payload begins. The first trak takes 8 + 3 = 11 bytes and the free
    // box 8 + 2 = 10, and the second trak's own header adds 8, giving 29.
    EXPECT_EQ(kids[1].start, 11u + 10u + 8u);
}

} // namespace
