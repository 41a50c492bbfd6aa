// Writes small seed inputs for the photo fuzz targets (built and run by scripts/fuzz-photos).
#include "core/tests/tools/image_fixtures.hpp"

#include <filesystem>
#include <fstream>

namespace {

// A prefix of 0 or more is written as one extra byte ahead of the data. The decode_image_bytes
// target takes its first byte as the index of a file name and decodes the rest; the other targets
// use the input whole and get no prefix.
void put(const std::filesystem::path &dir, const std::string &name, const fixtures::Buf &b,
         int prefix = -1) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    if (prefix >= 0) out.put(char(prefix));
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::filesystem::path root = argv[1];
    // One set of tags covers the different value forms: text, a short, and rationals such as 28/10
    // for f/2.8. The latitude is 48° 51' 29.97" with reference S, so it must come out negative.
    fixtures::ExifSpec s;
    s.make = "Cam";
    s.orientation = 6;
    s.date_time_original = "2023:05:17 14:03:22";
    s.subsec_original = "45";
    s.exposure = {{1, 250}};
    s.fnumber = {{28, 10}};
    s.focal = {{4000, 10}};
    s.lat = {{{48, 1}, {51, 1}, {2997, 100}}};
    s.lat_ref = "S";
    const fixtures::Buf exif = fixtures::exif_tiff(s);
    const fixtures::Buf jpg = fixtures::jpeg(24, 16, exif);
    fixtures::RawSpec raw;
    raw.exif = s;
    // Two previews of different sizes give the range selection something to choose between.
    raw.previews = {fixtures::jpeg(16, 12), fixtures::jpeg(32, 24)};
    raw.strips = {64};
    const fixtures::Buf nef = fixtures::tiff_raw(raw);
    fixtures::Cr3Spec cr3;
    cr3.cmt1 = exif;
    cr3.cmt2 = exif;
    cr3.samples = {fixtures::jpeg(16, 16)};
    const fixtures::Buf cr3b = fixtures::cr3(cr3);
    fixtures::PsdSpec p;
    p.planes = {fixtures::Buf(16, 1), fixtures::Buf(16, 90), fixtures::Buf(16, 200),
                fixtures::Buf(16, 0)};
    p.layer_count = -1;
    p.resources = fixtures::psd_resource(1060, fixtures::Buf{'<', 'x', '>'});
    // The copy is taken once p is complete, so it shares the planes and resources and differs only
    // in using run-length compression and the large-document version.
    fixtures::PsdSpec rle = p;
    rle.compression = 1;
    rle.version = 2;

    // The last argument must match the position in the target's name list: 0 is a.jpg, 2 a.nef, 3
    // a.psd, 4 a.png and 5 a.cr3. Reordering that list would send these seeds to the wrong
    // decoder.
    put(root / "decode_image_bytes", "jpg", jpg, 0);
    put(root / "decode_image_bytes", "nef", nef, 2);
    put(root / "decode_image_bytes", "psd", fixtures::psd(rle), 3);
    put(root / "decode_image_bytes", "png", fixtures::png(4, 4, fixtures::pattern_rgb(4, 4), 3), 4);
    put(root / "decode_image_bytes", "cr3", cr3b, 5);
    put(root / "exif_ifd", "tiff", exif);
    put(root / "exif_ifd", "jpg", jpg);
    put(root / "exif_ifd", "nef", nef);
    put(root / "cr3_boxes", "cr3", cr3b);
    // The raw file is not a CR3, but its embedded previews exercise the JPEG range search in that
    // target.
    put(root / "cr3_boxes", "jpgs", nef);
    put(root / "psd", "raw", fixtures::psd(p));
    put(root / "psd", "rle", fixtures::psd(rle));
    return 0;
}
