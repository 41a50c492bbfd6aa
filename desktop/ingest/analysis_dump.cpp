// Analysis dump: the model inputs as PNG files, the CSV row and its journey text, and the
// species encoder's best answer for the dump.
#include "desktop/ingest/analysis_dump.hpp"

#include "core/bioclip/engine.hpp"
#include "core/platform/path_text.hpp"
#include "core/resample/triangle.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <png.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <numeric>

namespace fs = std::filesystem;

namespace server {

namespace {

// Used for the resized detector picture and quoted in the journey text, so the two agree.
constexpr std::uint32_t DETECTOR_SIDE = 576;
constexpr std::uint32_t CROP_SIDE = 224;
// At most this many of the strongest boxes are looked at for crops, and `CROP_FLOOR` can end the
// loop sooner.
constexpr std::size_t MAX_CROPS = 6;
constexpr float CROP_FLOOR = 0.2f;
// Only quoted in the journey text; no cosine is compared with it here.
constexpr double SPECIES_GATE = 0.5;
constexpr const char* CSV_NAME = "analysis_diag.csv";
// These sixteen columns must stay in the order of the arguments formatted in `diag_dump_analysis`.
// The header is written only to a new file, so a changed column list does not reach an existing
// CSV.
constexpr const char* CSV_HEADER =
    "tag,id_global,filename,source,src_path,preview_edge,orient,frame_w,frame_h,n_boxes,"
    "top_class,top_conf,top_cosine,all_confs,frame_png,journey\n";

// One mutex for the whole process, created on first use, whichever folder is dumped to.
std::mutex& dump_csv_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Writes an RGBA picture through a temporary file renamed into place; false on any failure.
bool save_dump_png(const fs::path& path, std::span<const std::uint8_t> rgba, std::uint32_t width,
                   std::uint32_t height) {
    if (width == 0 || height == 0) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The temporary file sits beside the target, so the rename stays on one file system and a
    // half-written picture never carries the final name.
    fs::path temp = path;
    temp += ".tmp";
    // A row stride of 0 lets libpng derive it from width and format. It reads width * height * 4
    // bytes whatever the span's length, so the caller must have checked the buffer size.
    if (!png_image_write_to_file(&image, temp.c_str(), 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

// The detections' indices, highest confidence first (ties keep their order).
std::vector<std::size_t> dump_order(const std::vector<inference::Detection>& detections) {
    // Sorts positions and leaves the detections untouched. The strict `>` together with the stable
    // sort is what keeps equal confidences in detector order.
    std::vector<std::size_t> order(detections.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return detections[a].confidence > detections[b].confidence;
    });
    return order;
}

// One pixel edge of a box: round(v * side) within 0..side.
std::uint32_t box_edge(float v, std::uint32_t side) {
    // The clamp comes before the cast because a negative double has no valid unsigned value. On a
    // side of 800, 0.25 gives 200, 1.2 gives 960 and is cut to 800, and -0.1 gives 0.
    const double scaled = std::round(double(v) * side);
    return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, double(side)));
}

// Saves the full frame, the detector's square version and the crops of the strongest boxes. The
// results of the single saves are not looked at, so one failed picture does not stop the others.
// The caller guarantees a non-empty frame with enough pixels.
void save_dump_pictures(const fs::path& folder, const AnalysisDump& dump, const std::string& id) {
    const std::uint32_t w = dump.width;
    const std::uint32_t h = dump.height;
    save_dump_png(folder / fmt::format("{}_frame_{}.png", dump.tag, id), dump.pixels, w, h);
    save_dump_png(folder / fmt::format("{}_rtdetr_{}.png", dump.tag, id),
                  resample::triangle_rgba(dump.pixels, w, h, DETECTOR_SIDE, DETECTOR_SIDE),
                  DETECTOR_SIDE, DETECTOR_SIDE);
    const auto order = dump_order(dump.detections);
    for (std::size_t k = 0; k < order.size() && k < MAX_CROPS; ++k) {
        const auto& det = dump.detections[order[k]];
        // The order is by falling confidence, so the first box under the floor ends the loop: all
        // later ones are at or below it.
        if (det.confidence < CROP_FLOOR) break;
        const std::uint32_t x1 = box_edge(det.x1, w);
        const std::uint32_t y1 = box_edge(det.y1, h);
        // A box thinner than a pixel is widened to one. With w = 800, edges 400 and 400 become 400
        // and 401. A box starting at 800 would need 801, is cut back to 800 and is skipped below.
        const std::uint32_t x2 = std::min(std::max(box_edge(det.x2, w), x1 + 1), w);
        const std::uint32_t y2 = std::min(std::max(box_edge(det.y2, h), y1 + 1), h);
        // A box starting on the right or bottom border has no pixels: no crop.
        if (x2 <= x1 || y2 <= y1) continue;
        const std::uint32_t cw = x2 - x1;
        const std::uint32_t ch = y2 - y1;
        std::vector<std::uint8_t> crop(std::size_t(cw) * ch * 4);
        for (std::uint32_t row = 0; row < ch; ++row) {
            // Copies the crop row by row, since its rows are not adjacent in the frame. The source
            // offset is (y * w + x) * 4 bytes: for w = 800, pixel (10, 2) starts at (1600 + 10) *
            // 4 = 6440. The multiplication is done in `size_t` so large frames do not overflow 32
            // bits.
            const auto* from = dump.pixels.data() + (std::size_t(y1 + row) * w + x1) * 4;
            std::copy_n(from, std::size_t(cw) * 4, crop.data() + std::size_t(row) * cw * 4);
        }
        // The number after `det` is the rank by confidence, not the detector's index, and a
        // skipped box leaves a gap in the numbering.
        save_dump_png(folder / fmt::format("{}_bioclip_{}_det{}_{}.png", dump.tag, id, k,
                                           diag_file_part(det.class_name)),
                      resample::triangle_rgba(crop, cw, ch, CROP_SIDE, CROP_SIDE), CROP_SIDE,
                      CROP_SIDE);
    }
}

// The text between double quotes, its own double quotes doubled.
std::string csv_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // An inner quote is written twice, as CSV readers expect: a"b becomes "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Turns the source word into a phrase for the journey text. A word it does not know is passed
// through as it is.
std::string dump_how_text(std::string_view how) {
    if (how == "master") return "the original photo file on disk (RAW embedded JPEG / decode)";
    if (how == "preview")
        return "a Lightroom preview JPEG already cached on disk (the Previews.lrdata pyramid, "
               "found via previews.db \u2014 no new export was requested)";
    if (how == "rootpixels")
        return "a small preview blob stored INSIDE the catalog (root-pixels.db)";
    return std::string(how);
}

} // namespace

// Because of `>=`, the last of several equal boxes wins, while `dump_order` puts the first of them
// in front: for 0.9 and 0.9 this returns index 1. A confidence equal to the minimum is accepted,
// and a minimum of minus infinity accepts the strongest box whatever its value.
std::optional<std::size_t> diag_top_detection(const std::vector<inference::Detection>& detections,
                                              float min_confidence) {
    if (detections.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < detections.size(); ++i)
        if (detections[i].confidence >= detections[best].confidence) best = i;
    if (detections[best].confidence < min_confidence) return std::nullopt;
    return best;
}

// Classifies only the strongest box and returns the label and cosine of the first result. Nothing
// comes back when no box reaches the minimum, there is no app state or encoder, or the
// classification fails or is empty.
std::optional<std::pair<std::string, float>>
diag_bioclip_top(const ServerState& state, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height,
                 const std::vector<inference::Detection>& detections, float min_confidence) {
    const auto chosen = diag_top_detection(detections, min_confidence);
    if (!chosen) return std::nullopt;
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    // The slot is copied out, so the classification below runs after `with` has returned and not
    // inside it.
    const auto engine = app->encoder.with([](const auto& slot) { return slot; });
    if (!engine) return std::nullopt;
    const auto results =
        engine->classify_sync(pixels, width, height, detections[*chosen], DIAG_TOP_K);
    if (!results || results->empty()) return std::nullopt;
    return std::pair(results->front().label, results->front().cosine);
}

// Makes text usable inside a file name: letters and number characters of any script stay,
// everything else becomes an underscore, path separators and dots included. "red fox/2" becomes
// "red_fox_2". Different texts can give the same result, since "a b" and "a/b" both become "a_b".
std::string diag_file_part(std::string_view text) {
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past one whole character, so the kept bytes are exactly start..i. An
        // ill-formed sequence gives a negative `c` and ends up as one underscore; the sign is
        // tested before the property look-ups.
        U8_NEXT(text.data(), i, length, c);
        const bool keep =
            c >= 0 &&
            (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
             u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER);
        if (keep)
            out.append(text.substr(std::size_t(start), std::size_t(i - start)));
        else
            out.push_back('_');
    }
    return out;
}

