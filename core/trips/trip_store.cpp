// Trip rows: list, save, delete and the stage link.
#include "core/trips/trip_store.hpp"

#include "core/common/text.hpp"
#include "core/db/transaction.hpp"

#include <string>

namespace trips {
namespace {

// The family of a trip: its parent for a stage, itself otherwise.
std::int64_t family(const Trip& trip) {
    // A trip and its stages thus share one value: trip 3 and its stage 7 both give 3. list uses
    // this to keep relatives out of each other's overlaps.
    return trip.parent_id.value_or(trip.id);
}

// What set_parent has to know of a trip: its dates as ISO text, which can be compared as they are,
// and whether it is already a stage.
struct Dates {
    std::string start, end;
    std::optional<std::int64_t> parent_id;
};

// An unknown id and a failed query both give nothing; set_parent reports either one as
// unknown_trip.
std::optional<Dates> read_dates(db::Connection& conn, std::int64_t id) {
    auto rows = conn.execute("SELECT CAST(start_date AS VARCHAR), CAST(end_date AS VARCHAR), "
                             "parent_id FROM trips WHERE id = ?",
                             {id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return Dates{rows->get_text(0, 0).value_or(""), rows->get_text(0, 1).value_or(""),
                 rows->get_int64(0, 2)};
}

} // namespace

// One query brings the rows, then each pair of trips is compared in memory, so that part grows
// with the square of their number. Both ends of a trip count as its days: one that ends on
// 2024-05-03 overlaps one that starts on 2024-05-03.
Result<std::vector<Trip>> list(db::Connection& conn) {
    // own counts the photos linked to a row itself, family sums these counts under the parent.
    // With 4 photos on a trip and 3 on its only stage, the trip shows 7 and the stage 3. The left
    // joins keep trips without photos, which show 0. The cast is needed because DuckDB sums BIGINT
    // values into a wider type, while the column is read as a 64-bit integer.
    auto rows = conn.query(
        "WITH own AS (SELECT trip_id, count(*) AS n FROM images WHERE trip_id IS NOT NULL "
        "GROUP BY trip_id), family AS (SELECT COALESCE(t.parent_id, t.id) AS id, sum(own.n) AS n "
        "FROM own JOIN trips t ON t.id = own.trip_id GROUP BY 1) "
        "SELECT t.id, CAST(t.start_date AS VARCHAR), CAST(t.end_date AS VARCHAR), t.name, "
        "t.place, t.lat, t.lon, t.accuracy_m, t.country, t.country_code, "
        "CAST(CASE WHEN t.parent_id IS NULL THEN COALESCE(family.n, 0) ELSE COALESCE(own.n, 0) "
        "END AS BIGINT), t.parent_id "
        "FROM trips t LEFT JOIN own ON own.trip_id = t.id LEFT JOIN family ON family.id = t.id "
        "ORDER BY t.start_date, t.end_date, t.id");
    if (!rows) return std::unexpected(rows.error());
    std::vector<Trip> out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        Trip trip;
        trip.id = rows->get_int64(r, 0).value_or(0);
        trip.start = rows->get_text(r, 1).value_or("");
        trip.end = rows->get_text(r, 2).value_or("");
        trip.name = rows->get_text(r, 3);
        trip.place = rows->get_text(r, 4);
        trip.lat = rows->get_double(r, 5);
        trip.lon = rows->get_double(r, 6);
        trip.accuracy_m = rows->get_int64(r, 7);
        trip.country = rows->get_text(r, 8);
        trip.country_code = rows->get_text(r, 9);
        trip.placed = rows->get_int64(r, 10).value_or(0);
        trip.parent_id = rows->get_int64(r, 11);
        out.push_back(std::move(trip));
    }
    // ISO texts order like the dates, so the overlap test compares them as text.
    for (Trip& trip : out)
        for (const Trip& other : out)
            if (other.id != trip.id && family(other) != family(trip) && other.start <= trip.end &&
                trip.start <= other.end)
                trip.overlaps.push_back(other.id);
    return out;
}

Result<std::int64_t> save(db::Connection& conn, std::optional<std::int64_t> id, const Ymd& start,
                          const Ymd& end, std::optional<std::string_view> name,
                          const std::optional<ResolvedPlace>& place) {
    // Checked before any statement runs, so a refused range leaves the stored trip as it was.
    if (end < start) return fail(Errc::invalid_argument, "end_before_start");
    std::optional<std::string> stored_name;
    if (name) {
        const std::string_view trimmed = common::trim_unicode(*name);
        if (!trimmed.empty()) stored_name = std::string(trimmed);
    }
    // The order must match the placeholders of both statements below: start, end, name, then the
    // six place values. The UPDATE takes the id as its tenth parameter.
    std::vector<db::Param> params{start.iso(), end.iso(), stored_name};
    if (place) {
        params.insert(params.end(), {place->place, place->lat, place->lon, place->accuracy_m,
                                     place->country, place->country_code});
    } else {
        // One null for each place column. They are bound rather than left out, so rewriting a trip
        // without a place clears the place stored before.
        for (int i = 0; i < 6; ++i)
            params.emplace_back(nullptr);
    }
    if (!id) {
        auto rows = conn.execute(
            "INSERT INTO trips (start_date, end_date, name, place, lat, lon, accuracy_m, country, "
            "country_code) VALUES (CAST(? AS DATE), CAST(? AS DATE), ?, ?, ?, ?, ?, ?, ?) "
            "RETURNING id",
            params);
        if (!rows) return std::unexpected(rows.error());
        if (rows->row_count() == 0 || !rows->get_int64(0, 0))
            return fail(Errc::database, "insert returned no id");
        return *rows->get_int64(0, 0);
    }
    params.emplace_back(*id);
    auto updated = conn.execute(
        "UPDATE trips SET start_date = CAST(? AS DATE), end_date = CAST(? AS DATE), name = ?, "
        "place = ?, lat = ?, lon = ?, accuracy_m = ?, country = ?, country_code = ? WHERE id = ?",
        params);
    if (!updated) return std::unexpected(updated.error());
    // An UPDATE that matches no row is not an error, so whether the id exists is asked separately.
    auto exists = conn.execute("SELECT EXISTS (SELECT 1 FROM trips WHERE id = ?)", {*id});
    if (!exists) return std::unexpected(exists.error());
    if (!exists->get_bool(0, 0).value_or(false)) return fail(Errc::not_found, "trip not found");
    return *id;
}

Result<bool> remove(db::Connection& conn, std::int64_t id) {
    // One transaction: a failure between the statements would leave stages that still place
    // photos under a trip that no longer exists.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto removed = tx->execute("DELETE FROM trips WHERE id = ?", {id});
    if (!removed) return std::unexpected(removed.error());
    auto stages = tx->execute("DELETE FROM trips WHERE parent_id = ?", {id});
    if (!stages) return std::unexpected(stages.error());
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    // Looks at the first DELETE alone: rows removed as stages do not count as the trip having
    // existed.
    return removed->rows_changed() > 0;
}

std::expected<void, TripError> set_parent(db::Connection& conn, std::int64_t id,
                                          std::optional<std::int64_t> parent) {
    if (parent) {
        const std::optional<Dates> outer = read_dates(conn, *parent);
        if (!outer || outer->parent_id || *parent == id)
            return std::unexpected(TripError::unknown_trip);
        const std::optional<Dates> stage = read_dates(conn, id);
        if (!stage) return std::unexpected(TripError::unknown_trip);
        // Equal dates pass, so a stage may cover its whole trip. Comparing text is enough because
        // ISO dates with four-digit years sort like the dates themselves.
        if (stage->start < outer->start || stage->end > outer->end)
            return std::unexpected(TripError::stage_outside_trip);
    }
    // Without a parent the column is set to NULL, which turns a stage back into a trip of its own.
    auto linked = conn.execute("UPDATE trips SET parent_id = ? WHERE id = ?", {parent, id});
    if (!linked) return std::unexpected(TripError::unknown_trip);
    return {};
}

} // namespace trips
