// Reading the browse rows into records and filtering them by group and species in memory.
#include "core/collections/shot_raw.hpp"

#include "core/collections/bioclip_gates.hpp"

#include "core/collections/browse_query.hpp"
#include "core/collections/detection_taxonomy.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/collections/species_label.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/common/text.hpp"
#include "core/db/chunk_stream.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace collections {
namespace {

// Columns shared by both select lists from the photo.
constexpr std::string_view SHOT_PHOTO_HEAD = " AS location, i.country, i.country_code, "
                                             "CAST(i.captured_at AS VARCHAR), ";
// These nine land at columns 9 to 17 in both lists. The trailing comma is needed because both
// lists go on after them.
constexpr std::string_view SHOT_GEAR_COLUMNS =
    "i.rating, i.color_label, i.camera_make, i.camera_model, i.lens, i.focal_mm, i.iso, "
    "i.aperture, i.shutter_speed, ";

// Builds the select list for rows with a detection. shot_raw_from_cells reads by position, 0 to
// 36, so a column added or moved here must be moved in no_animal_select and in the reader as well.
std::string detection_select() {
    std::string out = "SELECT i.lr_id, ";
    out += DISPLAY_LOCATION_SQL;
    out += SHOT_PHOTO_HEAD;
    // Columns 5 to 8. A blank validated form gives way to the validated species, and an empty geo
    // list to the plain candidates. When both lists are NULL the result is '[]', so column 7 has
    // the text the reader insists on.
    out += "d.state, COALESCE(NULLIF(TRIM(d.validated_form),''), d.validated_species), "
           "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), d.focus_score, ";
    out += SHOT_GEAR_COLUMNS;
    // Columns 18 to 33, from the rarity score to the breed probability; the focus label, the
    // validated taxonomy and the waiting flag follow as 34, 35 and 36.
    out += "COALESCE(d.iucn_rarity_score, 0.0), d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, "
           "d.animal_class, i.lr_path, COALESCE(d.aesthetics_score, 0.0), i.edited, i.catalog, "
           "d.id, COALESCE(i.thumb_version, 0), COALESCE(i.display_version, 0), "
           "d.rtdetr_confidence, d.breed, d.breed_prob, ";
    out += focus_label_sql("d");
    out += ", d.validated_taxonomy, ";
    out += waits_for_species("d.");
    return out;
}

// Puts constants where detection_select has detection columns, so that one reader serves both
// kinds of row.
std::string no_animal_select() {
    std::string out = "SELECT i.lr_id, ";
    out += DISPLAY_LOCATION_SQL;
    out += SHOT_PHOTO_HEAD;
    // State and candidates are empty texts and not NULL, because the reader rejects a row whose
    // column 5 or 7 has no text.
    out += "'' AS state, NULL AS validated_species, '[]' AS candidates, NULL AS focus_score, ";
    out += SHOT_GEAR_COLUMNS;
    out += "0.0 AS iucn_rarity_score, NULL AS bbox_x, NULL AS bbox_y, NULL AS bbox_w, "
           "NULL AS bbox_h, NULL AS animal_class, i.lr_path, 0.0 AS aesthetics_score, i.edited, "
           "i.catalog, NULL AS detection_id, COALESCE(i.thumb_version, 0), "
           "COALESCE(i.display_version, 0), NULL AS rtdetr_confidence, NULL AS breed, "
           "NULL AS breed_prob, NULL AS focus_label, NULL AS validated_taxonomy";
    // The last column, whether a box waits for the species model, is no_animal_query's: it
    // counts the boxes under the same floor as the list.
    return out;
}

/// The cells of one row of a materialised result.
struct ResultCells {
    // Borrowed: the result must outlive this view of its row.
    const db::QueryResult& rows;
    std::size_t row;
    std::size_t columns() const { return rows.column_count(); }
    bool null(std::size_t col) const { return rows.is_null(row, col); }
    std::optional<std::string> text(std::size_t col) const { return rows.get_text(row, col); }
    std::optional<std::int64_t> int64(std::size_t col) const { return rows.get_int64(row, col); }
    std::optional<double> number(std::size_t col) const { return rows.get_double(row, col); }
    std::optional<bool> boolean(std::size_t col) const { return rows.get_bool(row, col); }
};

/// The cells of one row of a streamed chunk.
struct ChunkCells {
    // Borrowed from the chunk being read, so these cells are used within the chunk callback and
    // not kept.
    const std::vector<const db::ColumnView*>& cols;
    std::size_t row;
    std::size_t columns() const { return cols.size(); }
    bool null(std::size_t col) const { return !cols[col]->valid(row); }
    std::optional<std::string> text(std::size_t col) const {
        auto view = cols[col]->text(row);
        if (!view) return std::nullopt;
        // Copied into an owned string, so the record can outlive the chunk.
        return std::string(*view);
    }
    std::optional<std::int64_t> int64(std::size_t col) const { return cols[col]->int64(row); }
    std::optional<double> number(std::size_t col) const { return cols[col]->f64(row); }
    std::optional<bool> boolean(std::size_t col) const { return cols[col]->boolean(row); }
};

/// A text cell that must be there.
template <class Cells>
std::optional<std::string> required_text(const Cells& cells, std::size_t col) {
    // A column past the end counts as missing, which spares the cell classes an index out of
    // range.
    if (col >= cells.columns()) return std::nullopt;
    return cells.text(col);
}

/// A text cell that may be NULL: none for NULL, a failure (outer none) for another kind.
template <class Cells>
std::optional<std::optional<std::string>> nullable_text(const Cells& cells, std::size_t col) {
    if (col >= cells.columns()) return std::nullopt;
    // An engaged outer value around an empty inner one: the cell was read and it is NULL. The
    // caller can thus tell it from a cell that failed.
    if (cells.null(col)) return std::optional<std::string>{};
    auto text = cells.text(col);
    // Not NULL, yet not readable as text: this is the failure case.
    if (!text) return std::nullopt;
    return text;
}

// For columns the record can do without: an absent column, a NULL and an unreadable cell all give
// none, unlike in nullable_text.
template <class Cells>
std::optional<std::string> text_or_none(const Cells& cells, std::size_t col) {
    if (col >= cells.columns()) return std::nullopt;
    return cells.text(col);
}

template <class Cells> std::optional<double> number_or_none(const Cells& cells, std::size_t col) {
    if (col >= cells.columns()) return std::nullopt;
    return cells.number(col);
}

// Read as double and then narrowed, so the record holds the value in float precision.
template <class Cells> std::optional<float> float_or_none(const Cells& cells, std::size_t col) {
    auto value = number_or_none(cells, col);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

// Gives 0 for an absent column, a NULL and a negative number alike: -2 gives 0, 5 stays 5.
template <class Cells> std::int64_t version_of(const Cells& cells, std::size_t col) {
    if (col >= cells.columns()) return 0;
    auto value = cells.int64(col);
    return value && *value > 0 ? *value : 0;
}

// The column number in the message is the zero-based position in the select list.
Error unreadable_row(std::size_t col) {
    return Error{Errc::parse, fmt::format("browse row: column {} cannot be read", col)};
}

// Being set is what counts, whatever the value: a variable set to 0 turns the timing line on too.
bool shot_profile_on() {
    return std::getenv("WRENLO_PROFILE_BROWSE") != nullptr;
}

// Converts to fractional milliseconds, so 1500 microseconds print as 1.500ms.
std::string shot_ms(std::chrono::steady_clock::duration d) {
    return fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(d).count());
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += ", ";
        out += common::debug_quoted(items[k]);
    }
    return out + "]";
}

