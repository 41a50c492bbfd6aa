// Camera metadata: EXIF source choice by container and the field rules.
#include "core/image_source/metadata.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using image_source::metadata_from_bytes;
using image_source::PhotoMeta;

// Builds an EXIF block from `s`, wraps it in a 16 x 16 JPEG and reads it back by the public entry
// point, so the tables below test container handling and field rules together. The name passed in
// matters: a RAW extension would take another path, as the preview test further down shows.
PhotoMeta meta_of_jpeg(const fixtures::ExifSpec &s) {
    return metadata_from_bytes(fixtures::jpeg(16, 16, fixtures::exif_tiff(s)), "a.jpg");
}

TEST(Metadata, FieldsFromJpegExif) {
    fixtures::ExifSpec s;
    s.make = "  NIKON CORPORATION ";
    s.model = "NIKON Z 9";
    s.date_time_original = "2023:05:17 14:03:22";
    s.subsec_original = "45";
    s.exposure = {{1, 250}};
    s.fnumber = {{28, 10}};
    // Rationals are divided before they are compared: 4000/10 gives the 400.0 expected below.
    s.focal = {{4000, 10}};
    s.iso = 800;
    s.lens = "NIKKOR Z 400mm";
    // Degrees, minutes and seconds: 48 + 51/60 + 29.97/3600 is about 48.858325, and the reference
    // letter S makes it negative. W does the same for the longitude.
    s.lat = {{{48, 1}, {51, 1}, {2997, 100}}};
    s.lat_ref = "S";
    s.lon = {{{2, 1}, {17, 1}, {4000, 100}}};
    s.lon_ref = "W";
    s.orientation = 6;
    // Above the top of the scale on purpose: 7 must come back as 5.
    s.rating = 7;
    s.body_serial = "3001234";
    // Set beside a body serial to show the precedence. The DNG serial counts only when the body
    // serial is absent, as in the "DNG serial" row of the next test.
    s.dng_serial = "ignored";
    // The same facts are written in both byte orders, and every expectation must hold for each.
    for (bool le : {true, false}) {
        s.little_endian = le;
        const PhotoMeta m = meta_of_jpeg(s);
        EXPECT_EQ(m.camera_make, "NIKON CORPORATION");
        EXPECT_EQ(m.camera_model, "NIKON Z 9");
        EXPECT_EQ(m.captured_at, "2023-05-17T14:03:22.45");
        EXPECT_EQ(m.shutter_speed, "1/250");
        EXPECT_EQ(m.aperture, "2.8");
        EXPECT_EQ(m.iso, "800");
        EXPECT_EQ(m.lens, "NIKKOR Z 400mm");
        EXPECT_EQ(m.focal_mm, 400.0);
        ASSERT_TRUE(m.lat);
        EXPECT_FLOAT_EQ(*m.lat, -48.858326f);
        ASSERT_TRUE(m.lon);
        EXPECT_FLOAT_EQ(*m.lon, -float(2 + 17 / 60.0 + 40 / 3600.0));
        EXPECT_EQ(m.orientation, 6);
        EXPECT_EQ(m.rating, 5);
        EXPECT_EQ(m.camera_serial, "3001234");
        // Nothing in the spec sets a label, so the field must stay empty rather than take a
        // default.
        EXPECT_FALSE(m.color_label);
    }
}

