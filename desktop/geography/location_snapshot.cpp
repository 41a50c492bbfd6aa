// Location snapshots: JSON both ways and the reads from `images`.
#include "desktop/geography/location_snapshot.hpp"

#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <string_view>

namespace server {
namespace {

template <class T> nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

Error snapshot_error(std::string_view key, std::string_view expected) {
    return Error{Errc::invalid_argument, fmt::format("snapshot: `{}` must be {}", key, expected)};
}

// An optional member read with `is` and `get`; null and absent read as nothing.
template <class T, class Is>
Result<std::optional<T>> optional_member(const nlohmann::json& object, std::string_view key, Is is,
                                         std::string_view expected) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    if (!is(*it)) return std::unexpected(snapshot_error(key, expected));
    return std::optional<T>(it->template get<T>());
}

// A cell that must be NULL or read as its type.
template <class T, class Get>
Result<std::optional<T>> snapshot_cell(const db::QueryResult& rows, std::size_t row,
                                       std::size_t col, Get get) {
    if (rows.is_null(row, col)) return std::optional<T>{};
    std::optional<T> value = get(row, col);
    if (!value)
        return fail(Errc::database, fmt::format("location column {} has an unexpected type",
                                                rows.column_name(col)));
    return value;
}

} // namespace

nlohmann::ordered_json location_snapshot_json(const LocationSnapshot& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["lat"] = or_null(s.lat);
    out["lon"] = or_null(s.lon);
    out["location"] = or_null(s.location);
    out["country"] = or_null(s.country);
    out["countryCode"] = or_null(s.country_code);
    out["accuracyM"] = or_null(s.accuracy_m);
    out["manual"] = s.manual;
    out["tripId"] = or_null(s.trip_id);
    out["preTrip"] = nlohmann::ordered_json::array(
        {or_null(s.pre_trip[0]), or_null(s.pre_trip[1]), or_null(s.pre_trip[2])});
    return out;
}

Result<LocationSnapshot> location_snapshot_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(snapshot_error("snapshot", "an object"));
    const auto is_number = [](const nlohmann::json& j) { return j.is_number(); };
    const auto is_text = [](const nlohmann::json& j) { return j.is_string(); };
    const auto is_integer = [](const nlohmann::json& j) {
        return j.is_number_integer() &&
               (!j.is_number_unsigned() ||
                j.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
    };
    LocationSnapshot s;
    auto manual = value.find("manual");
    if (manual == value.end())
        return std::unexpected(Error{Errc::invalid_argument, "missing field `manual`"});
    if (!manual->is_boolean()) return std::unexpected(snapshot_error("manual", "a boolean"));
    s.manual = manual->get<bool>();
    auto lat = optional_member<double>(value, "lat", is_number, "a number");
    auto lon = optional_member<double>(value, "lon", is_number, "a number");
    auto location = optional_member<std::string>(value, "location", is_text, "a text");
    auto country = optional_member<std::string>(value, "country", is_text, "a text");
    auto code = optional_member<std::string>(value, "countryCode", is_text, "a text");
    auto accuracy = optional_member<std::int64_t>(value, "accuracyM", is_integer, "an integer");
    auto trip = optional_member<std::int64_t>(value, "tripId", is_integer, "an integer");
    for (const Error* error :
         {lat ? nullptr : &lat.error(), lon ? nullptr : &lon.error(),
          location ? nullptr : &location.error(), country ? nullptr : &country.error(),
          code ? nullptr : &code.error(), accuracy ? nullptr : &accuracy.error(),
          trip ? nullptr : &trip.error()})
        if (error) return std::unexpected(*error);
    s.lat = *lat;
    s.lon = *lon;
    s.location = std::move(*location);
    s.country = std::move(*country);
    s.country_code = std::move(*code);
    s.accuracy_m = *accuracy;
    s.trip_id = *trip;
    auto pre = value.find("preTrip");
    if (pre != value.end() && !pre->is_null()) {
        if (!pre->is_array() || pre->size() != 3)
            return std::unexpected(snapshot_error("preTrip", "a list of three texts or nulls"));
        for (std::size_t k = 0; k < 3; ++k) {
            const nlohmann::json& item = (*pre)[k];
            if (item.is_null()) continue;
            if (!item.is_string())
                return std::unexpected(snapshot_error("preTrip", "a list of three texts or nulls"));
            s.pre_trip[k] = item.get<std::string>();
        }
    }
    return s;
}

Result<LocationSnapshot> location_snapshot_from_row(const db::QueryResult& rows, std::size_t row,
                                                    std::size_t first) {
    if (first + 11 > rows.column_count()) return fail(Errc::database, "missing location columns");
    auto as_double = [&](std::size_t r, std::size_t c) { return rows.get_double(r, c); };
    auto as_int = [&](std::size_t r, std::size_t c) { return rows.get_int64(r, c); };
    auto as_text = [&](std::size_t r, std::size_t c) { return rows.get_text(r, c); };
    auto lat = snapshot_cell<double>(rows, row, first, as_double);
    auto lon = snapshot_cell<double>(rows, row, first + 1, as_double);
    auto location = snapshot_cell<std::string>(rows, row, first + 2, as_text);
    auto country = snapshot_cell<std::string>(rows, row, first + 3, as_text);
    auto code = snapshot_cell<std::string>(rows, row, first + 4, as_text);
    auto accuracy = snapshot_cell<std::int64_t>(rows, row, first + 5, as_int);
    auto manual = snapshot_cell<bool>(
        rows, row, first + 6, [&](std::size_t r, std::size_t c) { return rows.get_bool(r, c); });
    auto trip = snapshot_cell<std::int64_t>(rows, row, first + 7, as_int);
    auto pre_location = snapshot_cell<std::string>(rows, row, first + 8, as_text);
    auto pre_country = snapshot_cell<std::string>(rows, row, first + 9, as_text);
    auto pre_code = snapshot_cell<std::string>(rows, row, first + 10, as_text);
    for (const Error* error :
         {lat ? nullptr : &lat.error(), lon ? nullptr : &lon.error(),
          location ? nullptr : &location.error(), country ? nullptr : &country.error(),
          code ? nullptr : &code.error(), accuracy ? nullptr : &accuracy.error(),
          manual ? nullptr : &manual.error(), trip ? nullptr : &trip.error(),
          pre_location ? nullptr : &pre_location.error(),
          pre_country ? nullptr : &pre_country.error(), pre_code ? nullptr : &pre_code.error()})
        if (error) return std::unexpected(*error);
    LocationSnapshot s;
    s.lat = *lat;
    s.lon = *lon;
    s.location = std::move(*location);
    s.country = std::move(*country);
    s.country_code = std::move(*code);
    s.accuracy_m = *accuracy;
    s.manual = manual->value_or(false);
    s.trip_id = *trip;
    s.pre_trip = {std::move(*pre_location), std::move(*pre_country), std::move(*pre_code)};
    return s;
}

LocationSnapshot read_location_snapshot(db::Connection& conn, std::int64_t image_id) {
    auto rows = conn.execute(std::string("SELECT ") + kLocationSnapshotColumns +
                                 " FROM images WHERE id = ?",
                             {image_id});
    if (!rows || rows->row_count() == 0) return {};
    auto snapshot = location_snapshot_from_row(*rows, 0, 0);
    return snapshot ? std::move(*snapshot) : LocationSnapshot{};
}

} // namespace server