// The view points into the given string, so the argument must outlive it; do not pass a temporary.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

/// The section or user group of a record for the `fams` post-filter.
std::string fams_key_of(const ShotRaw& raw, const BrowseFilter& filter) {
    // Without ranks both names stay empty and the grouping has just the detector's label to go by.
    const auto ranks = taxonomy_ranks_for_detection_from(
        raw.state, view_of(raw.species), raw.cands(), view_of(raw.validated_taxonomy));
    const std::string class_name = ranks ? ranks->first : std::string();
    const std::string family = ranks ? ranks->second : std::string();
    const std::string_view raw_label = raw.animal_class ? *raw.animal_class : std::string_view();
    // With a vote map, all detections of a species get the section voted for it. A record without
    // a key, or with a key the map lacks, falls back in section_of to the same group_of call as
    // below.
    if (filter.section_map) {
        const auto key = binomial_from(raw.state, raw.species, raw.cands());
        return section_of(*filter.section_map, view_of(key), filter.groups, class_name, family,
                          raw_label);
    }
    return filter.groups.group_of(class_name, family, raw_label);
}

// An exact comparison, case included.
bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Applies the conditions on values computed here from state, species, candidates and taxonomy,
// which are not plain columns. An empty list or an unset species sets no condition; those that are
// set must all hold.
std::vector<ShotRaw> post_filtered(std::vector<ShotRaw> raws, const BrowseFilter& filter) {
    auto keep_if = [&](auto keep) {
        // erase_if removes in place and keeps the order of the remaining rows, so the order from
        // the query survives the filters.
        std::erase_if(raws, [&](const ShotRaw& raw) { return !keep(raw); });
    };
    if (!filter.classes.empty())
        keep_if([&](const ShotRaw& raw) {
            // Computed from the same facts as the fams key, but without the user's groups or the
            // vote map.
            const std::string group = group_for_detection_from(
                raw.state, view_of(raw.species), raw.cands(),
                raw.animal_class ? std::string_view(*raw.animal_class) : std::string_view(),
                view_of(raw.validated_taxonomy));
            return contains(filter.classes, group);
        });
    if (!filter.fams.empty())
        keep_if(
            [&](const ShotRaw& raw) { return contains(filter.fams, fams_key_of(raw, filter)); });
    if (filter.species)
        keep_if([&](const ShotRaw& raw) {
            const auto binomial = species_label_from(raw.state, raw.species, raw.cands()).first;
            // A record without a binomial is dropped as soon as a species is asked for.
            return binomial && *binomial == *filter.species;
        });
    return raws;
}