TEST(Metadata, FieldRuleTable) {
    // `expect` holds only the fields a row should produce. The ones left unset are compared too,
    // so a row with an empty `expect` asserts that the input gives no value.
    struct Case {
        const char *name;
        fixtures::ExifSpec spec;
        PhotoMeta expect;
    };
    // Turns "default object, then a few assignments" into an expression, so that each row can name
    // just the fields it is about.
    auto spec = [](auto fill) {
        fixtures::ExifSpec s;
        fill(s);
        return s;
    };
    auto meta = [](auto fill) {
        PhotoMeta m;
        fill(m);
        return m;
    };
    const Case cases[] = {
        {"long exposure", spec([](auto &s) {
             s.exposure = {{5, 2}};
         }),
         meta([](auto &m) { m.shutter_speed = "2.5"; })},
        {"odd exposure", spec([](auto &s) {
             // 3/1000 s becomes 1 over 1000/3, written at full precision. Shortening it to 1/333
             // is the work of canonical_shutter, not of the metadata reader.
             s.exposure = {{3, 1000}};
         }),
         meta([](auto &m) { m.shutter_speed = "1/333.3333333333333"; })},
        {"whole f-number", spec([](auto &s) {
             s.fnumber = {{4, 1}};
         }),
         meta([](auto &m) { m.aperture = "4"; })},
        {"focal rounding", spec([](auto &s) {
             // 2404/100 is 24.04, which is rounded to one decimal and gives 24.0.
             s.focal = {{2404, 100}};
         }),
         meta([](auto &m) { m.focal_mm = 24.0; })},
        {"focal tenth", spec([](auto &s) {
             s.focal = {{567, 100}};
         }),
         meta([](auto &m) { m.focal_mm = 5.7; })},
        {"focal zero", spec([](auto &s) {
             s.focal = {{0, 1}};
         }),
         meta([](auto &) {})},
        {"focal tiny", spec([](auto &s) {
             // 0.04 rounds to 0.0 at one decimal, and a zero focal length counts as absent. The
             // zero test therefore has to follow the rounding.
             s.focal = {{4, 100}};
         }),
         meta([](auto &) {})},
        {"focal zero denominator", spec([](auto &s) {
             // A zero denominator gives no value; it must not turn into infinity or into 50.
             s.focal = {{50, 0}};
         }),
         meta([](auto &) {})},
        {"hyphenated original date hides DateTime", spec([](auto &s) {
             // An original date that is present but malformed ends the search. The valid DateTime
             // beside it is not used as a fallback, so the photo has no capture date.
             s.date_time_original = "2023-05-17 14:03";
             s.date_time = "2023:05:17 14:03:22";
         }),
         meta([](auto &) {})},
        {"DateTime with SubSecTime", spec([](auto &s) {
             s.date_time = "2021:01:02 03:04:05";
             // The leading space is skipped and the digits up to the first other character are
             // kept, so " 123abc" adds ".123".
             s.subsec = " 123abc";
         }),
         meta([](auto &m) { m.captured_at = "2021-01-02T03:04:05.123"; })},
        {"zero date (a camera with an unset clock)",
         spec([](auto &s) { s.date_time_original = "0000:00:00 00:00:00"; }), meta([](auto &) {})},
        {"DNG serial", spec([](auto &s) { s.dng_serial = "DNG-77"; }),
         meta([](auto &m) { m.camera_serial = "DNG-77"; })},
        {"rating kept", spec([](auto &s) { s.rating = 5; }), meta([](auto &m) { m.rating = 5; })},
        {"blank make", spec([](auto &s) { s.make = "   "; }), meta([](auto &) {})},
        {"north", spec([](auto &s) {
             // The same angle as in the southern case above; N leaves it positive.
             s.lat = {{{48, 1}, {51, 1}, {2997, 100}}};
             s.lat_ref = "N";
         }),
         meta([](auto &m) { m.lat = 48.858326f; })},
    };
    // These are the fields the rows make use of. A new row that sets another one, such as iso or
    // lens, needs its own comparison here to have any effect.
    for (const auto &c : cases) {
        const PhotoMeta m = meta_of_jpeg(c.spec);
        EXPECT_EQ(m.shutter_speed, c.expect.shutter_speed) << c.name;
        EXPECT_EQ(m.aperture, c.expect.aperture) << c.name;
        EXPECT_EQ(m.focal_mm, c.expect.focal_mm) << c.name;
        EXPECT_EQ(m.captured_at, c.expect.captured_at) << c.name;
        EXPECT_EQ(m.camera_serial, c.expect.camera_serial) << c.name;
        EXPECT_EQ(m.rating, c.expect.rating) << c.name;
        EXPECT_EQ(m.camera_make, c.expect.camera_make) << c.name;
        EXPECT_EQ(m.lat, c.expect.lat) << c.name;
    }
}

TEST(Metadata, DateTimeHelpers) {
    // Outer spaces are trimmed, the colons of the date become hyphens and the middle space becomes
    // T.
    EXPECT_EQ(image_source::normalize_exif_datetime(" 2023:05:17 14:03:22 "),
              "2023-05-17T14:03:22");
    // The shape is strict: a missing time, a two-digit year and a fourth date part each give no
    // value.
    EXPECT_FALSE(image_source::normalize_exif_datetime("2023:05:17"));
    EXPECT_FALSE(image_source::normalize_exif_datetime("23:05:17 14:03:22"));
    EXPECT_FALSE(image_source::normalize_exif_datetime("2023:05:17:01 14:03:22"));
    // A fraction already in the text wins: ".5" is neither replaced by "45" nor extended.
    EXPECT_EQ(image_source::with_subsec("2023-05-17T14:03:22.5", "45"), "2023-05-17T14:03:22.5");
    // Without a digit at its start, the sub-second text adds nothing and the date is returned
    // unchanged.
    EXPECT_EQ(image_source::with_subsec("2023-05-17T14:03:22", "x45"), "2023-05-17T14:03:22");
    EXPECT_EQ(image_source::with_subsec("2023-05-17T14:03:22", std::nullopt),
              "2023-05-17T14:03:22");
}

