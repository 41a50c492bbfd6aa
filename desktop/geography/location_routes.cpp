// Location route handlers.
#include "desktop/geography/location_routes.hpp"

#include "core/collections/sql_fragments.hpp"
#include "desktop/geography/location_request.hpp"
#include "desktop/geography/location_write.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <set>

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxPhotos = 1000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Read<std::string> read_path_lr_id(const Request& request) {
    std::optional<std::string_view> lr_id = request.param("lr_id");
    if (!lr_id) return std::unexpected(Rejection{400, "missing path parameter `lr_id`"});
    return std::string(*lr_id);
}

template <class T> nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

Response ok_json(const nlohmann::ordered_json& body) {
    return Response::json(200, body.dump());
}

// The single edit: the answer, or the refusal as a response.
Response set_location_inner(ServerState& state, const std::string& lr_id,
                            const SetLocationBody& body) {
    LocationBatch batch;
    std::optional<ResolvedLocation> resolved;
    if (body.restore) {
        if (auto refused = check_restore(*body.restore))
            return location_error(refused->status, refused->message);
        batch = LocationRestoreBatch{{LocationRestore{lr_id, *body.restore}}};
    } else {
        auto checked = resolve_location_body(state, body);
        if (!checked) return location_error(checked.error().status, checked.error().message);
        resolved = std::move(*checked);
        if (resolved->clear)
            batch = LocationClearBatch{{lr_id}};
        else
            batch = LocationSetBatch{{lr_id}, *resolved};
    }
    auto written = set_locations(state, batch);
    if (!written)
        return location_error(
            500, logged_failure("the location could not be saved", written.error().message));
    if (written->empty()) return location_error(404, "image not found");
    const WrittenLocation& photo = written->front();

    // Keys in ascending byte order.
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    if (body.restore) {
        LocationSnapshot now;
        if (AppState* app = state.app()) {
            db::WriterGuard writer = app->db.writer.lock();
            now = read_location_snapshot(writer.conn(), photo.image_id);
        }
        answer["accuracyM"] = or_null(now.accuracy_m);
        answer["country"] = or_null(now.country);
        answer["countryCode"] = or_null(now.country_code);
        answer["lat"] = or_null(now.lat);
        answer["location"] = or_null(now.location);
        answer["lon"] = or_null(now.lon);
    } else if (resolved->clear) {
        for (const char* key : {"country", "countryCode", "lat", "location", "lon"})
            answer[key] = nullptr;
    } else {
        answer["accuracyM"] = resolved->accuracy_m;
        answer["country"] = or_null(resolved->country);
        answer["countryCode"] = or_null(resolved->country_code);
        answer["lat"] = resolved->lat;
        answer["location"] = or_null(resolved->label);
        answer["lon"] = resolved->lon;
    }
    answer["ok"] = true;
    answer["previous"] = location_snapshot_json(photo.previous);
    return ok_json(answer);
}

} // namespace

Result<Response> handle_get_location(ServerState& state, const Request& request) {
    Read<std::string> lr_id = read_path_lr_id(request);
    if (!lr_id) return lr_id.error().response();
    AppState* app = state.app();
    if (app == nullptr) return location_error(404, "image not found");
    LocationSnapshot snapshot;
    std::optional<std::string> place;
    {
        db::WriterGuard writer = app->db.writer.lock();
        auto found = writer->execute("SELECT id FROM images WHERE lr_id = ?", {*lr_id});
        if (!found || found->row_count() == 0 || !found->get_int64(0, 0))
            return location_error(404, "image not found");
        const std::int64_t id = *found->get_int64(0, 0);
        snapshot = read_location_snapshot(writer.conn(), id);
        auto label = writer->execute("SELECT " + std::string(collections::DISPLAY_LOCATION_SQL) +
                                         " FROM images i WHERE i.id = ?",
                                     {id});
        if (label && label->row_count() > 0) place = label->get_text(0, 0);
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["location"] = location_snapshot_json(snapshot);
    answer["ok"] = true;
    answer["place"] = or_null(place);
    return ok_json(answer);
}

Result<Response> handle_set_location(ServerState& state, const Request& request) {
    Read<std::string> lr_id = read_path_lr_id(request);
    if (!lr_id) return lr_id.error().response();
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return json.error().response();
    Read<SetLocationBody> body = read_set_location_body(*json);
    if (!body) return body.error().response();
    const Clock::time_point start = Clock::now();
    Response answer = set_location_inner(state, *lr_id, *body);
    log_set_location(*lr_id, ms_since(start));
    return answer;
}

Result<Response> handle_set_locations(ServerState& state, const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return json.error().response();
    Read<SetLocationsBody> body = read_set_locations_body(*json);
    if (!body) return body.error().response();
    const Clock::time_point start = Clock::now();
    LocationBatch batch;
    std::vector<std::string> requested;
    if (!body->restores.empty()) {
        if (body->restores.size() > kMaxPhotos) return location_error(400, "too many photos");
        for (const LocationRestore& pair : body->restores) {
            if (auto refused = check_restore(pair.snapshot))
                return location_error(refused->status, refused->message);
            requested.push_back(pair.lr_id);
        }
        batch = LocationRestoreBatch{body->restores};
    } else {
        if (!body->body) return location_error(400, "body or restores required");
        requested = body->lr_ids;
        if (body->body->restore) {
            if (auto refused = check_restore(*body->body->restore))
                return location_error(refused->status, refused->message);
            LocationRestoreBatch pairs;
            for (const std::string& lr_id : requested)
                pairs.pairs.push_back(LocationRestore{lr_id, *body->body->restore});
            batch = std::move(pairs);
        } else {
            auto resolved = resolve_location_body(state, *body->body);
            if (!resolved) return location_error(resolved.error().status, resolved.error().message);
            if (resolved->clear)
                batch = LocationClearBatch{requested};
            else
                batch = LocationSetBatch{requested, std::move(*resolved)};
        }
        if (requested.size() > kMaxPhotos) return location_error(400, "too many photos");
    }
    auto written = set_locations(state, batch);
    if (!written)
        return location_error(
            500, logged_failure("the location could not be saved", written.error().message));
    log_set_location("batch:" + std::to_string(requested.size()), ms_since(start));

    std::set<std::string, std::less<>> done;
    nlohmann::ordered_json previous = nlohmann::ordered_json::array();
    for (const WrittenLocation& photo : *written) {
        done.insert(photo.lr_id);
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["lrId"] = photo.lr_id;
        item["snapshot"] = location_snapshot_json(photo.previous);
        previous.push_back(std::move(item));
    }
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (const std::string& lr_id : requested)
        if (!done.contains(lr_id)) missing.push_back(lr_id);
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["missing"] = std::move(missing);
    answer["ok"] = true;
    answer["previous"] = std::move(previous);
    answer["written"] = written->size();
    return ok_json(answer);
}

} // namespace server
