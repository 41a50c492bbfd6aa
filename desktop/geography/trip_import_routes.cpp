// Trip import handlers.
#include "desktop/geography/trip_import_routes.hpp"

#include "core/trips/placement.hpp"
#include "core/trips/trip_store.hpp"
#include "desktop/geography/location_request.hpp"
#include "desktop/geography/trip_places.hpp"
#include "desktop/geography/trip_routes.hpp"
#include "desktop/geography/trips_changed.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Turns CSV text from a request body into trip lines, then either reports what an import would do
// or stores the lines. Both handlers take the same path: the body gives the text, import_lines
// parses it and resolves the places, and the result is compared with a list of known trips that
// grows as lines are accepted. Because the list and the comparison are shared, the preview marks
// the same duplicates as the import as long as the stored trips do not change in between. The
// preview works on a read connection; the import holds the writer and wraps its saves in one
// transaction.
Read<std::string> csv_of(const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return std::unexpected(json.error());
    JsonFields fields(*json);
    if (auto texts = refuse_null_texts(*json, {"csv"}); !texts)
        return std::unexpected(texts.error());
    std::string csv = fields.text("csv").value_or("");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return csv;
}

// A line is compared by its dates, name and resolved place, so it can be judged only after its
// place has been resolved.
bool duplicate(const std::vector<::trips::Trip>& known, const ImportTrip& trip) {
    return ::trips::is_duplicate(known, trip.start, trip.end, trip.name, trip.place);
}

} // namespace

// Works without any database connection, so both handlers run it before they take a lock. The
// output keeps one entry per line read, in the same order, failed lines included.
ImportRead import_lines(const ServerState& state, std::string_view text) {
    ::trips::CsvRead read = ::trips::read_csv(text);
    ImportRead out{{}, read.separator, read.order, read.header};
    out.lines.reserve(read.lines.size());
    for (::trips::CsvEntry& entry : read.lines) {
        // The error given here is a placeholder, since the result needs some value at
        // construction; both branches below overwrite it. The raw text is moved out of the entry,
        // while entry.result is still read afterwards.
        ImportLine line{std::unexpected(::trips::TripError::unknown_place), std::move(entry.raw),
                        entry.line};
        if (!entry.result) {
            line.result = std::unexpected(entry.result.error());
        } else {
            const ::trips::TripInput& input = *entry.result;
            // Success can also mean "no place": the inner optional is then empty and the line
            // still counts as readable.
            auto place = optional_place(state, input.place, input.lat, input.lon, input.radius_km);
            if (place)
                line.result = ImportTrip{input.start, input.end, input.name, std::move(*place)};
            else
                line.result = std::unexpected(place.error());
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

::trips::Trip as_known(const ImportTrip& trip) {
    ::trips::Trip known;
    known.start = trip.start.iso();
    known.end = trip.end.iso();
    known.name = trip.name;
    if (trip.place) {
        known.place = trip.place->place;
        known.lat = trip.place->lat;
        known.lon = trip.place->lon;
        known.accuracy_m = trip.place->accuracy_m;
    }
    return known;
}

// Stores nothing. The read connection stays held while the rows are built, because the photo count
// of a line is queried on it too.
Result<Response> handle_trips_import_preview(ServerState& state, const Request& request) {
    Read<std::string> csv = csv_of(request);
    if (!csv) return csv.error().response();
    const ImportRead read = import_lines(state, *csv);
    AppState* app = state.app();
    if (app == nullptr) return location_error(500, "database unavailable");
    db::ReadGuard reader = app->db.read_pool.lock();
    std::vector<::trips::Trip> known =
        ::trips::list(reader.conn()).value_or(std::vector<::trips::Trip>{});
    nlohmann::json rows = nlohmann::json::array();
    for (const ImportLine& line : read.lines) {
        nlohmann::json row = nlohmann::json::object();
        row["line"] = line.line;
        row["raw"] = line.raw;
        row["ok"] = line.result.has_value();
        // A failed line gets four keys and ends here; the code below dereferences the result and
        // must not be reached without a value.
        if (!line.result) {
            row["error"] = ::trips::error_code(line.result.error());
            rows.push_back(std::move(row));
            continue;
        }
        const ImportTrip& trip = *line.result;
        const bool is_duplicate = duplicate(known, trip);
        if (!is_duplicate) known.push_back(as_known(trip));
        // Stays 0 for a line without a place, and also when the count fails.
        std::int64_t photos = 0;
        if (trip.place)
            photos = ::trips::eligible_in(reader.conn(), trip.start, trip.end).value_or(0);
        row["duplicate"] = is_duplicate;
        row["start"] = trip.start.iso();
        row["end"] = trip.end.iso();
        row["name"] = trip.name ? nlohmann::json(*trip.name) : nlohmann::json(nullptr);
        row["place"] =
            trip.place ? ::trips::resolved_place_json(*trip.place) : nlohmann::json(nullptr);
        row["photos"] = photos;
        rows.push_back(std::move(row));
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["dateOrder"] = ::trips::date_order_text(read.order);
    // Wrapped in a string because the JSON library would store a bare char as a number: a comma
    // would come out as 44.
    answer["delimiter"] = std::string(1, read.separator);
    answer["header"] = read.header;
    answer["ok"] = true;
    answer["rows"] = std::move(rows);
    return Response::json(200, answer.dump());
}

// Places are resolved before the writer is taken, which keeps that work out of the time other
// writes have to wait.
Result<Response> handle_trips_import(ServerState& state, const Request& request) {
    Read<std::string> csv = csv_of(request);
    if (!csv) return csv.error().response();
    const ImportRead read = import_lines(state, *csv);
    AppState* app = state.app();
    if (app == nullptr) return location_error(500, "database unavailable");
    std::uint64_t created = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t skipped = 0;
    {
        // The writer is held from the known list to the COMMIT, so no other write interleaves.
        db::WriterGuard writer = app->db.writer.lock();
        std::vector<::trips::Trip> known =
            ::trips::list(writer.conn()).value_or(std::vector<::trips::Trip>{});
        (void)writer->exec("BEGIN TRANSACTION");
        for (const ImportLine& line : read.lines) {
            // An unreadable line is counted and passed over without ending the import, whereas a
            // failed save gives up the whole table.
            if (!line.result) {
                ++skipped;
                continue;
            }
            const ImportTrip& trip = *line.result;
            if (duplicate(known, trip)) {
                ++duplicates;
                continue;
            }
            auto saved = ::trips::save(writer.conn(), std::nullopt, trip.start, trip.end, trip.name,
                                       trip.place);
            if (!saved) {
                // The database has aborted the transaction: nothing of the import can be kept.
                (void)writer->exec("ROLLBACK");
                return location_error(500, "commit_failed");
            }
            ++created;
            // Added only after the save succeeded, so a later equal line counts as a duplicate of
            // a row that is part of this transaction.
            known.push_back(as_known(trip));
        }
        if (!writer->exec("COMMIT")) {
            (void)writer->exec("ROLLBACK");
            return location_error(500, "commit_failed");
        }
    }
    // Runs after the block has released the writer, and once for the whole import instead of per
    // trip. With nothing created there is nothing new to place, and "moved" is 0.
    const std::uint64_t moved = created > 0 ? trips_changed(state) : 0;
    nlohmann::json answer = {{"created", created},
                             {"duplicates", duplicates},
                             {"moved", moved},
                             {"ok", true},
                             {"skipped", skipped}};
    return Response::json(200, answer.dump());
}

} // namespace server
