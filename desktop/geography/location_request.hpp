// The bodies of the location routes, their reading, and the check that turns a requested
// location into what is stored (completed from the country index), with its refusals.
#pragma once

#include "desktop/geography/location_snapshot.hpp"
#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The requested location of one edit; every key optional.
struct SetLocationBody {
    std::optional<std::string> country_code;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> location;
    std::optional<std::int64_t> accuracy_m;
    std::optional<bool> clear;
    std::optional<LocationSnapshot> restore;
};

/// One photo and the state to write back on it.
struct LocationRestore {
    std::string lr_id;
    LocationSnapshot snapshot;
};

/// The bulk edit: photos with one body, or restore pairs.
struct SetLocationsBody {
    std::vector<std::string> lr_ids;
    std::optional<SetLocationBody> body;
    std::vector<LocationRestore> restores;
};

/// What a checked body asks for: a clear, or a complete location.
struct ResolvedLocation {
    bool clear = false;
    std::optional<std::string> label;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    double lat = 0;
    double lon = 0;
    std::int64_t accuracy_m = 0;
};

/// A refusal of the location routes: its status and message.
struct LocationRefusal {
    int status = 400;
    std::string message;
};

/// Reads a `SetLocationBody` from a JSON object (snake_case keys, "restore" a snapshot). A
/// value that is not an object or a member of the wrong type is the frame's 422 rejection.
Read<SetLocationBody> read_set_location_body(const nlohmann::json& body);

/// Reads a `SetLocationsBody` ("lrIds", "body", "restores" with "lrId" and "snapshot" each
/// required); failures as `read_set_location_body`.
Read<SetLocationsBody> read_set_locations_body(const nlohmann::json& body);

/// The refusal of a snapshot to restore whose point is not one: "lat" and "lon" must be both
/// absent, or both finite and within ±90 and ±180 (400 "lat/lon out of range"). Nothing when
/// the snapshot may be written.
std::optional<LocationRefusal> check_restore(const LocationSnapshot& snapshot);

/// Checks `body`, first rule that applies: "clear" true is a clear; without a country index
/// 500 "geo index unavailable"; a point (both finite, in range, else 400 "lat/lon out of
/// range") gets the country found at it, the trimmed "location" (else the country name) as its
/// label and "accuracy_m" when within 1..20,000,000 (else 1000); a "country_code" the index
/// knows (else 400 "unknown_country") gives the country's name, code and representative point
/// with 500000 m; otherwise 400 "country_code or lat/lon required".
std::expected<ResolvedLocation, LocationRefusal> resolve_location_body(const ServerState& state,
                                                                       const SetLocationBody& body);

/// The answer of a refusal: `status` with {"error": message, "ok": false}. Never fails.
Response location_error(int status, std::string_view message);

} // namespace server