// Reads one row from either cell source. Columns 0 to 7 are strict: one that cannot be read fails
// the row with its number. From column 9 on, a missing or unreadable cell leaves its field unset
// or at a default.
template <class Cells> Result<ShotRaw> shot_raw_from_cells(const Cells& cells) {
    ShotRaw out;
    auto lr_id = required_text(cells, 0);
    if (!lr_id) return std::unexpected(unreadable_row(0));
    out.lr_id = std::move(*lr_id);
    // Entry k receives column k + 1, so this order must follow the select list: location, country,
    // country code, capture time.
    std::optional<std::string>* nullable[] = {&out.location, &out.country, &out.country_code,
                                              &out.captured_at};
    for (std::size_t k = 0; k < 4; ++k) {
        auto cell = nullable_text(cells, k + 1);
        if (!cell) return std::unexpected(unreadable_row(k + 1));
        *nullable[k] = std::move(*cell);
    }
    auto state = required_text(cells, 5);
    if (!state) return std::unexpected(unreadable_row(5));
    out.state = std::move(*state);
    auto species = nullable_text(cells, 6);
    if (!species) return std::unexpected(unreadable_row(6));
    out.species = std::move(*species);
    auto candidates = required_text(cells, 7);
    if (!candidates) return std::unexpected(unreadable_row(7));
    // Kept as raw text; cands() parses it when it is first asked for.
    out.candidates = std::move(*candidates);

    // Column 8 is not read here, hence the step from 7 to 9. The bounds check comes first because
    // ChunkCells indexes its columns directly.
    if (9 < cells.columns())
        if (auto rating = cells.int64(9)) out.rating = static_cast<std::int32_t>(*rating);
    out.color_label = text_or_none(cells, 10);
    out.gear.camera_make = text_or_none(cells, 11);
    out.gear.camera_model = text_or_none(cells, 12);
    out.gear.lens = text_or_none(cells, 13);
    out.gear.focal_mm = number_or_none(cells, 14);
    out.gear.iso = text_or_none(cells, 15);
    out.gear.aperture = text_or_none(cells, 16);
    out.gear.shutter_speed = text_or_none(cells, 17);
    out.iucn_rarity_score = float_or_none(cells, 18).value_or(0.0f);
    const auto x = float_or_none(cells, 19);
    const auto y = float_or_none(cells, 20);
    const auto w = float_or_none(cells, 21);
    const auto h = float_or_none(cells, 22);
    // The box is all or nothing: with x, y and w present but h NULL there is no box.
    if (x && y && w && h) out.bbox = std::array<float, 4>{*x, *y, *w, *h};
    out.animal_class = text_or_none(cells, 23);
    out.lr_path = text_or_none(cells, 24);
    out.aesthetics_score = float_or_none(cells, 25).value_or(0.0f);
    // NULL stays unset, so an unknown edit state differs from false.
    if (26 < cells.columns()) out.edited = cells.boolean(26);
    out.catalog = text_or_none(cells, 27);
    if (28 < cells.columns()) out.detection_id = cells.int64(28);
    out.thumb_version = version_of(cells, 29);
    out.display_version = version_of(cells, 30);
    out.rtdetr_confidence = float_or_none(cells, 31);
    out.breed = text_or_none(cells, 32);
    out.breed_prob = float_or_none(cells, 33);
    out.focus_label = text_or_none(cells, 34);
    out.validated_taxonomy = text_or_none(cells, 35);
    // An absent column and a NULL both count as not waiting.
    if (36 < cells.columns()) out.waits_species = cells.boolean(36).value_or(false);
    return out;
}

// Takes the SQL text and its binds as a pair; a failure to prepare, bind or start the stream ends
// the call with the database's error.
Result<std::vector<ShotRaw>> read_raws(db::Connection& conn, const BoundSql& statement) {
    // Streamed chunk by chunk: the texts are copied once, straight from the engine's vectors.
    auto prepared = conn.prepare(statement.first);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto bound = prepared->bind_all(statement.second); !bound)
        return std::unexpected(std::move(bound.error()));
    auto stream = db::execute_streaming(*prepared);
    if (!stream) return std::unexpected(std::move(stream.error()));
    std::vector<ShotRaw> out;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        // A row that cannot be read is left out and the reading goes on, so the list can be
        // shorter than the query's result.
        for (std::size_t row = 0; row < chunk.rows(); ++row)
            if (auto raw = shot_raw_from_cells(ChunkCells{cols, row}))
                out.push_back(std::move(*raw));
    });
    // An error in the middle of the stream fails the whole call; the rows gathered so far are
    // discarded and not returned as a partial list.
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

} // namespace

