// Little CMS behind the colour conversions; the only file that includes lcms2.h.
#include "core/image_source/colour_space.hpp"

#include "core/image_source/exif.hpp"
#include "core/image_source/png_chunks.hpp"
#include "core/psd/psd.hpp"
#include "core/tiff_ifd/tiff_ifd.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <map>
#include <memory>
#include <string_view>

namespace image_source {
namespace {

// Little CMS hands out profiles and transforms alike as void pointers. Separate deleters make them
// different types here, so one cannot be closed as the other.
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

struct TransformDelete {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDelete>;

// Adobe RGB (1998): D65 white, its three primaries and a pure 563/256 power curve.
Profile adobe_rgb_profile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0},
                                    {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // All three channels point at the same curve, and the profile stores its own copies, so the
    // curve is freed exactly once and only after the profile is built.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(gamma);
    return profile;
}

// A transform without cache, safe to run from several threads at once.
Transform to_srgb(void* from, std::uint8_t channels) {
    // The pixel formats below describe RGB data, so a profile of another colour space gives a null
    // transform, which run() turns into false.
    if (!from || cmsGetColorSpace(from) != cmsSigRgbData) return nullptr;
    // This profile closes on return. A Little CMS transform keeps what it needs from its profiles
    // once created.
    Profile srgb(cmsCreate_sRGBProfile());
    const cmsUInt32Number format = channels == 4 ? TYPE_RGBA_8 : TYPE_RGB_8;
    return Transform(cmsCreateTransform(from, format, srgb.get(), format, INTENT_PERCEPTUAL,
                                        cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA));
}

// Converts the pixels in place, which works because to_srgb uses one layout for input and output.
// The transform must have been made for the image's channel count, since nothing here checks that.
// On false the pixels are untouched.
bool run(void* transform, Image& image) {
    if (!transform) return false;
    // Widening before the product matters: 65536 x 65536 in 32 bits would wrap to 0 and let a too
    // small buffer pass the check below.
    const std::size_t count = std::size_t(image.width) * image.height;
    if (image.pixels.size() < count * image.channels) return false;
    // Rows one at a time keep the pixel count within the library's 32-bit argument.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width * image.channels;
        cmsDoTransform(transform, row, row, image.width);
    }
    return true;
}

// Profiles above this size are not read (real ones are a few hundred kilobytes at most).
constexpr std::size_t kMaxProfile = 16u << 20;

std::optional<std::vector<std::uint8_t>> png_icc_profile(std::span<const std::uint8_t> b) {
    for (const PngChunk& c : png_chunks(b)) {
        // PNG requires iCCP to come before the image data, so the search can stop at the first
        // IDAT.
        if (c.type == "IDAT" || c.type == "IEND") break;
        if (c.type != "iCCP") continue;
        // Name (1-79 bytes), a zero, the compression method (0: zlib), the stream.
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(c.data.data(), 0, c.data.size()));
        if (!zero) return std::nullopt;
        // Index of the compression method byte. With a four-letter name the zero is at 4, the
        // method at 5 and the zlib stream starts at 6.
        const std::size_t at = std::size_t(zero - c.data.data()) + 1;
        if (at + 1 > c.data.size() || c.data[at] != 0) return std::nullopt;
        // The cap goes to the inflater because a small compressed chunk can expand to a far larger
        // profile.
        return inflate_zlib(c.data.subspan(at + 1), kMaxProfile);
    }
    return std::nullopt;
}

