// The IPTC record inside Photoshop resources: parsing, decoding, rewriting and the MD5 digest.
#include "core/iptc/iptc.hpp"

#include "core/tests/tools/metadata_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::append;
using fixtures::Buf;
using fixtures::iim;
using fixtures::iim_utf8;
using fixtures::psd_resource;

// Feeds hand-built IPTC datasets and 8BIM blocks to the parsers, the field readers and the
// rewriter, and compares the results byte for byte. Input is built from the inside out: datasets
// form a record, the record goes into block 1028, and the blocks go into a JPEG APP13 segment or a
// PSD. The update tests build the expected record with the same helpers and parse the rewritten
// resources again to reach the record and block 1061, which holds its MD5 digest. How a problem is
// reported depends on the level: the parsers return no value, a broken JPEG structure gives an
// error message, and a file that cannot be rewritten comes back unchanged.
Buf bytes(std::string_view s) {
    return Buf(s.begin(), s.end());
}

// Building from iterators keeps zero bytes, which records and block names contain and which a C
// string would cut off.
std::string text(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// The datasets of the first 8BIM 1028 block of the resources, as serialised bytes.
std::string record_of(const Buf& resources) {
    auto blocks = iptc::parse_resources(resources);
    // The sentinel texts turn a parse failure or a missing record into a readable mismatch in the
    // caller's EXPECT_EQ.
    if (!blocks) return "<bad resources>";
    for (const auto& r : *blocks)
        if (r.id == 1028) return text(r.data);
    return "<no record>";
}

// The pointer refers into the caller's vector, so that vector must outlive it; null means that no
// block has this id.
const iptc::Resource* block(const std::vector<iptc::Resource>& blocks, std::uint16_t id) {
    for (const auto& r : blocks)
        if (r.id == id) return &r;
    return nullptr;
}

TEST(IptcParse, Datasets) {
    struct Case {
        const char* what;
        Buf iim;
        std::optional<std::size_t> count;
    };
    // The top bit of the length field marks the extended form: 0x80 0x02 says that the next two
    // bytes hold the length, here 0x0003 for "abc".
    Buf extended = {0x1C, 2, 202, 0x80, 0x02, 0x00, 0x03, 'a', 'b', 'c'};
    // The length value is 1 and its one data byte is present, so the refusal comes from the five
    // length bytes and not from missing data.
    Buf five_length_bytes = {0x1C, 2, 202, 0x80, 0x05, 0, 0, 0, 0, 1, 'a'};
    Buf padded = iim(2, 5, "t");
    padded.insert(padded.end(), {0, 0, 0});
    // Zeros after the last dataset pass as padding only if they run to the end; the 7 behind the
    // zero makes the whole record unreadable.
    Buf junk_after_zero = iim(2, 5, "t");
    junk_after_zero.insert(junk_after_zero.end(), {0, 7});
    // The length field claims nine bytes and one follows.
    Buf overrun = {0x1C, 2, 5, 0x00, 0x09, 'a'};
    // A count of 0 and nullopt differ: an empty record parses to no datasets, while nullopt stands
    // for a refused record.
    const Case cases[] = {
        {"empty", {}, 0},
        {"two plain",
         [] {
             Buf b = iim(2, 5, "t");
             append(b, iim(2, 25, "k"));
             return b;
         }(),
         2},
        {"extended length", extended, 1},
        {"five length bytes", five_length_bytes, std::nullopt},
        {"zero padding", padded, 1},
        {"bytes after padding", junk_after_zero, std::nullopt},
        {"data past the end", overrun, std::nullopt},
        {"short header", {0x1C, 2, 5}, std::nullopt},
        {"not a tag", {0x1D, 2, 5, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto sets = iptc::parse_iim(c.iim);
        ASSERT_EQ(sets.has_value(), c.count.has_value()) << c.what;
        if (sets) {
            EXPECT_EQ(sets->size(), *c.count) << c.what;
        }
    }
    // The count alone would not show whether the extra length bytes were taken for data, so the
    // content is checked too.
    auto ext = iptc::parse_iim(extended);
    ASSERT_TRUE(ext);
    EXPECT_EQ(text((*ext)[0].data), "abc");
}

TEST(IptcParse, Resources) {
    // Id 0x0404 is 1028. The name field is the length 3 plus "abc", four bytes and so already
    // even; the size is 1, and the zero after 'x' brings the data to an even length.
    Buf odd_name = {'8', 'B', 'I', 'M', 0x04, 0x04, 3, 'a', 'b', 'c', 0, 0, 0, 1, 'x', 0};
    Buf two = psd_resource(1028, iim(2, 5, "t"));
    append(two, psd_resource(1061, Buf(16, 1), "8BIM"));
    Buf padded = psd_resource(1028, {1, 2});
    padded.insert(padded.end(), {0, 0, 0, 0, 0});
    // A complete block comes first, yet the four letters after it, which are neither zeros nor a
    // known signature, make the whole parse fail instead of returning that block.
    Buf junk = psd_resource(1028, {1, 2});
    append(junk, std::string_view("ABCD"));
    Buf overrun = psd_resource(1028, {1, 2, 3, 4});
    // With two bytes gone, the size field still says 4 while two data bytes remain.
    overrun.pop_back();
    overrun.pop_back();
    struct Case {
        const char* what;
        Buf res;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"two blocks", two, 2},
        {"other accepted signature", psd_resource(7, {1}, "MeSa"), 1},
        {"trailing zero padding", padded, 1},
        {"unknown signature not padding", junk, std::nullopt},
        {"data past the end", overrun, std::nullopt},
        {"name with pad byte, odd size without pad at the end", odd_name, 1},
    };
    for (const auto& c : cases) {
        auto blocks = iptc::parse_resources(c.res);
        ASSERT_EQ(blocks.has_value(), c.count.has_value()) << c.what;
        if (blocks) {
            EXPECT_EQ(blocks->size(), *c.count) << c.what;
        }
    }
    auto named = iptc::parse_resources(odd_name);
    ASSERT_TRUE(named);
    // The literal is split because a, b and c are hex digits and would be read as part of the \x03
    // escape. The name keeps its length byte, hence four characters.
    EXPECT_EQ(text((*named)[0].name), std::string("\x03"
                                                  "abc",
                                                  4))
        << "the name keeps its field";
    EXPECT_EQ(text((*named)[0].data), "x");
}

TEST(IptcDecode, Texts) {
    struct Case {
        std::string data;
        bool utf8;
        std::string expected;
    };
    // The same byte 0xE9 has two outcomes: undeclared, it is not valid UTF-8 and is read as
    // Latin-1 é; declared as UTF-8, it becomes U+FFFD. Text that is valid UTF-8 passes through
    // even without a declaration.
    const Case cases[] = {
        {"caf\xC3\xA9", false, "caf\xC3\xA9"}, // already UTF-8
        {"caf\xE9", false, "caf\xC3\xA9"},     // Latin-1
        {"caf\xE9", true, "caf\xEF\xBF\xBD"},  // declared UTF-8: replacement character
        {"a\xC3\xA9"
         "b",
         true,
         "a\xC3\xA9"
         "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iptc::decode(bytes(c.data), c.utf8), c.expected) << c.data;
}

TEST(IptcRead, FieldsFromJpegAndPsd) {
    // The record mixes the rules for reading: outer spaces are trimmed, a blank keyword is
    // dropped, a blank 2:120 leaves the description unset, the first title wins over the second,
    // and the keywords keep their order b, a.
    Buf record = iim(2, 5, "  Title ");
    append(record, iim(2, 25, "b"));
    append(record, iim(2, 25, "  "));
    append(record, iim(2, 25, "a"));
    append(record, iim(2, 101,
                       "Fran\xE7"
                       "e"));
    append(record, iim(2, 120, "  "));
    append(record, iim(2, 5, "Second title"));
    const Buf res = psd_resource(1028, record);
    iptc::IimFields expected;
    expected.title = "Title";
    expected.country = "Fran\xC3\xA7"
                       "e";
    expected.keywords = {"b", "a"};

    auto jpeg = fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::app13(res)});
    EXPECT_EQ(iptc::read_jpeg(jpeg), expected);
    auto twice =
        fixtures::with_segments(fixtures::jpeg(8, 8), {fixtures::app13(res), fixtures::app13(res)});
    EXPECT_FALSE(iptc::read_jpeg(twice)) << "a record split over two segments is not read";

    fixtures::PsdSpec spec;
    spec.planes = {Buf(16, 0), Buf(16, 0), Buf(16, 0)};
    spec.resources = res;
    EXPECT_EQ(iptc::read_psd(fixtures::psd(spec)), expected);
    // A digest block without a 1028 block yields no fields at all.
    EXPECT_FALSE(iptc::read_resources(psd_resource(1061, Buf(16, 0))));
}

TEST(IptcSegments, WalkErrors) {
    struct Case {
        Buf jpeg;
        std::string error;
    };
    // In the second case the first segment's marker sits at 2 and its length 4, which counts the
    // two length bytes, runs from 4 to 7, so the next marker is expected at 8, where 0x12 stands.
    // A length of 1 is smaller than its own field, and 0x40 reaches past the end of the data.
    const Case cases[] = {
        {{0xFF, 0xD9, 0, 0, 0, 0}, "not a JPEG (missing SOI)"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0x12, 0, 0, 0}, "bad marker at 8"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0}, "bad segment length"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 0, 0}, "bad segment length"},
    };
    for (const auto& c : cases) {
        auto segs = iptc::app13_segments(c.jpeg);
        ASSERT_FALSE(segs);
        EXPECT_EQ(segs.error().message, c.error);
        // The update reports the walk's own error here, unlike a sound JPEG without a record,
        // which it returns unchanged.
        auto up = iptc::update_jpeg(c.jpeg, {});
        ASSERT_FALSE(up);
        EXPECT_EQ(up.error().message, c.error);
    }
    // A JPEG with nothing between its start and end markers is valid and gives an empty list, not
    // an error.
    EXPECT_TRUE(iptc::app13_segments(Buf{0xFF, 0xD8, 0xFF, 0xD9})->empty());
}