// Tells the photo's way through the analysis in order: where the pixels came from, the strongest
// box, the keep threshold, the species. The first stage that stops the photo ends the text, so
// each later stage can rely on the earlier ones having passed.
std::string diag_journey(const AnalysisDump& dump) {
    if (dump.how == "skip_no_pixels")
        return "No rendered preview, original file, or in-catalog thumbnail was available on "
               "this machine, so the photo was skipped entirely and never analysed \u2014 it "
               "does NOT show up in Wrenlo.";
    std::string text;
    if (dump.tag == "plugin") {
        text = fmt::format("Lightroom EXPORTED a fresh ~800px JPEG thumbnail ({}) and sent it to "
                           "Wrenlo; analysis frame {}\u00d7{}px. ",
                           dump.how == "master" ? "re-rendered from the original file"
                                                : "from its own cached preview",
                           dump.width, dump.height);
    } else {
        const std::string level = dump.level ? fmt::format(", level {}px", *dump.level) : "";
        text =
            fmt::format("Wrenlo read {} \u2014 no Lightroom export, read straight from disk "
                        "({}{}) \u2192 analysis frame {}\u00d7{}px. ",
                        dump_how_text(dump.how), dump.source_path, level, dump.width, dump.height);
    }
    // Minus infinity switches the minimum off, so a missing result can only mean that there are no
    // boxes; a weak box is handled by the threshold below.
    const auto top = diag_top_detection(dump.detections, -std::numeric_limits<float>::infinity());
    if (!top) {
        text += "The animal detector (RT-DETR) found no boxes at all \u2192 the photo does NOT "
                "show up in Wrenlo.";
        return text;
    }
    const auto& best = dump.detections[*top];
    text += fmt::format("The animal detector (RT-DETR) ran on a {0}\u00d7{0} version: strongest "
                        "box '{1}' at {2:.0f}% confidence",
                        DETECTOR_SIDE, best.class_name, double(best.confidence) * 100.0);
    const double threshold = double(dump.keep_threshold) * 100.0;
    // The comparison uses the unrounded values and keeps a box exactly at the threshold. 0.496
    // against 0.5 is below it although both are printed as 50%.
    if (best.confidence < dump.keep_threshold) {
        text += fmt::format(" \u2014 BELOW the {:.0f}% keep-threshold, so it is dropped. No "
                            "animal box survives, so the photo does NOT show up in Wrenlo (the "
                            "species model never runs).",
                            threshold);
        return text;
    }
    text += fmt::format(" (\u2265 {:.0f}% keep-threshold) \u2192 kept. ", threshold);
    // Acceptance is read from whether `best_species` is set, so the caller has to leave it empty
    // for a species that was not accepted.
    if (!dump.best_species) {
        text += fmt::format("The species model (BioCLIP) then encoded a 224\u00d7224 crop, but no "
                            "species scored above the {:.2f} similarity gate \u2192 the detection "
                            "is DELETED (no species). The photo does NOT show up in Wrenlo.",
                            SPECIES_GATE);
    } else {
        text +=
            fmt::format("The species model (BioCLIP) then encoded a 224\u00d7224 crop: best "
                        "match {} at cosine {:.3f} (\u2265 {:.2f} species-gate) \u2192 species "
                        "accepted. The photo SHOWS UP in Wrenlo.",
                        dump.best_species->first, double(dump.best_species->second), SPECIES_GATE);
    }
    return text;
}

