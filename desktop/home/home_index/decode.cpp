// Decoding photo and detection chunks into worker-local columns and interners.
#include "desktop/home/home_index/decode.hpp"

#include "core/xmp/text_util.hpp"
#include "desktop/store_views/species_key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace server::home_index {
namespace {

// NaN stands for a missing number in the float and double columns, where 0 would be a valid value.
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();

// A NULL cell becomes NO_STR and adds nothing to the interner. An empty text is interned like any
// other, so the two remain distinguishable.
std::uint32_t intern_text_cell(Strs& strs, const db::ColumnView& column, std::size_t row) {
    auto text = column.text(row);
    return text ? strs.intern_str(*text) : NO_STR;
}

// Accepts a column of either float width, since the width depends on the SQL expression behind it;
// doubles are narrowed to float. Only a NULL cell gives the fallback.
float cell_f32_or(const db::ColumnView& column, std::size_t row, float fallback) {
    if (column.type() == db::ColumnType::f32) {
        auto v = column.f32(row);
        return v ? *v : fallback;
    }
    auto v = column.f64(row);
    return v ? static_cast<float>(*v) : fallback;
}

double cell_f64_or_nan(const db::ColumnView& column, std::size_t row) {
    auto v = column.f64(row);
    return v ? *v : NAN_D;
}

// Checks the column count once per chunk, so the row loops can index up to count - 1 without
// further checks. Extra columns are tolerated. The pointers refer into the chunk and must not
// outlive it.
Result<std::vector<const db::ColumnView*>> decode_columns_of(const db::Chunk& chunk, std::size_t count,
                                                      std::string_view what) {
    if (chunk.column_count() < count)
        return fail(Errc::internal, fmt::format("{} chunk has {} columns, {} expected", what,
                                                chunk.column_count(), count));
    std::vector<const db::ColumnView*> cols(count);
    for (std::size_t c = 0; c < count; ++c) cols[c] = *chunk.column(c);
    return cols;
}

// Since columns are found by position, a select list that has shifted can surface here as an error
// instead of as wrong flags on every row.
Result<void> require_boolean_column(const db::ColumnView& column, std::string_view name) {
    if (column.type() != db::ColumnType::boolean)
        return fail(Errc::internal, fmt::format("column {} is not boolean", name));
    return {};
}

} // namespace

// "ISO 1600" gives 1600 and "100-200" gives 100, because the run ends at the hyphen.
double parse_iso(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && !(text[start] >= '0' && text[start] <= '9')) ++start;
    std::size_t end = start;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
        ++end;
    if (start == end) return NAN_D;
    double value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars stops at a second full stop, so "1.2.3" leaves ptr short of last and is refused
    // as a whole rather than read as 1.2. The last test turns 0 into NaN.
    if (ec != std::errc() || ptr != last || !(value > 0)) return NAN_D;
    return value;
}

// Every row pushes exactly one value to each column and nothing is skipped, which keeps the
// columns aligned. The checks come before the loop, so a refused chunk leaves the part untouched.
Result<void> consume_photos(PhotoPart& part, const db::Chunk& chunk) {
    auto cols = decode_columns_of(chunk, 23, "photo");
    if (!cols) return std::unexpected(cols.error());
    const auto& c = *cols;
    if (auto ok = require_boolean_column(*c[15], "GPS"); !ok) return ok;
    HomeIndex& x = part.cols;
    Strs& s = part.local_strs;
    for (std::size_t r = 0; r < chunk.rows(); ++r) {
        x.photo_id.push_back(c[0]->int64(r).value_or(0));
        auto lr_id = c[1]->text(r);
        // Stored as an owned string, because the text belongs to the chunk. NULL becomes an empty
        // string, which keeps one entry per row.
        part.lr_ids.emplace_back(lr_id ? *lr_id : std::string_view{});
        x.thumb_version.push_back(c[2]->int64(r).value_or(0));
        x.catalog.push_back(intern_text_cell(s, *c[3], r));
        x.captured_ms.push_back(c[4]->int64(r).value_or(NO_I64));
        part.session_starts.push_back(c[5]->int64(r).value_or(NO_I64));
        x.lens.push_back(intern_text_cell(s, *c[6], r));
        x.camera.push_back(intern_text_cell(s, *c[7], r));
        x.country.push_back(intern_text_cell(s, *c[8], r));
        x.country_code.push_back(intern_text_cell(s, *c[9], r));
        x.place.push_back(intern_text_cell(s, *c[10], r));
        x.place_key.push_back(intern_text_cell(s, *c[11], r));
        x.place_qualified.push_back(intern_text_cell(s, *c[12], r));
        x.lat.push_back(cell_f32_or(*c[13], r, NAN_F));
        x.lon.push_back(cell_f32_or(*c[14], r, NAN_F));
        // The coordinates above are stored even when this flag is 0, so a reader has to ask the
        // flag, not the coordinates, whether the photo has a position.
        part.gps_flags.push_back(c[15]->boolean(r).value_or(false) ? 1 : 0);
        x.rating.push_back(c[16]->int32(r).value_or(0));
        x.color_label.push_back(intern_text_cell(s, *c[17], r));
        x.format.push_back(intern_text_cell(s, *c[18], r));
        x.focal_mm.push_back(cell_f64_or_nan(*c[19], r));
        x.rel_dir.push_back(intern_text_cell(s, *c[20], r));
        x.session_id.push_back(c[21]->int64(r).value_or(NO_I64));
        auto iso = c[22]->text(r);
        x.iso.push_back(iso ? parse_iso(*iso) : NAN_D);
    }
    return {};
}

