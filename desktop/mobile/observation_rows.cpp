// Reading an observation row into the document the phone reads back.
#include "desktop/mobile/observation_rows.hpp"

#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/observation_records.hpp"
#include "desktop/mobile/zone_entries.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace server {
namespace {

nlohmann::json opt_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

std::optional<std::vector<std::optional<std::int64_t>>>
observation_links_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<std::optional<std::int64_t>> links;
    for (const auto& item : json) {
        if (item.is_null()) links.emplace_back();
        else if (item.is_number_integer()) links.emplace_back(item.get<std::int64_t>());
        else return std::nullopt;
    }
    return links;
}

std::optional<ObservationRow> observation_row(const ServerState& state, std::string_view id) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader.conn().execute(
        "SELECT status, payload, COALESCE(revision, 0), photo_lr_id, device_id, stored_path, "
        "image_digest FROM mobile_observations WHERE id = ?",
        {std::string(id)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return ObservationRow{rows->get_text(0, 0).value_or(""), rows->get_text(0, 1).value_or(""),
                          rows->get_int64(0, 2).value_or(0), rows->get_text(0, 3),
                          rows->get_text(0, 4),                rows->get_text(0, 5),
                          rows->get_text(0, 6).value_or("")};
}

std::optional<std::pair<std::string, std::string>> stored_observation(const ServerState& state,
                                                          std::string_view id) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader.conn().execute(
        "SELECT image_digest, status FROM mobile_observations WHERE id = ?", {std::string(id)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return std::pair{rows->get_text(0, 0).value_or(""), rows->get_text(0, 1).value_or("")};
}

std::optional<std::string> owner_of(const ServerState& state, std::string_view id) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader.conn().execute("SELECT device_id FROM mobile_observations WHERE id = ?",
                                      {std::string(id)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

void set_status(const ServerState& state, std::string_view id, std::string_view status) {
    AppState* app = state.app();
    if (!app) return;
    auto writer = app->db.writer.lock();
    (void)writer->execute("UPDATE mobile_observations SET status = ? WHERE id = ?",
                          {std::string(status), std::string(id)});
}

std::optional<nlohmann::json> observation_json(const ServerState& state, std::string_view id) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    db::Connection& conn = reader.conn();
    auto rows = conn.execute(
        "SELECT received_at, photo_lr_id, status, detection_ids, lat, lon, payload, "
        "COALESCE(revision, 0), file_outcome FROM mobile_observations WHERE id = ?",
        {std::string(id)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    const auto photo = rows->get_text(0, 1);
    const std::string status = rows->get_text(0, 2).value_or("");
    nlohmann::json doc = {{"apiVersion", "1"},
                          {"observationId", std::string(id)},
                          {"photoId", opt_text(photo)},
                          {"receivedAt", rows->get_int64(0, 0).value_or(0)},
                          {"revision", rows->get_int64(0, 7).value_or(0)},
                          {"state", status}};
    if (status == "deleted") {
        doc["file"] = opt_text(rows->get_text(0, 8));
        doc["inLibrary"] = false;
        doc["zones"] = nlohmann::json::array();
        return doc;
    }
    bool in_library = false;
    nlohmann::json exif_place = nullptr;
    if (photo) {
        auto image = conn.execute("SELECT lat, lon FROM images WHERE lr_id = ?", {*photo});
        if (image && image->row_count() > 0) {
            in_library = true;
            const auto lat = image->get_double(0, 0);
            const auto lon = image->get_double(0, 1);
            if (lat && lon)
                exif_place = {{"lat", double(float(*lat))}, {"lon", double(float(*lon))},
                              {"source", "exif"}};
        }
    }
    std::size_t payload_zones = 0;
    if (auto payload = rows->get_text(0, 6))
        if (auto obs = parse_observation(*payload)) payload_zones = obs->zones.size();
    auto links = observation_links_of(rows->get_text(0, 3))
                     .value_or(std::vector<std::optional<std::int64_t>>(payload_zones));
    const auto lat = rows->get_double(0, 4);
    const auto lon = rows->get_double(0, 5);
    doc["inLibrary"] = in_library;
    doc["place"] = lat && lon ? nlohmann::json{{"lat", *lat}, {"lon", *lon}, {"source", "request"}}
                              : exif_place;
    doc["zones"] = zone_entries(conn, links);
    return doc;
}

Response observation_answer(const ServerState& state, std::string_view id) {
    auto doc = observation_json(state, id);
    if (!doc) return err(404, "observation_not_found", "no observation with this id");
    return Response::json(200, doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
