// HomeIndex::build: the photo stream, then the detection stream, each decoded by workers into
// parts that are merged, ordered and grouped on the calling thread.
#include "desktop/home/home_index/home_index.hpp"

#include "core/collections/sql_fragments.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/mappable.hpp"
#include "desktop/home/home_index/decode.hpp"
#include "desktop/home/home_index/streaming.hpp"
#include "desktop/store_views/file_format_sql.hpp"
#include "desktop/store_views/place_key_sql.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace server::home_index {
namespace {

// A point on the map; (0, 0) is a device without a fix, no position, as everywhere else.
const std::string GPS_PREDICATE =
    "isfinite(i.lat) AND isfinite(i.lon) AND i.lat BETWEEN -90 AND 90 AND i.lon BETWEEN -180 AND "
    "180 AND NOT " +
    geo::no_position_sql("i.");

// Column order is a contract with consume_photos, which reads the 23 columns by position: id is 0,
// the GPS flag 15, iso 22. Adding or moving a column here means changing the indexes there too.
// The predicate is wrapped in COALESCE because a NULL latitude makes it NULL, and a photo without
// a position has to read as false. The LEFT JOIN keeps photos that have no session; their start is
// NULL. qual_ is NULL as soon as the place or the country code is; with "Paris" and "fr" it is
// "Paris (FR)".
std::string photo_query() {
    return fmt::format(
        "SELECT i.id, i.lr_id, COALESCE(i.thumb_version, 0), i.catalog, epoch_ms(i.captured_at), "
        "epoch_ms(s_ix_.started_at), i.lens, i.camera_model, i.country, i.country_code, "
        "i.place_k_, i.pkey_, (i.place_k_ || ' (' || upper(i.country_code) || ')') AS qual_, "
        "i.lat, i.lon, COALESCE({}, false), COALESCE(i.rating, 0), "
        "LOWER(COALESCE(i.color_label, '')), {}, i.focal_mm, COALESCE(i.rel_dir, ''), "
        "i.session_id, COALESCE(i.iso, '') FROM (SELECT i.*, {} AS pkey_, {} AS ext_ FROM {} i) "
        "i LEFT JOIN sessions s_ix_ ON s_ix_.id = i.session_id",
        GPS_PREDICATE, format_bucket_of_ext_sql("i.ext_"), place_key_sql(), ext_of_sql("i.lr_path"),
        images_with_place_key_sql());
}

/// Left out of the index: a malformed candidates text or a malformed validated taxonomy.
std::string readable_detection_sql() {
    // IS NOT FALSE lets a NULL taxonomy through, since json_valid of NULL is NULL; only text that
    // is present and malformed is dropped. read_detections passes the same predicate to the query
    // and to the log call, so both speak of the same rows.
    return candidates_json_ok_sql("d") + " AND json_valid(d.validated_taxonomy) IS NOT FALSE";
}

// Read by position in consume_detections: 27 columns, image_id at 0, ident_ at 3, acls_null_ at
// 25, the detection id at 26. The innermost select joins each detection to its image and extracts
// the two lists, the middle one derives names and scores, and the outer one swaps an old species
// name for its current one where species_current has it. cscore_ weighs rating first: rating 4,
// edited, aesthetics 0.7 gives 400 + 10 + 0.7 = 410.7. acls_ turns NULL into an empty text, so
// acls_null_ carries that difference separately.
std::string detection_query() {
    return fmt::format(
        "SELECT y.image_id, y.rtdetr_confidence, y.st_, y.ident_, COALESCE(sc_ix_.current_name, "
        "y.sci_raw_), y.tcls_, y.tfam_, y.acls_, y.ord_, y.nm_, y.breed, y.cscore_, y.aes_, "
        "y.iucn_, y.code_, y.focus_label_advanced, y.bbox_x, y.bbox_y, y.bbox_w, y.bbox_h, "
        "y.tconf_, y.vsp_, y.genus_, y.epithet_, y.toplabel_, y.acls_null_, y.id FROM ( SELECT "
        "x.id, x.image_id, x.rtdetr_confidence, COALESCE(x.state, '') AS st_, x.ident_, {} AS "
        "sci_raw_, {} AS tcls_, {} AS tfam_, coalesce(x.animal_class, '') AS acls_, "
        "NULLIF(coalesce(nullif(trim(vt_j_[3]), ''), nullif(trim(top_j_[8]), ''), ''), '') AS "
        "ord_, {} AS nm_, x.breed, COALESCE(x.rating_, 0) * 100.0 + CASE WHEN "
        "COALESCE(x.edited_, false) THEN 10.0 ELSE 0.0 END + COALESCE(x.aesthetics_score, 0.0) "
        "AS cscore_, COALESCE(x.aesthetics_score, 0.0) AS aes_, COALESCE(x.iucn_rarity_score, "
        "0.0) AS iucn_, CASE WHEN x.iucn_rarity_score >= 0.8499 THEN 'CR' WHEN "
        "x.iucn_rarity_score >= 0.6499 THEN 'EN' WHEN x.iucn_rarity_score >= 0.4499 THEN 'VU' END "
        "AS code_, x.focus_label_advanced, x.bbox_x, x.bbox_y, x.bbox_w, x.bbox_h, CASE WHEN "
        "x.state IN ('validated','overridden') THEN 1.0 ELSE TRY_CAST(top_j_[7] AS DOUBLE) END AS "
        "tconf_, coalesce(x.validated_species, '') AS vsp_, coalesce(top_j_[1], '') AS genus_, "
        "coalesce(top_j_[2], '') AS epithet_, coalesce(top_j_[3], '') AS toplabel_, "
        "(x.animal_class IS NULL) AS acls_null_ FROM ( SELECT d.*, i.rating AS rating_, i.edited "
        "AS edited_, ({}) AS ident_, {} AS top_j_, {} AS vt_j_ FROM detections d JOIN images i ON "
        "i.id = d.image_id WHERE {} ) x ) y LEFT JOIN species_current sc_ix_ ON sc_ix_.old_name = "
        "y.sci_raw_",
        species_key_from_top_raw_sql("x"), tcls_from_lists_sql(), tfam_from_lists_sql(),
        common_name_from_top_sql("x"), collections::ANIMAL_DETECTION_SQL, top_j_sql(true), vt_j_sql(true),
        readable_detection_sql());
}

/// Whether WRENLO_HOMEIDX_TRACE is set (any value, also empty).
bool homeidx_trace_on() {
    return std::getenv("WRENLO_HOMEIDX_TRACE") != nullptr;
}

// Appends `in` to `out` by moving. The first part hands over its whole buffer, so with a single
// part nothing is copied; later parts move element by element, which spares the string columns a
// copy. `in` is left moved-from, and the callers reset the part after its last column.
template <class T> void append_column(std::vector<T>& out, std::vector<T>& in) {
    if (out.empty()) {
        out = std::move(in);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(in.begin()), std::make_move_iterator(in.end()));
}

// A failure to prepare and a failure to execute both come back as the same kind of error, so
// callers check once.
Result<db::ChunkStream> open_home_stream(db::Connection& conn, const std::string& sql) {
    auto prepared = prepare_streamed(conn, sql);
    if (!prepared) return std::unexpected(prepared.error());
    return db::execute_streaming(prepared->statement);
}

// Uses the steady clock, so a change of the system time cannot distort the trace.
long long homeidx_elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

/// The photo columns the index keeps only while it is built.
struct PhotoExtras {
    // Kept in stream order, never permuted; order_photos reads them through the order when
    // packing.
    std::vector<std::string> lr_ids;
    // Session start in ms, or NO_I64 when the photo has no known session start. Needed only to
    // derive the two session bit sets.
    std::vector<std::int64_t> session_starts;
    // One byte per photo, 1 for a usable position; turned into the has_gps bits once the photos
    // are sorted.
    std::vector<std::uint8_t> gps_flags;
};

/// The photo stream decoded by `workers` and merged into `ix` in the order of the parts.
Result<void> read_photos(db::Connection& conn, std::size_t workers, HomeIndex& ix,
                         PhotoExtras& extras) {
    // Rows arrive in no promised order, and the merge below keeps whatever order the parts have.
    // Until order_photos has run, the columns agree row by row but photo_id is not sorted.
    auto stream = open_home_stream(conn, photo_query());
    if (!stream) return std::unexpected(stream.error());
    auto parts = par_consume<PhotoPart>(
        workers, *stream, [] { return PhotoPart{}; },
        [](PhotoPart& part, const db::Chunk& chunk) { return consume_photos(part, chunk); });
    if (!parts) return std::unexpected(parts.error());
    for (PhotoPart& part : *parts) {
        // Each worker interned its strings on its own, so id 3 may mean different texts in two
        // parts. This table maps the part's ids to ids in ix.strs and has to exist before any
        // translated column of the part is appended.
        const auto to_global = absorb_strs(ix.strs, part.local_strs);
        HomeIndex& c = part.cols;
        append_column(ix.photo_id, c.photo_id);
        append_column(ix.thumb_version, c.thumb_version);
        // Columns holding string ids go through append_translated and plain values through
        // append_column. A string column appended untranslated would point at unrelated strings.
        // Each column has to gain the same number of rows from a part, because a photo is nothing
        // but its shared position in all of them.
        append_translated(ix.catalog, c.catalog, to_global);
        append_column(ix.captured_ms, c.captured_ms);
        append_translated(ix.lens, c.lens, to_global);
        append_translated(ix.camera, c.camera, to_global);
        append_translated(ix.country, c.country, to_global);
        append_translated(ix.country_code, c.country_code, to_global);
        append_translated(ix.place, c.place, to_global);
        append_translated(ix.place_key, c.place_key, to_global);
        append_translated(ix.place_qualified, c.place_qualified, to_global);
        append_column(ix.lat, c.lat);
        append_column(ix.lon, c.lon);
        append_column(ix.rating, c.rating);
        append_translated(ix.color_label, c.color_label, to_global);
        append_translated(ix.format, c.format, to_global);
        append_column(ix.focal_mm, c.focal_mm);
        append_translated(ix.rel_dir, c.rel_dir, to_global);
        append_column(ix.session_id, c.session_id);
        append_column(ix.iso, c.iso);
        append_column(extras.lr_ids, part.lr_ids);
        append_column(extras.session_starts, part.session_starts);
        append_column(extras.gps_flags, part.gps_flags);
        // Drops what is left of the part, its own strings and translated columns included, before
        // the next one is merged, which keeps peak memory down.
        part = PhotoPart{};
    }
    return {};
}

/// The photo columns in photo id order, the lr_ids packed, and the bit sets of the extras.
void order_photos(HomeIndex& ix, PhotoExtras extras) {
    // Sorts positions rather than rows, then applies the one order to every column. Photo ids {30,
    // 10, 20} give the order {1, 2, 0}. The sorted photo_id is a precondition of
    // consume_detections, which bisects it.
    const std::size_t n = ix.photo_id.size();
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return ix.photo_id[a] < ix.photo_id[b];
    });
    auto& session_starts = extras.session_starts;
    auto& gps_flags = extras.gps_flags;
    // The order is complete before this line, so rearranging photo_id no longer affects the sort.
    // Every per-photo column has to be permuted exactly once; one left out would attach its values
    // to the wrong photos.
    permute(ix.photo_id, order);
    permute(ix.thumb_version, order);
    permute(ix.catalog, order);
    permute(ix.captured_ms, order);
    permute(session_starts, order);
    permute(ix.lens, order);
    permute(ix.camera, order);
    permute(ix.country, order);
    permute(ix.country_code, order);
    permute(ix.place, order);
    permute(ix.place_key, order);
    permute(ix.place_qualified, order);
    permute(ix.lat, order);
    permute(ix.lon, order);
    permute(gps_flags, order);
    permute(ix.rating, order);
    permute(ix.color_label, order);
    permute(ix.format, order);
    permute(ix.focal_mm, order);
    permute(ix.rel_dir, order);
    permute(ix.session_id, order);
    permute(ix.iso, order);
    std::size_t total = 0;
    for (const auto& id : extras.lr_ids)
        total += id.size();
    // The exact byte total is summed first, so the packing loop never reallocates.
    ix.lr_id_bytes.reserve(total);
    ix.lr_id_ends.reserve(n + 1);
    // The leading 0 gives n + 1 ends, so the text of photo k is the bytes from lr_id_ends[k] up to
    // lr_id_ends[k + 1], with no special case for the first. Texts "ab", "" and "c" give ends 0,
    // 2, 2, 3.
    ix.lr_id_ends.push_back(0);
    for (std::size_t k = 0; k < n; ++k) {
        // lr_ids is still in stream order, so it is read through `order`; using k directly would
        // pair ids with the wrong photos.
        const std::string& id = extras.lr_ids[order[k]];
        ix.lr_id_bytes.insert(ix.lr_id_bytes.end(), id.begin(), id.end());
        ix.lr_id_ends.push_back(static_cast<std::uint32_t>(ix.lr_id_bytes.size()));
    }
    // The bit sets come after the permutes, because p here is the final photo position.
    ix.has_gps = make_bits(n, [&](std::size_t p) { return gps_flags[p] != 0; });
    ix.session_start_known =
        make_bits(n, [&](std::size_t p) { return session_starts[p] != NO_I64; });
    // Set when the photo was taken more than 24 hours (86,400,000 ms) after its session began.
    // Exactly 24 hours does not count; one millisecond more does. Both times are checked against
    // NO_I64 first, since that marker must not enter the sum or the comparison.
    ix.captured_after_session = make_bits(n, [&](std::size_t p) {
        return session_starts[p] != NO_I64 && ix.captured_ms[p] != NO_I64 &&
               ix.captured_ms[p] > session_starts[p] + 86'400'000;
    });
}