TEST(Metadata, ImpossibleDatesGiveNoCaptureDate) {
    struct Case {
        const char* text;
        std::optional<std::string> expect;
    };
    // Fields are checked against the calendar, not just for two digits. 29 February passes in 2016
    // and fails in 2017 and in 1900, a century year not divisible by 400. Hour 24 is accepted only
    // as 24:00:00; one second later is refused.
    static const Case cases[] = {
        {"2016:02:29 12:00:00", "2016-02-29T12:00:00"},
        {"2017:08:21 24:00:00", "2017-08-21T24:00:00"},
        {"2017:12:31 23:59:59", "2017-12-31T23:59:59"},
        {"0000:00:00 00:00:00", std::nullopt},
        {"2017:02:29 12:00:00", std::nullopt},
        {"1900:02:29 12:00:00", std::nullopt},
        {"2017:02:30 10:00:00", std::nullopt},
        {"2017:13:01 10:00:00", std::nullopt},
        {"2017:04:31 10:00:00", std::nullopt},
        {"2017:08:21 25:00:00", std::nullopt},
        {"2017:08:21 24:00:01", std::nullopt},
        {"2017:08:21 10:60:00", std::nullopt},
        {"2017:08:21 10:00:70", std::nullopt},
        {"2017:0a:21 10:00:00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image_source::normalize_exif_datetime(c.text), c.expect) << c.text;
}

TEST(Metadata, AnIsoOfAllOnesIsNone) {
    // `type` is the TIFF field type: 3 is a 16-bit SHORT, 4 a 32-bit LONG.
    struct Case {
        std::uint16_t tag;
        std::uint32_t value;
        std::uint16_t type;
        std::optional<std::string> iso;
    };
    // Only the 32-bit value with all bits set means "no ISO", under either tag. 65535 has all bits
    // set as a SHORT as well, yet it is kept as a real reading.
    static const Case cases[] = {
        {0x8827, 0xFFFFFFFFu, 4, std::nullopt},
        {0x8833, 0xFFFFFFFFu, 4, std::nullopt},
        {0x8827, 400, 4, "400"},
        {0x8827, 65535, 3, "65535"},
        {0x8833, 3200, 4, "3200"},
    };
    for (const Case& c : cases) {
        fixtures::Tiff t;
        const int exif = t.add_ifd();
        t.ascii(fixtures::Tiff::kRoot, 0x010F, "Wrenlo");
        t.ifd_pointers(fixtures::Tiff::kRoot, 0x8769, {exif});
        // The entry is written in the width the row asks for. The narrowing cast loses nothing,
        // since the one SHORT row holds 65535, the largest value that fits.
        if (c.type == 3)
            t.shorts(exif, c.tag, {std::uint16_t(c.value)});
        else
            t.longs(exif, c.tag, {c.value});
        const PhotoMeta m = metadata_from_bytes(fixtures::jpeg(16, 16, t.build()), "a.jpg");
        // Proves that the EXIF block was found and read, so an empty iso below comes from the
        // value and not from a failed parse.
        EXPECT_EQ(m.camera_make, "Wrenlo") << c.value;
        EXPECT_EQ(m.iso, c.iso) << std::hex << c.tag << " " << std::dec << c.value;
    }
}

TEST(Metadata, Cr3BoxesGiveEachDirectory) {
    fixtures::ExifSpec main, exif, gps;
    main.make = "Canon";
    main.model = "Canon EOS R5";
    // Each CMT box holds a TIFF of its own, so the exposure and GPS tags sit directly in its root
    // directory, with no pointer tag leading to a sub-directory.
    fixtures::Tiff exif_tiff;
    exif_tiff.rationals(fixtures::Tiff::kRoot, 0x829A, {{1, 500}});
    exif_tiff.rationals(fixtures::Tiff::kRoot, 0x829D, {{56, 10}});
    exif_tiff.ascii(fixtures::Tiff::kRoot, 0x9003, "2022:02:03 04:05:06");
    fixtures::Tiff gps_tiff;
    gps_tiff.ascii(fixtures::Tiff::kRoot, 0x0001, "N");
    gps_tiff.rationals(fixtures::Tiff::kRoot, 0x0002, {{10, 1}, {30, 1}, {0, 1}});
    // The preview carries other facts, which must not be used.
    fixtures::ExifSpec preview_exif;
    preview_exif.make = "Preview";
    fixtures::Cr3Spec spec;
    spec.cmt1 = fixtures::exif_tiff(main);
    spec.cmt2 = exif_tiff.build();
    spec.cmt4 = gps_tiff.build();
    spec.samples = {fixtures::jpeg(64, 48, fixtures::exif_tiff(preview_exif))};
    const PhotoMeta m = metadata_from_bytes(fixtures::cr3(spec), "IMG_1.CR3");
    EXPECT_EQ(m.camera_make, "Canon");
    EXPECT_EQ(m.camera_model, "Canon EOS R5");
    EXPECT_EQ(m.shutter_speed, "1/500");
    EXPECT_EQ(m.aperture, "5.6");
    EXPECT_EQ(m.captured_at, "2022-02-03T04:05:06");
    // 10 + 30/60 is 10.5, which a float holds exactly, so plain equality is enough.
    EXPECT_EQ(m.lat, 10.5f);
}

TEST(Metadata, RawPreviewExifWinsAndFallsBackToFileIfds) {
    fixtures::ExifSpec preview_exif;
    preview_exif.make = "FromPreview";
    // Both the file's own directories and the preview's EXIF name a make, so the result shows
    // which one was read.
    fixtures::RawSpec with;
    with.exif.make = "FromFile";
    with.previews = {fixtures::jpeg(64, 48, fixtures::exif_tiff(preview_exif))};
    EXPECT_EQ(metadata_from_bytes(fixtures::tiff_raw(with), "a.nef").camera_make, "FromPreview");

    // Copies the spec above, FromFile included, and swaps in a preview with no EXIF. The reader
    // must then go back to the file's own directories instead of returning nothing.
    fixtures::RawSpec without = with;
    without.previews = {fixtures::jpeg(64, 48)};
    EXPECT_EQ(metadata_from_bytes(fixtures::tiff_raw(without), "a.nef").camera_make, "FromFile");
    // Not a RAW extension: the whole bytes are read as a TIFF container.
    EXPECT_EQ(metadata_from_bytes(fixtures::tiff_raw(with), "a.tif").camera_make, "FromFile");
}

TEST(Metadata, PsdExifBlockAndUnreadableInputs) {
    fixtures::ExifSpec s;
    s.model = "PSD body";
    fixtures::PsdSpec p;
    p.planes = {fixtures::Buf(16, 1), fixtures::Buf(16, 2), fixtures::Buf(16, 90)};
    // The EXIF block travels as image resource 1058 and is the only place the model is given.
    p.resources = fixtures::psd_resource(1058, fixtures::exif_tiff(s));
    EXPECT_EQ(metadata_from_bytes(fixtures::psd(p), "a.psd").camera_model, "PSD body");

    // Bytes that hold no usable metadata give an empty PhotoMeta, not an error, whatever the name
    // promises. A path that does not exist behaves the same way below.
    const PhotoMeta empty = metadata_from_bytes(fixtures::raw_data(3000), "a.jpg");
    EXPECT_FALSE(empty.camera_make || empty.captured_at || empty.lat || empty.orientation);
    const PhotoMeta missing = image_source::decode_metadata("/nonexistent/x.nef");
    EXPECT_FALSE(missing.camera_make);
}

TEST(Metadata, PngExifChunk) {
    const auto path = testing_support::testdata_dir() / "photos/png_with_exif_and_gps.png";
    WRENLO_REQUIRE(testing_support::missing_path(path));
    const PhotoMeta m = image_source::decode_metadata(path);
    // exiftool: 50 deg 17' 58.57" N, 14 deg 49' 13.06" E.
    ASSERT_TRUE(m.lat.has_value());
    // Both optionals are asserted before they are dereferenced, because reading an empty one is
    // undefined.
    ASSERT_TRUE(m.lon.has_value());
    // 50 + 17/60 + 58.57/3600 is 50.299603; the longitude works out as 14.820294 in the same way.
    EXPECT_NEAR(*m.lat, 50.299603, 1e-5);
    EXPECT_NEAR(*m.lon, 14.820294, 1e-5);
}

} // namespace

namespace {

// A focal length stored with a 4-byte type must not be read as an 8-byte rational.
TEST(Metadata, MistypedRationalIsAbsent) {
    fixtures::Tiff t;
    const int exif = t.add_ifd();
    t.ifd_pointers(fixtures::Tiff::kRoot, 0x8769, {exif});
    // longs() writes 4-byte integers where a rational would take 8 bytes, so reading 8 would run
    // into bytes that belong to something else.
    t.longs(exif, 0x920A, {50});
    t.longs(exif, 0x829A, {250});
    const PhotoMeta m = metadata_from_bytes(fixtures::jpeg(8, 8, t.build()), "a.jpg");
    EXPECT_FALSE(m.focal_mm);
    // The two fields differ here: the focal length is dropped for its type, while the integer
    // exposure is accepted and read as 250.
    EXPECT_EQ(m.shutter_speed, "250");
}

} // namespace
