// The phone observation preset of a photo's ingest.
#include "desktop/mobile/observation_preset.hpp"

#include "core/common/text.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/observation_records.hpp"
#include "desktop/server/app_state.hpp"

#include <atomic>

namespace server {
namespace {

std::atomic<std::uint64_t> queries{0};

} // namespace

std::uint64_t preset_queries() { return queries.load(); }

std::optional<ObservationPreset> observation_preset(const ServerState& state,
                                                    std::string_view lr_id) {
    AppState* app = state.app();
    if (!app || !app->mobile) return std::nullopt;
    const bool observed = app->mobile->observed.with(
        [&](const std::set<std::string, std::less<>>& ids) { return ids.contains(lr_id); });
    if (!observed) return std::nullopt;
    ++queries;
    std::optional<std::string> payload;
    ObservationPreset preset;
    {
        auto reader = app->db.read_pool.lock();
        auto rows = reader.conn().execute(
            "SELECT payload, lat, lon, captured_at FROM mobile_observations WHERE photo_lr_id = ? "
            "AND status <> 'deleted' ORDER BY received_at DESC, id LIMIT 1",
            {std::string(lr_id)});
        if (!rows || rows->row_count() == 0) return std::nullopt;
        payload = rows->get_text(0, 0);
        const auto lat = rows->get_double(0, 1);
        const auto lon = rows->get_double(0, 2);
        if (lat && lon) {
            preset.lat = lat;
            preset.lon = lon;
        }
        preset.captured_at = rows->get_text(0, 3);
    }
    if (!payload) return std::nullopt;
    auto observation = parse_observation(*payload);
    if (!observation) return std::nullopt;
    for (const Zone& zone : observation->zones) {
        inference::Detection box;
        const std::string_view cls =
            zone.detector_class ? common::trim_unicode(*zone.detector_class) : std::string_view();
        box.class_name = cls.empty() ? std::string("animal") : std::string(*zone.detector_class);
        box.confidence = 1.0f;
        box.x1 = zone.box.x1;
        box.y1 = zone.box.y1;
        box.x2 = zone.box.x2;
        box.y2 = zone.box.y2;
        preset.boxes.push_back(std::move(box));
    }
    return preset;
}

} // namespace server