/// The detection stream decoded by `workers` and merged into `ix`, groups interned on the way;
/// returns the detection ids in stream order.
Result<std::vector<std::int64_t>> read_detections(db::Connection& conn, std::size_t workers,
                                                  HomeIndex& ix) {
    std::vector<std::int64_t> det_ids;
    log_unreadable_detections(conn, "index", readable_detection_sql());
    auto stream = open_home_stream(conn, detection_query());
    if (!stream) return std::unexpected(stream.error());
    // Workers share this sorted column read-only while decoding. The merge below touches other
    // columns of `ix`, and only after par_consume has returned.
    const std::vector<std::int64_t>& photo_ids = ix.photo_id;
    auto parts = par_consume<DetPart>(
        workers, *stream, [] { return DetPart{}; },
        [&photo_ids](DetPart& part, const db::Chunk& chunk) {
            return consume_detections(part, chunk, photo_ids);
        });
    if (!parts) return std::unexpected(parts.error());
    // Maps a triple of global string ids to its index in ix.groups. It spans all parts, so a group
    // seen by several workers is stored once.
    std::unordered_map<GroupTriple, std::uint32_t, IdArrayHash> group_of;
    for (DetPart& part : *parts) {
        const auto to_global = absorb_strs(ix.strs, part.local_strs);
        HomeIndex& c = part.cols;
        append_column(ix.det_photo, c.det_photo);
        append_column(ix.det_conf, c.det_conf);
        append_column(ix.det_flags, c.det_flags);
        append_translated(ix.species, c.species, to_global);
        append_translated(ix.det_key, c.det_key, to_global);
        append_translated(ix.tax_order, c.tax_order, to_global);
        append_translated(ix.common_name, c.common_name, to_global);
        append_translated(ix.breed, c.breed, to_global);
        append_translated(ix.breed_lower, c.breed_lower, to_global);
        append_column(ix.cover_score, c.cover_score);
        append_column(ix.aesthetics, c.aesthetics);
        append_column(ix.iucn_score, c.iucn_score);
        append_column(ix.iucn_code, c.iucn_code);
        append_translated(ix.focus_label, c.focus_label, to_global);
        append_column(ix.bbox, c.bbox);
        append_column(ix.top_conf, c.top_conf);
        append_column(det_ids, part.det_ids);
        ix.det_group.reserve(ix.det_group.size() + part.triples.size());
        for (const GroupTriple& local : part.triples) {
            GroupTriple t;
            // The triple is translated before the lookup, because local ids from two parts cannot
            // be compared. NO_STR is no index into to_global and is passed through unchanged.
            for (int k = 0; k < 3; ++k)
                t[k] = local[k] == NO_STR ? NO_STR : to_global[local[k]];
            // The current size of ix.groups is offered as the new index, and emplace ignores it if
            // the triple is known. Triples A, B, A yield det_group 0, 1, 0 and two stored groups.
            auto [it, added] = group_of.emplace(t, static_cast<std::uint32_t>(ix.groups.size()));
            if (added) ix.groups.push_back(t);
            ix.det_group.push_back(it->second);
        }
        part = DetPart{};
    }
    // Row k of this vector belongs to row k of the detection columns, as long as they have not
    // been permuted yet.
    return det_ids;
}