// Writes the pictures when there are pixels, then appends one CSV row in any case, so skipped
// photos are recorded too. It reports nothing to the caller: a folder that cannot be created shows
// only as files that are not written.
void diag_dump_analysis(const fs::path& folder, const AnalysisDump& dump) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string id = diag_file_part(dump.id);
    // The size check keeps the picture code from reading past the buffer: an 800 x 600 frame needs
    // 800 * 600 * 4 = 1,920,000 bytes. A larger buffer is accepted.
    const bool pictures = dump.width != 0 && dump.height != 0 &&
                          dump.pixels.size() >= std::size_t(dump.width) * dump.height * 4;
    if (pictures) save_dump_pictures(folder, dump, id);

    const auto order = dump_order(dump.detections);
    const auto top = diag_top_detection(dump.detections, -std::numeric_limits<float>::infinity());
    std::string all_confs;
    // Lists all confidences from strongest to weakest, so 0.3 and 0.9 give "0.9000;0.3000". The
    // semicolon keeps them in a single CSV column.
    for (const std::size_t i : order) {
        if (!all_confs.empty()) all_confs.push_back(';');
        all_confs += fmt::format("{:.4f}", dump.detections[i].confidence);
    }
    // Without a file path the photo's id stands in, in its original form and not in the cleaned
    // one used for picture names.
    const std::string file_name =
        dump.file_path ? platform::display_text(dump.file_path->filename()) : dump.id;
    // Every text column is quoted: a comma in a path or an orientation must not split the row.
    const std::string row = fmt::format(
        "{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_quoted(dump.tag),
        csv_quoted(dump.id), csv_quoted(file_name), csv_quoted(dump.how),
        csv_quoted(dump.source_path), dump.level ? std::to_string(*dump.level) : std::string(),
        csv_quoted(dump.orientation), dump.width, dump.height, dump.detections.size(),
        csv_quoted(top ? dump.detections[*top].class_name : std::string()),
        fmt::format("{:.4f}", top ? dump.detections[*top].confidence : 0.0f),
        dump.best_species ? fmt::format("{:.4f}", dump.best_species->second) : std::string(),
        csv_quoted(all_confs),
        csv_quoted(dump.width != 0 ? fmt::format("{}_frame_{}.png", dump.tag, id) : std::string()),
        csv_quoted(diag_journey(dump)));

    // Held from the existence check to the write, so two threads cannot both find the file missing
    // and write the header twice, nor mix their rows.
    std::lock_guard lock(dump_csv_mutex());
    const fs::path csv = folder / CSV_NAME;
    // Must be asked before the stream is opened, because opening for append creates the file.
    const bool fresh = !fs::exists(csv, ec);
    // Binary mode keeps the line ends as written on every platform, and append mode leaves earlier
    // rows in place.
    std::ofstream out(csv, std::ios::binary | std::ios::app);
    if (!out) return;
    if (fresh) out << CSV_HEADER;
    out << row;
}

} // namespace server
