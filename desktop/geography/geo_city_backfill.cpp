// City-label batches: selection by half-degree cell, one place search per cell, one write.
#include "desktop/geography/geo_city_backfill.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/writer_db.hpp"
#include "core/geo/place_label.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace server {
namespace {

// Labels positioned photos in batches: the writer is locked to pick photos without a label,
// released while labels are computed, then locked again to store them. NULL in geo_city means
// still to do, while an empty string means looked up with nothing near, so such a photo leaves the
// queue. Places come from the taxonomy when it offers them, and the built-in index stands in for a
// cell whose search fails. The batch's sort order matters, because grouping only joins neighbours
// in the list.
constexpr std::string_view kPlacesMarker = "geo_city_places_v3";
constexpr double kSearchKm = 40.0;
// Two parameters are bound per photo, so a full slice carries 1000.
constexpr std::size_t kSlice = 500;

// The half-degree cell index of a coordinate: NaN as 0, beyond the 64-bit range saturated.
std::int64_t half_degree(double degrees) {
    // Floor rather than truncation keeps cells equally wide around zero: 48.86 gives 97, and -0.1
    // gives -1 instead of sharing cell 0.
    const double cell = std::floor(degrees * 2);
    if (std::isnan(cell)) return 0;
    // The bound is 2^63, the first double too large for the type; converting it or anything beyond
    // would be undefined behaviour, hence the inclusive test.
    if (cell >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (cell <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cell);
}

std::vector<CityPoint> select_batch(db::Connection& conn, std::size_t limit) {
    std::vector<CityPoint> out;
    // Sorting by the same floor(x * 2) as half_degree puts the photos of one cell side by side; id
    // makes the order repeatable. The limit is capped at 2^30 before the signed conversion.
    auto rows = conn.execute(
        "SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE), country FROM images WHERE geo_city "
        "IS NULL AND lat IS NOT NULL AND lon IS NOT NULL ORDER BY floor(lat * 2), "
        "floor(lon * 2), id LIMIT ?",
        {static_cast<std::int64_t>(std::min<std::size_t>(limit, 1u << 30))});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lat = rows->get_double(r, 1);
        auto lon = rows->get_double(r, 2);
        if (!id || !lat || !lon) continue;
        out.push_back({*id, *lat, *lon, rows->get_text(r, 3)});
    }
    return out;
}

// The view points into the photo's own country text, so the photo must outlive it.
std::optional<std::string_view> extra_of(const CityPoint& photo) {
    if (!photo.country) return std::nullopt;
    return std::string_view(*photo.country);
}

std::string built_in_label(const geo::CityIndex* cities, const CityPoint& photo) {
    if (!cities) return {};
    return geo::city_label(*cities, photo.lat, photo.lon, extra_of(photo)).value_or("");
}

// Labels of one half-degree group, in order.
std::vector<std::string> group_labels(const CityLabelSources& sources,
                                      const std::vector<CityPoint>& group) {
    std::vector<std::string> labels;
    if (sources.places) {
        std::vector<std::pair<double, double>> points;
        for (const CityPoint& photo : group)
            points.emplace_back(photo.lat, photo.lon);
        // One list per point is expected; an error or a different number of lists falls through to
        // the built-in index for the whole group.
        auto candidates = sources.places(points);
        // A failed search labels the group from the built-in index rather than leaving it
        // with empty labels that would never be looked at again.
        if (candidates && candidates->size() == group.size()) {
            for (std::size_t i = 0; i < group.size(); ++i) {
                auto chosen = geo::pick_place((*candidates)[i], group[i].lat, group[i].lon);
                labels.push_back(chosen ? geo::place_label(chosen->name, extra_of(group[i])) : "");
            }
            return labels;
        }
    }
    for (const CityPoint& photo : group)
        labels.push_back(built_in_label(sources.cities, photo));
    return labels;
}

// Labels pair with photos by position, so both lists must have the same length.
void write_labels(db::Connection& conn, const std::vector<CityPoint>& photos,
                  const std::vector<std::string>& labels) {
    bool ok = conn.exec("BEGIN TRANSACTION").has_value();
    // A failed BEGIN skips the loop and a failed slice ends it; 1200 photos go out as 500, 500 and
    // 200.
    for (std::size_t from = 0; ok && from < photos.size(); from += kSlice) {
        const std::size_t to = std::min(photos.size(), from + kSlice);
        std::string values;
        std::vector<db::Param> params;
        for (std::size_t i = from; i < to; ++i) {
            values += i == from ? "(?, ?)" : ", (?, ?)";
            params.emplace_back(photos[i].id);
            params.emplace_back(labels[i]);
        }
        ok = conn.execute("UPDATE images SET geo_city = v.label FROM (VALUES " + values +
                              ") AS v(id, label) WHERE images.id = v.id",
                          params)
                 .has_value();
    }
    // Reaching past this line means some step failed: the bulk work is rolled back and the photos
    // are updated one at a time, with results ignored.
    if (ok && conn.exec("COMMIT")) return;
    (void)conn.exec("ROLLBACK");
    (void)conn.exec("BEGIN TRANSACTION");
    for (std::size_t i = 0; i < photos.size(); ++i)
        (void)conn.execute("UPDATE images SET geo_city = ? WHERE id = ?",
                           {labels[i], photos[i].id});
    (void)conn.exec("COMMIT");
}

} // namespace