/// The detection columns grouped by photo, in detection id order within a photo.
void order_detections(HomeIndex& ix, const std::vector<std::int64_t>& det_ids) {
    // Needs det_photo and det_ids in the same, still unpermuted order, so it runs before any
    // permute below.
    GroupOrder grouped = group_order(ix.det_photo, det_ids, ix.photo_id.size());
    // Has one entry more than there are photos: the detections of photo p are the rows from
    // det_start[p] up to det_start[p + 1], an empty range if it has none.
    ix.det_start = std::move(grouped.starts);
    const auto& order = grouped.order;
    // All per-detection columns follow the one order, det_group among them. ix.groups is left
    // alone, because det_group holds indexes into it and moving its entries would break them.
    permute(ix.det_photo, order);
    permute(ix.det_conf, order);
    permute(ix.det_flags, order);
    permute(ix.species, order);
    permute(ix.det_key, order);
    permute(ix.det_group, order);
    permute(ix.tax_order, order);
    permute(ix.common_name, order);
    permute(ix.breed, order);
    permute(ix.breed_lower, order);
    permute(ix.cover_score, order);
    permute(ix.aesthetics, order);
    permute(ix.iucn_score, order);
    permute(ix.iucn_code, order);
    permute(ix.focus_label, order);
    permute(ix.bbox, order);
    permute(ix.top_conf, order);
}

} // namespace