// Looks only in the first directory and copies the profile out. A directory or value that reaches
// past the end of the file gives nothing.
std::optional<std::vector<std::uint8_t>> tiff_icc_profile(std::span<const std::uint8_t> b) {
    if (b.size() < 8) return std::nullopt;
    const bool le = b[0] == 'I';
    if (tiff_ifd::read_u16(b.data() + 2, le) != 42) return std::nullopt;
    // Held in 64 bits so that an offset near the 32-bit maximum cannot wrap when the directory
    // size is added below.
    const std::uint64_t ifd = tiff_ifd::read_u32(b.data() + 4, le);
    if (ifd + 2 > b.size()) return std::nullopt;
    const std::uint64_t count = tiff_ifd::read_u16(b.data() + ifd, le);
    if (ifd + tiff_ifd::directory_size(count) > b.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        const tiff_ifd::Entry e = tiff_ifd::entry_at(b, ifd, i, le);
        if (e.tag != 34675) continue;
        // The length is compared with the bytes left after the offset, not added to it. The offset
        // test must come first, or that subtraction would wrap.
        if (e.size == 0 || e.size > kMaxProfile || e.value_offset > b.size() ||
            e.size > b.size() - e.value_offset)
            return std::nullopt;
        const auto* from = b.data() + e.value_offset;
        return std::vector<std::uint8_t>(from, from + e.size);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> webp_icc_profile(std::span<const std::uint8_t> b) {
    // Chunks begin after the 12-byte header: RIFF, the file size, WEBP. Each has a four-byte name,
    // a little-endian length and its data.
    std::size_t p = 12;
    while (p + 8 <= b.size()) {
        const std::uint32_t len = std::uint32_t(b[p + 4]) | std::uint32_t(b[p + 5]) << 8 |
                                  std::uint32_t(b[p + 6]) << 16 | std::uint32_t(b[p + 7]) << 24;
        // The loop condition guarantees p + 8 bytes, so the subtraction cannot wrap. A chunk cut
        // short ends the search.
        if (len > b.size() - p - 8) return std::nullopt;
        if (std::memcmp(b.data() + p, "ICCP", 4) == 0)
            return std::vector<std::uint8_t>(b.data() + p + 8, b.data() + p + 8 + len);
        // Data of odd length is followed by one padding byte: a length of 5 moves on by 8 + 5 + 1
        // = 14.
        p += 8 + std::size_t(len) + (len & 1);
    }
    return std::nullopt;
}

} // namespace

// Picks the parser by the leading bytes and returns an owned copy. No profile, a damaged one and
// an unknown format all give the same empty result, so callers cannot tell them apart.
std::optional<std::vector<std::uint8_t>> embedded_icc_profile(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg_icc_profile(b);
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return png_icc_profile(b);
    if (b.size() >= 4 &&
        (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0))
        return tiff_icc_profile(b);
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WEBP", 4) == 0)
        return webp_icc_profile(b);
    // The PSD reader reports a position within the file, so the bytes are copied here to give an
    // owned result like the other branches.
    if (psd::is_psd(b))
        if (auto span = psd::icc_profile(b))
            return std::vector<std::uint8_t>(b.data() + span->offset,
                                             b.data() + span->offset + span->size);
    return std::nullopt;
}

namespace {

// The order red, green, blue must match kCurves, because shaper_facts uses one channel index for
// both.
constexpr cmsTagSignature kColorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                           cmsSigBlueColorantTag};
constexpr cmsTagSignature kCurves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
constexpr int kCurvePoints = 33;

/// A matrix-shaper profile's colorants (XYZ) and its curves sampled at `Points` inputs.
template <int Points> struct ShaperFacts {
    // Channel first, then X, Y, Z.
    std::array<std::array<double, 3>, 3> colorants{};
    std::array<std::array<double, Points>, 3> curves{};
};

template <int Points = kCurvePoints>
std::optional<ShaperFacts<Points>> shaper_facts(void* profile) {
    // Hides the file-wide constant of the same name, so the loop below follows the template
    // argument. With 256 points the inputs are i / 255, which makes the index the 8-bit pixel
    // value itself.
    constexpr int kCurvePoints = Points;
    // The colour space is tested separately because the library also counts a grey profile with a
    // single curve as a matrix shaper.
    if (!profile || cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile))
        return std::nullopt;
    ShaperFacts<Points> facts;
    for (int c = 0; c < 3; ++c) {
        // Tag pointers belong to the profile and are not freed here. Copying their values lets the
        // facts outlive it.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, kColorants[c]));
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, kCurves[c]));
        if (!xyz || !curve) return std::nullopt;
        facts.colorants[c] = {xyz->X, xyz->Y, xyz->Z};
        for (int i = 0; i < kCurvePoints; ++i)
            facts.curves[c][i] = cmsEvalToneCurveFloat(curve, float(i) / (kCurvePoints - 1));
    }
    return facts;
}

/// Whether the photo's EXIF says Adobe RGB without a profile: colour space "Uncalibrated"
/// (0xFFFF) and the interoperability index "R03", as cameras shooting in Adobe RGB write it.
bool exif_says_adobe_rgb(std::span<const std::uint8_t> file) {
    const auto exif = read_exif(file);
    if (!exif) return false;
    const ExifField* space = exif->find(0xA001, ExifDir::Exif);
    const ExifField* index = exif->find(0x0001, ExifDir::Interop);
    // Both marks are required, as 0xFFFF alone says only that the space is not sRGB. The prefix
    // test below accepts the index with or without its closing zero.
    if (!space || !index || space->unsigned_integer(0) != 0xFFFFu) return false;
    const std::string_view text(reinterpret_cast<const char*>(index->data.data()),
                                index->data.size());
    return text.starts_with("R03");
}

/// sRGB's encoding of linear light at kEncodeSteps + 1 even steps, rounded to 8 bits: a step
/// moves the output by at most a fifth of a level.
constexpr int kEncodeSteps = 16384;