TEST(IptcUpdate, Latin1RecordBecomesUtf8WithDigest) {
    Buf record = iim(2, 0, std::string_view("\x00\x04", 2));
    append(record, iim(2, 120, "Pie bavard\xE9"));
    append(record, iim(2, 80, "Jos\xE9"));
    // This 1:90 does not announce UTF-8, so the texts are read as Latin-1. The expected record has
    // iim_utf8() at its start and no trace of this dataset.
    append(record, iim(1, 90, "\x1B(B"));
    iptc::IimFields fields;
    fields.description = "Pie bavard\xC3\xA9";
    auto out = iptc::update_resources(psd_resource(1028, record), fields);
    ASSERT_TRUE(out);
    // The author in 2:80 is not among the fields passed in, so it is kept and merely converted,
    // while 2:120 is replaced. The datasets are also sorted by number: 80 now precedes 120, which
    // came first in the input.
    Buf expected_record = iim_utf8();
    append(expected_record, iim(2, 0, std::string_view("\x00\x04", 2)));
    append(expected_record, iim(2, 80, "Jos\xC3\xA9"));
    append(expected_record, iim(2, 120, "Pie bavard\xC3\xA9"));
    EXPECT_EQ(record_of(out->first), text(expected_record));
    EXPECT_EQ(out->second, iptc::md5(expected_record)) << "the digest covers the converted bytes";

    auto blocks = iptc::parse_resources(out->first);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2u) << "the digest block is appended";
    EXPECT_EQ((*blocks)[1].id, 1061);
    // An empty name still takes two bytes, a zero length and its pad, so the string needs an
    // explicit size.
    EXPECT_EQ(text((*blocks)[1].name), std::string("\0\0", 2));
    EXPECT_EQ(iptc::digest_is_current(out->first), iptc::DigestState::current);
    // The input has no digest block to compare with, so the answer is undetermined and not stale.
    EXPECT_EQ(iptc::digest_is_current(psd_resource(1028, record)), iptc::DigestState::undetermined);
}