// Decodes rows into the part only, so workers share nothing but the read-only photo_ids.
Result<void> consume_detections(DetPart& part, const db::Chunk& chunk,
                                const std::vector<std::int64_t>& photo_ids) {
    auto cols = decode_columns_of(chunk, 27, "detection");
    if (!cols) return std::unexpected(cols.error());
    const auto& c = *cols;
    if (auto ok = require_boolean_column(*c[3], "ident_"); !ok) return ok;
    if (auto ok = require_boolean_column(*c[25], "acls_null_"); !ok) return ok;
    HomeIndex& x = part.cols;
    Strs& s = part.local_strs;
    for (std::size_t r = 0; r < chunk.rows(); ++r) {
        auto image_id = c[0]->int64(r);
        // Both skips happen before the first push. Skipping any later would leave some columns one
        // row longer than others.
        if (!image_id) continue;
        auto found = std::lower_bound(photo_ids.begin(), photo_ids.end(), *image_id);
        if (found == photo_ids.end() || *found != *image_id) continue;
        // Stores the position of the photo, not its id: with photo_ids {10, 20, 30}, image 20 is
        // stored as 1.
        x.det_photo.push_back(static_cast<std::uint32_t>(found - photo_ids.begin()));
        x.det_conf.push_back(cell_f32_or(*c[1], r, NAN_F));

        // Rejected detections are kept and merely flagged, so filtering them is left to whoever
        // reads the index. Any other state than the three named sets neither state bit.
        std::uint8_t flags = 0;
        if (auto st = c[2]->text(r)) {
            if (*st == "rejected") flags |= DET_REJECTED;
            if (*st == "validated" || *st == "overridden") flags |= DET_CONFIRMED;
        }
        if (c[3]->boolean(r).value_or(false)) flags |= DET_IDENTIFIED;
        if (c[25]->boolean(r).value_or(false)) flags |= DET_NO_ANIMAL_CLASS;
        x.det_flags.push_back(flags);

        x.species.push_back(intern_text_cell(s, *c[4], r));
        // Class, family and animal class as local string ids; read_detections translates them and
        // turns each triple into a group index.
        part.triples.push_back(
            {intern_text_cell(s, *c[5], r), intern_text_cell(s, *c[6], r), intern_text_cell(s, *c[7], r)});
        x.tax_order.push_back(intern_text_cell(s, *c[8], r));
        x.common_name.push_back(intern_text_cell(s, *c[9], r));

        const std::uint32_t breed = intern_text_cell(s, *c[10], r);
        std::uint32_t breed_lower = NO_STR;
        // Lower-casing runs once per distinct breed of the part. The memo is keyed by the interned
        // id, so repeated breeds cost one integer lookup.
        if (breed != NO_STR) {
            if (auto memo = part.breed_memo.find(breed); memo != part.breed_memo.end()) {
                breed_lower = memo->second;
            } else {
                breed_lower = s.intern_str(xmp::to_lower_unicode(s.strs[breed]));
                part.breed_memo.emplace(breed, breed_lower);
            }
        }
        x.breed.push_back(breed);
        x.breed_lower.push_back(breed_lower);

        x.cover_score.push_back(cell_f32_or(*c[11], r, 0.0f));
        x.aesthetics.push_back(cell_f32_or(*c[12], r, 0.0f));
        x.iucn_score.push_back(cell_f32_or(*c[13], r, 0.0f));
        // 0 means no code, for NULL as for any other text.
        std::uint8_t code = 0;
        if (auto t = c[14]->text(r); t && t->size() == 2) {
            if (*t == "CR") code = 1;
            else if (*t == "EN") code = 2;
            else if (*t == "VU") code = 3;
        }
        x.iucn_code.push_back(code);
        x.focus_label.push_back(intern_text_cell(s, *c[15], r));
        x.bbox.push_back({cell_f32_or(*c[16], r, NAN_F), cell_f32_or(*c[17], r, NAN_F),
                          cell_f32_or(*c[18], r, NAN_F), cell_f32_or(*c[19], r, NAN_F)});
        x.top_conf.push_back(cell_f64_or_nan(*c[20], r));

        // Interning the four inputs first makes the memo key four integers, so rows with the same
        // taxonomy skip the string work in species_key.
        const std::array<std::uint32_t, 4> key_in{intern_text_cell(s, *c[21], r),
                                                  intern_text_cell(s, *c[22], r),
                                                  intern_text_cell(s, *c[23], r),
                                                  intern_text_cell(s, *c[24], r)};
        std::uint32_t key = NO_STR;
        if (auto memo = part.key_memo.find(key_in); memo != part.key_memo.end()) {
            key = memo->second;
        } else {
            // A missing text and an empty one look the same to species_key. The views point into
            // the interner, so they are used before the computed key is interned.
            auto text = [&](std::uint32_t id) {
                return id == NO_STR ? std::string_view{} : std::string_view(s.strs[id]);
            };
            const std::string_view validated = text(key_in[0]);
            auto computed = species_key(!validated.empty(), validated, text(key_in[1]),
                                        text(key_in[2]), text(key_in[3]));
            if (computed) key = s.intern_str(*computed);
            // Also stores NO_STR, so inputs that give no key are not computed again.
            part.key_memo.emplace(key_in, key);
        }
        x.det_key.push_back(key);
        part.det_ids.push_back(c[26]->int64(r).value_or(0));
    }
    return {};
}

} // namespace server::home_index