const std::array<std::uint8_t, kEncodeSteps + 1>& srgb_encoding() {
    static const auto table = [] {
        std::array<std::uint8_t, kEncodeSteps + 1> t{};
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const double l = double(i) / kEncodeSteps;
            // The sRGB curve, straight near black and a power above. Half of full light, i = 8192,
            // gives about 0.7354, which is stored as 188.
            const double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            t[std::size_t(i)] = std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        }
        return t;
    }();
    return table;
}

/// A matrix-shaper profile's conversion to sRGB as its curves' tables and one matrix: the
/// library's own arithmetic for such a pair (through the D50 connection space, clipped to the
/// sRGB gamut) at a fraction of its 8-bit transform's cost, and safe to share between threads.
/// Nothing for a profile with lookup tables, which the library converts by those.
class ShaperToSrgb {
public:
    static std::optional<ShaperToSrgb> of(void* profile) {
        // Asked first because a profile can carry lookup tables beside the matrix tags, and
        // shaper_facts would accept it by those tags alone. An empty result sends the callers to
        // the library's transform.
        if (!profile || cmsIsCLUT(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))
            return std::nullopt;
        static const auto srgb = [] {
            Profile built(cmsCreate_sRGBProfile());
            return shaper_facts(built.get());
        }();
        const auto facts = shaper_facts<256>(profile);
        if (!facts || !srgb) return std::nullopt;
        // XYZ from the profile's linear RGB (its colorants as columns), then back through the
        // inverse of sRGB's matrix.
        std::array<std::array<double, 3>, 3> to_xyz{};
        // Transposes the facts, which are stored by channel, so that rows are X, Y, Z and columns
        // are the channels.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) to_xyz[k][c] = srgb->colorants[c][k];
        const auto& a = to_xyz;
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        // A determinant this close to zero has no usable inverse.
        if (std::abs(det) < 1e-9) return std::nullopt;
        std::array<std::array<double, 3>, 3> inverse{};
        // Inverse by cofactors. The wrapped indices already carry the alternating signs: i = 0, j
        // = 1 gives (a[2][1] * a[0][2] - a[2][2] * a[0][1]) / det, with no separate minus.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                inverse[i][j] = (a[(j + 1) % 3][(i + 1) % 3] * a[(j + 2) % 3][(i + 2) % 3] -
                                 a[(j + 1) % 3][(i + 2) % 3] * a[(j + 2) % 3][(i + 1) % 3]) /
                                det;
        ShaperToSrgb out;
        // Joins both steps into one matrix from the profile's linear RGB to linear sRGB. Colorants
        // in ICC profiles are relative to D50 on both sides, so no white point adaptation is
        // needed. For sRGB itself the product is the identity, up to rounding.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += inverse[r][k] * facts->colorants[c][k];
                out.matrix_[r][c] = float(sum);
            }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                out.linear_[c][i] = float(std::clamp(facts->curves[c][i], 0.0, 1.0));
        return out;
    }

    // Expects at least three channels, which the callers check. A fourth is stepped over, so alpha
    // stays as it was. It only reads the tables, so one object can serve many calls.
    bool run(Image& image) const {
        const std::size_t count = std::size_t(image.width) * image.height;
        if (image.pixels.size() < count * image.channels) return false;
        const auto& encode = srgb_encoding();
        auto level = [&](float v) {
            // Colours outside the sRGB gamut give sums below 0 or above 1, so clamping must
            // precede the cast to an index. Adding 0.5 picks the nearest step, and 1.0 lands on
            // 16384, the last entry.
            return encode[std::size_t(std::clamp(v, 0.0f, 1.0f) * kEncodeSteps + 0.5f)];
        };
        std::uint8_t* p = image.pixels.data();
        for (std::size_t i = 0; i < count; ++i, p += image.channels) {
            // All three inputs are read before any is overwritten, because each output depends on
            // all of them.
            const float r = linear_[0][p[0]], g = linear_[1][p[1]], b = linear_[2][p[2]];
            p[0] = level(matrix_[0][0] * r + matrix_[0][1] * g + matrix_[0][2] * b);
            p[1] = level(matrix_[1][0] * r + matrix_[1][1] * g + matrix_[1][2] * b);
            p[2] = level(matrix_[2][0] * r + matrix_[2][1] * g + matrix_[2][2] * b);
        }
        return true;
    }

private:
    std::array<std::array<float, 256>, 3> linear_{};
    std::array<std::array<float, 3>, 3> matrix_{};
};

} // namespace