TEST(IptcUpdate, Utf8RecordKeepsDatasetsAndSortsStably) {
    // 40,000 bytes exceed the 32,767 that the plain two-byte length can express, so this dataset
    // must survive in the extended form.
    const std::string big(40000, 'o');
    Buf record = iim_utf8();
    append(record, iim(2, 202, big));
    append(record, iim(2, 55, "20240101"));
    append(record, iim(2, 25, "old"));
    append(record, iim(2, 105, "Old headline"));
    append(record, iim(2, 20, "cat"));
    append(record, iim(2, 80, "\xE9")); // declared UTF-8: left byte for byte
    Buf res = psd_resource(1028, record);
    // A digest of zeros that cannot match the record, so the last check shows that it was
    // overwritten in place.
    append(res, psd_resource(1061, Buf(16, 0)));
    iptc::IimFields fields;
    // Both keywords become 2:25, so their order survives the sort by number only if that sort is
    // stable; an unstable one could turn b, a around.
    fields.keywords = {"b", "a"};
    fields.title = std::string(70, 't');
    auto out = iptc::update_resources(res, fields);
    ASSERT_TRUE(out);
    Buf expected = iim_utf8();
    append(expected, iim(2, 5, std::string(64, 't')));
    append(expected, iim(2, 20, "cat"));
    append(expected, iim(2, 25, "b"));
    append(expected, iim(2, 25, "a"));
    append(expected, iim(2, 55, "20240101"));
    append(expected, iim(2, 80, "\xE9"));
    append(expected, iim(2, 202, big));
    EXPECT_EQ(record_of(out->first), text(expected)) << "no headline: 2:105 is gone";
    auto blocks = iptc::parse_resources(out->first);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2u) << "the existing digest block is reused";
    EXPECT_EQ(text(block(*blocks, 1061)->data), text(Buf(out->second.begin(), out->second.end())));
}