// Hands out the very text that read_photos runs.
std::string photo_query_sql() {
    return photo_query();
}

// Hands out the very text that read_detections runs.
std::string detection_query_sql() {
    return detection_query();
}

Result<HomeIndex> HomeIndex::build(db::Connection& conn, std::uint64_t gen) {
    return build_with(conn, gen, 0);
}

// The order of steps is fixed. Photos are read and sorted first, because each detection is
// resolved to a position in the sorted photo_id and stores that position; sorting photos later
// would make det_photo wrong. Detections are grouped last, once all parts are merged. An error in
// either stream returns at once and the half-filled index is discarded.
Result<HomeIndex> HomeIndex::build_with(db::Connection& conn, std::uint64_t gen,
                                        std::size_t workers) {
    // 0 (the production build): the worker count is chosen afresh for each stream.
    auto worker_count = [workers] { return workers ? workers : stream_worker_count(); };
    const bool trace = homeidx_trace_on();
    const auto started = std::chrono::steady_clock::now();
    HomeIndex ix = HomeIndex::empty(gen);
    {
        // Lives only in this block, so the temporary photo columns are freed before the detection
        // stream starts to allocate.
        PhotoExtras extras;
        if (auto read = read_photos(conn, worker_count(), ix, extras); !read)
            return std::unexpected(read.error());
        order_photos(ix, std::move(extras));
    }
    // Trace times all count from the start of the build, so the cost of a step is the difference
    // between two lines.
    if (trace) std::fprintf(stderr, "  photos read %lld ms\n", homeidx_elapsed_ms(started));
    auto det_ids = read_detections(conn, worker_count(), ix);
    if (!det_ids) return std::unexpected(det_ids.error());
    if (trace) std::fprintf(stderr, "  detections read %lld ms\n", homeidx_elapsed_ms(started));
    order_detections(ix, *det_ids);
    if (trace) std::fprintf(stderr, "  grouped %lld ms\n", homeidx_elapsed_ms(started));
    return ix;
}

} // namespace server::home_index