// Judges by colorants and curves, not by the profile's name. An unreadable profile, or one without
// matrix and curves, counts as not sRGB.
bool is_srgb_profile(std::span<const std::uint8_t> icc) {
    // Real sRGB profiles differ from the built-in one by a few ten-thousandths; 0.002 is half
    // a level on a curve, and far below what any other RGB space differs by.
    constexpr double kTolerance = 0.002;
    static const std::optional<ShaperFacts<kCurvePoints>> srgb = [] {
        Profile built(cmsCreate_sRGBProfile());
        return shaper_facts(built.get());
    }();
    Profile profile(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    const auto facts = shaper_facts(profile.get());
    if (!facts || !srgb) return false;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(facts->colorants[c][k] - srgb->colorants[c][k]) > kTolerance)
                return false;
        // At i = 16 the input is 0.5, where sRGB's curve gives about 0.214 and a pure 563/256
        // power about 0.218. That gap is enough to tell them apart.
        for (int i = 0; i < kCurvePoints; ++i)
            if (std::abs(facts->curves[c][i] - srgb->curves[c][i]) > kTolerance) return false;
    }
    return true;
}

// True only when the pixels were converted. False covers an image already in sRGB, one with no
// colour information and a failed conversion.
bool photo_to_srgb(Image& image, std::span<const std::uint8_t> file) {
    if (image.channels != 3 && image.channels != 4) return false;
    const auto icc = embedded_icc_profile(file);
    // EXIF is consulted only when no profile could be extracted. A profile that is found but
    // cannot be used does not fall back to it.
    if (!icc) return exif_says_adobe_rgb(file) && adobe_rgb_to_srgb(image);
    if (is_srgb_profile(*icc)) return false;
    return icc_to_srgb(image, *icc);
}

// Joins a profile split over several APP2 segments, since the 16-bit segment length leaves room
// for at most 65519 profile bytes in each.
std::optional<std::vector<std::uint8_t>> jpeg_icc_profile(std::span<const std::uint8_t> jpeg) {
    // The length is given because the tag includes its closing zero, which a plain literal
    // conversion would drop.
    static constexpr std::string_view kTag{"ICC_PROFILE\0", 12};
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    // Keyed by sequence number, so segments stored out of order are still joined in ascending
    // order. The spans point into the file until the final copy.
    std::map<int, std::span<const std::uint8_t>> chunks;
    int total = 0;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break; // image data: no more headers
        // The length counts its own two bytes but not the marker, hence the minimum of 2, the body
        // of length - 2 and the step of 2 + length.
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        const auto body = jpeg.subspan(at + 4, length - 2);
        if (marker == 0xE2 && body.size() > kTag.size() + 2 &&
            std::string_view(reinterpret_cast<const char*>(body.data()), kTag.size()) == kTag) {
            const int seq = body[kTag.size()];
            const int count = body[kTag.size() + 1];
            // Numbering starts at 1 and every segment must state the same count. A count of 0
            // fails too, as any valid number exceeds it.
            if (seq < 1 || seq > count || (total && total != count)) return std::nullopt;
            total = count;
            chunks[seq] = body.subspan(kTag.size() + 2);
        }
        at += 2 + length;
    }
    // All keys lie between 1 and total, so an equal size proves that none is missing. Segments 1
    // and 3 of 3 give a size of 2 and no profile.
    if (chunks.empty() || int(chunks.size()) != total) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (const auto& [seq, chunk] : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

bool adobe_rgb_to_srgb(Image& image) {
    if (image.channels != 3 && image.channels != 4) return false;
    // Built on the first call and shared by later ones. The order matters, as the shaper and the
    // fallback transforms are made from this profile.
    static const Profile adobe = adobe_rgb_profile();
    static const std::optional<ShaperToSrgb> shaper = ShaperToSrgb::of(adobe.get());
    if (shaper) return shaper->run(image);
    static const Transform rgb = to_srgb(adobe.get(), 3);
    static const Transform rgba = to_srgb(adobe.get(), 4);
    return run(image.channels == 4 ? rgba.get() : rgb.get(), image);
}

bool icc_to_srgb(Image& image, std::span<const std::uint8_t> icc) {
    if (image.channels != 3 && image.channels != 4) return false;
    Profile from(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
    // The pixels are RGB, so a grey or CMYK profile cannot describe them.
    if (!from || cmsGetColorSpace(from.get()) != cmsSigRgbData) return false;
    // Matrix profiles take the table route. Others, such as those with lookup tables, go through a
    // library transform made for this image's channel count.
    if (const auto shaper = ShaperToSrgb::of(from.get())) return shaper->run(image);
    const Transform transform = to_srgb(from.get(), image.channels);
    return run(transform.get(), image);
}

} // namespace image_source