TEST(IptcUpdate, CutsAtCharacterBoundary) {
    struct Case {
        std::string title;
        std::string written;
    };
    const std::string e = "\xC3\xA9";
    // The limit is 64 bytes, not characters. 63 x and é make 65, so the two-byte é goes as a whole
    // and 63 bytes remain; 62 x and é make exactly 64, and just the y is cut.
    const Case cases[] = {
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + e, std::string(63, 'x')},
        {std::string(62, 'x') + e + "y", std::string(62, 'x') + e},
        {"  padded  ", "padded"},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        iptc::IimFields fields;
        fields.title = c.title;
        auto out = iptc::update_resources(psd_resource(1028, iim_utf8()), fields);
        ASSERT_TRUE(out);
        Buf expected = iim_utf8();
        // A blank title writes no 2:5 dataset at all, rather than one of length zero.
        if (!c.written.empty()) append(expected, iim(2, 5, c.written));
        EXPECT_EQ(record_of(out->first), text(expected)) << c.title;
    }
}

TEST(IptcUpdate, JpegCasesLeftUnchanged) {
    Buf res = psd_resource(1028, iim_utf8());
    const Buf plain = fixtures::jpeg(8, 8);
    const Buf one = fixtures::with_segments(plain, {fixtures::app13(res)});
    const Buf two = fixtures::with_segments(plain, {fixtures::app13(res), fixtures::app13(res)});
    Buf nearly_full = res;
    // The 12 is the block's own header: signature 4, id 2, empty name 2 and size 4. The filler
    // thus brings the total to 65,500 bytes.
    append(nearly_full, psd_resource(2000, Buf(65500 - 12 - res.size(), 7)));
    // The title dataset adds 5 + 1 bytes and the digest block 12 + 16, which makes 65,534. A
    // segment's 16-bit length also has to cover itself and the Photoshop header, so this no longer
    // fits.
    ASSERT_EQ(nearly_full.size(), 65500u) << "fits one segment until the record and digest grow";
    const Buf full = fixtures::with_segments(plain, {fixtures::app13(nearly_full)});
    iptc::IimFields fields;
    fields.title = "T";
    struct Case {
        const char* what;
        Buf jpeg;
        bool rewritten;
    };
    const Case cases[] = {
        {"no APP13", plain, false},
        {"one APP13", one, true},
        {"record split over two segments", two, false},
        {"resources would reach 65,520 bytes", full, false},
        {"malformed record",
         fixtures::with_segments(plain, {fixtures::app13(psd_resource(1028, {0x1C, 1}))}), false},
    };
    for (const auto& c : cases) {
        auto up = iptc::update_jpeg(c.jpeg, fields);
        // A file that is left alone still counts as a success; the missing digest and the
        // identical bytes are what tell the caller that nothing was rewritten.
        ASSERT_TRUE(up) << c.what;
        EXPECT_EQ(up->digest.has_value(), c.rewritten) << c.what;
        EXPECT_EQ(up->bytes == c.jpeg, !c.rewritten) << c.what;
        if (c.rewritten) {
            EXPECT_EQ(iptc::read_jpeg(up->bytes)->title, "T") << c.what;
            EXPECT_EQ(iptc::jpeg_digest_is_current(up->bytes), iptc::DigestState::current);
        }
    }
}

TEST(IptcUpdate, Psd) {
    fixtures::PsdSpec spec;
    spec.planes = {Buf(16, 0), Buf(16, 0), Buf(16, 0)};
    spec.resources = psd_resource(1005, Buf(16, 3));
    const Buf without_record = fixtures::psd(spec);
    iptc::IimFields fields;
    fields.headline = "Headline";
    // A PSD without a 1028 block does not get one: the bytes come back as they were, although a
    // headline was passed in.
    auto none = iptc::update_psd(without_record, fields);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->bytes, without_record);
    EXPECT_FALSE(none->digest);

    append(spec.resources, psd_resource(1028, iim(2, 105, "old")));
    auto up = iptc::update_psd(fixtures::psd(spec), fields);
    ASSERT_TRUE(up);
    ASSERT_TRUE(up->digest);
    EXPECT_EQ(iptc::read_psd(up->bytes)->headline, "Headline");
    EXPECT_EQ(iptc::digest_hex(*up->digest).size(), 32u);
    // Two bytes are given and the other fourteen are zero-initialised. The text is upper case, and
    // 0x0F keeps its leading zero.
    EXPECT_EQ(iptc::digest_hex(iptc::Digest{0x0F, 0xA0}), "0FA00000000000000000000000000000");
}

} // namespace