std::uint64_t run_geo_city_backfill_with(db::WriterDb& writer, const CityLabelSources& sources,
                                         std::size_t limit) {
    std::vector<CityPoint> photos;
    {
        // This scope ends before the labels are computed, so other users of the writer don't wait
        // for the place searches.
        auto guard = writer.lock();
        auto& conn = guard.conn();
        // Without places the marker stays untouched, so labels made from the built-in index are
        // still reset once places become available.
        if (sources.places && database_migrations::get_setting(conn, kPlacesMarker, "0") != "1") {
            // Every label is computed again once from the populated places; failures of the
            // reset and of the marker are ignored (the batch goes on either way).
            auto cleared =
                conn.execute("UPDATE images SET geo_city = NULL WHERE geo_city IS NOT NULL");
            (void)database_migrations::set_setting(conn, kPlacesMarker, "1");
            applog::durable(fmt::format("[lieux] {} lieu(x) deduit(s) remis en file ({})",
                                        cleared ? cleared->rows_changed() : 0, kPlacesMarker));
        }
        photos = select_batch(conn, limit);
    }
    if (photos.empty()) return 0;

    const std::vector<std::string> labels = city_labels(sources, photos);
    auto guard = writer.lock();
    write_labels(guard.conn(), photos, labels);
    // Counts the photos selected, whether or not their labels could be written.
    return photos.size();
}

std::vector<std::string> city_labels(const CityLabelSources& sources,
                                     const std::vector<CityPoint>& points) {
    std::vector<std::string> labels;
    labels.reserve(points.size());
    for (std::size_t from = 0; from < points.size();) {
        std::size_t to = from + 1;
        const auto cell = std::pair{half_degree(points[from].lat), half_degree(points[from].lon)};
        // Extends the group while the next point shares the cell: (48.9, 2.3) and (48.6, 2.4) are
        // both (97, 4), while (49.1, 2.3) starts (98, 4). Unsorted points still get correct
        // labels, at the cost of more searches.
        while (to < points.size() &&
               std::pair{half_degree(points[to].lat), half_degree(points[to].lon)} == cell)
            ++to;
        const std::vector<CityPoint> group(points.begin() + from, points.begin() + to);
        for (std::string& label : group_labels(sources, group))
            labels.push_back(std::move(label));
        from = to;
    }
    return labels;
}

CityLabelSources city_label_sources(const ServerState& state) {
    CityLabelSources sources;
    sources.cities = &geo::CityIndex::bundled();
    AppState* app = state.app();
    if (!app) return sources;
    bool available = false;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        // The lock covers just this check; the search locks again for each group.
        available = app->taxonomy && app->taxonomy->has_geo() && app->taxonomy->has_geo_places();
    }
    if (available)
        sources.places = [app](const std::vector<std::pair<double, double>>& points)
            -> Result<std::vector<std::vector<geo::City>>> {
            std::lock_guard lock(app->taxonomy_mutex);
            // The taxonomy may have gone since the check above; the error makes group_labels use
            // the built-in index. The captured pointer requires the state to outlive these
            // sources.
            if (!app->taxonomy) return fail(Errc::unavailable, "no taxonomy open");
            return app->taxonomy->places_near_many(points, kSearchKm);
        };
    return sources;
}

std::uint64_t run_geo_city_backfill(const ServerState& state, std::size_t limit) {
    AppState* app = state.app();
    if (!app) return 0;
    // Sources are built anew for each batch, so places that become available later are used from
    // the next one.
    return run_geo_city_backfill_with(app->db.writer, city_label_sources(state), limit);
}

std::uint64_t geo_city_remaining(const ServerState& state) {
    AppState* app = state.app();
    if (!app) return 0;
    auto guard = app->db.writer.lock();
    // Same condition as select_batch, so photos labelled with an empty string aren't counted.
    auto rows = guard.conn().query("SELECT count(*) FROM images WHERE geo_city IS NULL AND lat IS "
                                   "NOT NULL AND lon IS NOT NULL");
    if (!rows || rows->row_count() == 0) return 0;
    auto count = rows->get_int64(0, 0);
    return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

} // namespace server