const std::string SHOT_DETECTION_SELECT = detection_select();
const std::string SHOT_NO_ANIMAL_SELECT = no_animal_select();

// Unlike read_raws, this hands the error for an unreadable row to the caller.
Result<ShotRaw> shot_raw_from_row(const db::QueryResult& rows, std::size_t row) {
    return shot_raw_from_cells(ResultCells{rows, row});
}

// Parses on the first call and keeps the result, so the several filters that ask for it share one
// parse. A later change to the candidates text would not show here. The reference is tied to the
// stored value, so use it while the record lives.
const nlohmann::json& ShotRaw::cands() const {
    if (!cands_) {
        // The false argument turns exceptions off and yields a discarded value for broken JSON.
        // That, and valid JSON that is no array, such as {"a":1}, becomes an empty array, so
        // callers can rely on an array.
        auto parsed = nlohmann::json::parse(candidates, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_array()) parsed = nlohmann::json::array();
        cands_ = std::make_shared<const nlohmann::json>(std::move(parsed));
    }
    return *cands_;
}

// Fetches the rows with detections, then applies the filters that need computed values. The list
// of ids is passed on to the query as it is, and a database error is returned before any
// filtering.
Result<std::vector<ShotRaw>>
with_animal_raws_restricted(db::Connection& conn, const BrowseFilter& filter,
                            const std::vector<std::string>* restrict_ids) {
    const BoundSql statement = with_animal_query(filter, SHOT_DETECTION_SELECT, restrict_ids);
    const bool profile = shot_profile_on();
    const auto start = std::chrono::steady_clock::now();
    auto raws = read_raws(conn, statement);
    if (!raws) return raws;
    const auto fetched = std::chrono::steady_clock::now();
    // Counted before the rows are moved into the filter, as the vector's content cannot be relied
    // on afterwards.
    const std::size_t read = raws->size();
    auto kept = post_filtered(std::move(*raws), filter);
    // Both times run from the start: with 30 ms for the fetch and 12 ms for the filters the line
    // shows 30 and 42.
    if (profile) {
        const auto done = std::chrono::steady_clock::now();
        const std::string species =
            filter.species ? "Some(" + common::debug_quoted(*filter.species) + ")" : "None";
        std::fprintf(stderr, "%s\n",
                     fmt::format("[browse] sql+fetch {} ({} rows) \u2192 {} after group/species "
                                 "filters, total {} | species={} classes={} ids={}",
                                 shot_ms(fetched - start), read, shot_ms(done - start), kept.size(),
                                 species, debug_list(filter.classes), filter.ids.size())
                         .c_str());
    }
    return kept;
}

// Joins up to two queries: rows with detections come first, rows of photos without animals after
// them. The kind of animals filter decides which of the two run, and an error in either fails the
// call.
Result<std::vector<ShotRaw>> browse_filtered_raws(db::Connection& conn,
                                                  const BrowseFilter& filter) {
    std::vector<ShotRaw> out;
    // Rows that wait for the species model come from the no-animal query too, so for these two
    // kinds the detection query is skipped.
    const bool no_animal_only = filter.animals.kind == AnimalsFilter::Without ||
                                filter.animals.kind == AnimalsFilter::WaitingSpecies;
    if (!no_animal_only) {
        auto animals = with_animal_raws_restricted(conn, filter);
        if (!animals) return animals;
        out = std::move(*animals);
        // For the kinds left after this, the photos without animals are still to be added.
        if (filter.animals.kind == AnimalsFilter::With) return out;
    }
    // Photos without animals cannot pass a condition on their (missing) detections.
    const bool detection_filter = filter.species || !filter.classes.empty() || filter.iucn_min ||
                                  filter.iucn_max || filter.focus || !filter.fams.empty() ||
                                  !filter.det_sql.empty();
    // Returns what the first query gave; when that was skipped, as with Without plus a species,
    // the list is empty.
    if (detection_filter) return out;
    // These rows need no post_filtered: at this point classes, fams and species are all unset, so
    // it would keep every row.
    auto empty = read_raws(conn, no_animal_query(filter, SHOT_NO_ANIMAL_SELECT));
    if (!empty) return empty;
    // Moved over, not copied; the two groups are not merged by date or any other key.
    out.insert(out.end(), std::make_move_iterator(empty->begin()),
               std::make_move_iterator(empty->end()));
    return out;
}

} // namespace collections
