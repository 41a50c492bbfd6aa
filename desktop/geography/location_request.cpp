// Reading the location bodies and resolving a requested location.
#include "desktop/geography/location_request.hpp"

#include "core/geo/country_index.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace server {
namespace {

constexpr std::string_view kBodyRejection =
    "Failed to deserialize the JSON body into the target type: ";
constexpr std::int64_t kDefaultAccuracyM = 1000;
constexpr std::int64_t kMaxAccuracyM = 20'000'000;
constexpr std::int64_t kCountryAccuracyM = 500'000;

Rejection body_rejection(std::string_view reason) {
    return Rejection{422, std::string(kBodyRejection) + std::string(reason)};
}

bool point_in_range(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 &&
           std::fabs(lon) <= 180.0;
}

// The member `key` of an object, or nothing when absent or null.
const nlohmann::json* present(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Read<LocationSnapshot> read_snapshot(const nlohmann::json& value) {
    auto snapshot = location_snapshot_from_json(value);
    if (!snapshot) return std::unexpected(body_rejection(snapshot.error().message));
    return std::move(*snapshot);
}

} // namespace

Read<SetLocationBody> read_set_location_body(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(body_rejection("expected an object"));
    JsonFields fields(body);
    SetLocationBody out;
    out.country_code = fields.text("country_code");
    out.lat = fields.number("lat");
    out.lon = fields.number("lon");
    out.location = fields.text("location");
    out.accuracy_m = fields.int64("accuracy_m");
    out.clear = fields.boolean("clear");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    if (const nlohmann::json* restore = present(body, "restore")) {
        auto snapshot = read_snapshot(*restore);
        if (!snapshot) return std::unexpected(snapshot.error());
        out.restore = std::move(*snapshot);
    }
    return out;
}

Read<SetLocationsBody> read_set_locations_body(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(body_rejection("expected an object"));
    JsonFields fields(body);
    SetLocationsBody out;
    out.lr_ids = fields.text_list("lrIds").value_or(std::vector<std::string>{});
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    if (const nlohmann::json* inner = present(body, "body")) {
        auto read = read_set_location_body(*inner);
        if (!read) return std::unexpected(read.error());
        out.body = std::move(*read);
    }
    if (const nlohmann::json* restores = present(body, "restores")) {
        if (!restores->is_array())
            return std::unexpected(body_rejection("`restores` must be a list"));
        out.restores.reserve(restores->size());
        for (const nlohmann::json& pair : *restores) {
            if (!pair.is_object())
                return std::unexpected(body_rejection("`restores` items must be objects"));
            auto lr_id = pair.find("lrId");
            if (lr_id == pair.end()) return std::unexpected(body_rejection("missing field `lrId`"));
            if (!lr_id->is_string())
                return std::unexpected(body_rejection("`lrId` must be a text"));
            auto snapshot = pair.find("snapshot");
            if (snapshot == pair.end())
                return std::unexpected(body_rejection("missing field `snapshot`"));
            auto read = read_snapshot(*snapshot);
            if (!read) return std::unexpected(read.error());
            out.restores.push_back(LocationRestore{lr_id->get<std::string>(), std::move(*read)});
        }
    }
    return out;
}

std::optional<LocationRefusal> check_restore(const LocationSnapshot& snapshot) {
    if (!snapshot.lat && !snapshot.lon) return std::nullopt;
    if (snapshot.lat && snapshot.lon && point_in_range(*snapshot.lat, *snapshot.lon))
        return std::nullopt;
    return LocationRefusal{400, "lat/lon out of range"};
}

std::expected<ResolvedLocation, LocationRefusal>
resolve_location_body(const ServerState& state, const SetLocationBody& body) {
    if (body.clear.value_or(false)) return ResolvedLocation{.clear = true};
    const AppState* app = state.app();
    const geo::GeoIndex* index = app != nullptr ? app->geo_index.get() : nullptr;
    if (index == nullptr) return std::unexpected(LocationRefusal{500, "geo index unavailable"});
    if (body.lat && body.lon) {
        if (!point_in_range(*body.lat, *body.lon))
            return std::unexpected(LocationRefusal{400, "lat/lon out of range"});
        const geo::GeoResult found =
            index->lookup(static_cast<float>(*body.lat), static_cast<float>(*body.lon));
        std::optional<std::string_view> typed;
        if (body.location) typed = *body.location;
        geo::PointPlace place = geo::label_and_country_for_point(found, typed);
        const std::int64_t accuracy =
            body.accuracy_m && *body.accuracy_m >= 1 && *body.accuracy_m <= kMaxAccuracyM
                ? *body.accuracy_m
                : kDefaultAccuracyM;
        return ResolvedLocation{false,
                                std::move(place.label),
                                std::move(place.country),
                                std::move(place.code),
                                *body.lat,
                                *body.lon,
                                accuracy};
    }
    if (body.country_code && !body.country_code->empty()) {
        std::optional<geo::CountryPoint> country = index->resolve_country(*body.country_code);
        if (!country) return std::unexpected(LocationRefusal{400, "unknown_country"});
        return ResolvedLocation{false,        country->name, country->name,    country->code,
                                country->lat, country->lon,  kCountryAccuracyM};
    }
    return std::unexpected(LocationRefusal{400, "country_code or lat/lon required"});
}

Response location_error(int status, std::string_view message) {
    return Response::json(status, nlohmann::json{{"error", message}, {"ok", false}}.dump());
}

} // namespace server
