// The filter-bar lists: one small statement per list over the same scope fragment, each standing
// alone, so that one failing statement empties only its own list.
#include "desktop/browse/filter_options.hpp"

#include "core/collections/sql_fragments.hpp"
#include "desktop/browse/job_answer.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/store_views/file_format_sql.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <shared_mutex>

namespace server {
namespace {

using nlohmann::json;

// The detections that count, ahead of the scope's own conditions.
constexpr std::string_view OPTION_DETECTIONS =
    "FROM detections d JOIN images i ON i.id = d.image_id WHERE (d.rtdetr_confidence IS NULL OR "
    "d.rtdetr_confidence >= ?) AND COALESCE(d.state, '') <> 'rejected'";

constexpr std::string_view OPTION_IUCN_CODE =
    "CASE WHEN d.iucn_rarity_score >= 0.8499 THEN 'CR' WHEN d.iucn_rarity_score >= 0.6499 THEN "
    "'EN' WHEN d.iucn_rarity_score >= 0.4499 THEN 'VU' END";

/// Column 0 of every readable row, read by `cell`; empty when the statement fails.
template <class Cell>
json option_column(db::Connection& conn, const std::string& sql,
                   const std::vector<db::Param>& binds, Cell cell) {
    json out = json::array();
    auto rows = conn.execute(sql, binds);
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto value = cell(*rows, r)) out.push_back(std::move(*value));
    return out;
}

json option_texts(db::Connection& conn, const std::string& sql,
                  const std::vector<db::Param>& binds) {
    return option_column(conn, sql, binds, [](const db::QueryResult& rows, std::size_t r) {
        return rows.get_text(r, 0);
    });
}

std::string option_shortest(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace

std::string focal_text(double mm) {
    if (std::isfinite(mm) && mm == std::trunc(mm) && std::fabs(mm) < 9.0e15)
        return std::to_string(static_cast<std::int64_t>(mm));
    return option_shortest(std::round(mm * 10.0) / 10.0);
}

std::vector<OptionStatement> filter_option_statements(const CardScope& scope, float min_conf) {
    // Photo statements: no placeholder for the floor except inside the EXISTS fragment.
    const std::string where = scope.clause() + scope.exists_det_clause();
    std::vector<db::Param> binds = scope.binds(min_conf);
    binds.erase(binds.begin());
    for (auto& bind : scope.exists_det_binds(min_conf))
        binds.push_back(std::move(bind));
    auto photo_values = [&](const char* key, std::string_view expr) {
        return OptionStatement{
            key,
            fmt::format("SELECT DISTINCT {0} AS v FROM images i WHERE {0} IS NOT "
                        "NULL AND {0} <> ''{1} ORDER BY 1",
                        expr, where),
            binds};
    };
    // Detection statements: the floor first, then the scope's photo and detection binds.
    const std::string full = scope.full_clause();
    const std::vector<db::Param> det_binds = scope.full_binds(min_conf);

    std::vector<OptionStatement> out;
    out.push_back({"ratings",
                   "SELECT DISTINCT i.rating FROM images i WHERE i.rating IS NOT NULL AND "
                   "i.rating > 0" +
                       where + " ORDER BY 1",
                   binds});
    out.push_back(photo_values("colors", "LOWER(i.color_label)"));
    out.push_back(photo_values("formats", format_bucket_of_ext_sql(ext_of_sql("i.lr_path"))));
    out.push_back({"focals",
                   "SELECT DISTINCT i.focal_mm AS v FROM images i WHERE i.focal_mm > 0" + where +
                       " ORDER BY 1",
                   binds});
    out.push_back(photo_values("lenses", "i.lens"));
    out.push_back(photo_values("cameras", "i.camera_model"));
    out.push_back(photo_values("countries", "i.country"));
    out.push_back(photo_values("places", collections::DISPLAY_LOCATION_SQL));
    out.push_back(photo_values("catalogs", "i.catalog"));
    out.push_back({"dates",
                   "SELECT CAST(MIN(CAST(i.captured_at AS DATE)) AS VARCHAR), "
                   "CAST(MAX(CAST(i.captured_at AS DATE)) AS VARCHAR) FROM images i WHERE "
                   "i.captured_at IS NOT NULL" +
                       where,
                   binds});
    out.push_back({"iucn",
                   fmt::format("SELECT DISTINCT {} AS code {}{} AND d.iucn_rarity_score >= 0.4499 "
                               "ORDER BY 1",
                               OPTION_IUCN_CODE, OPTION_DETECTIONS, full),
                   det_binds});
    out.push_back({"focus",
                   fmt::format("SELECT DISTINCT {0} {1}{2} AND {0} IS NOT NULL ORDER BY 1",
                               collections::focus_label_sql("d"), OPTION_DETECTIONS, full),
                   det_binds});
    return out;
}

json filter_options_value(db::Connection& conn, const CardScope& scope, float min_conf) {
    json out = json::object();
    out["dateMin"] = nullptr;
    out["dateMax"] = nullptr;
    for (const auto& [key, sql, binds] : filter_option_statements(scope, min_conf)) {
        const std::string_view name = key;
        if (name == "dates") {
            auto dates = conn.execute(sql, binds);
            if (dates && dates->row_count() > 0) {
                if (auto first = dates->get_text(0, 0)) out["dateMin"] = *first;
                if (auto last = dates->get_text(0, 1)) out["dateMax"] = *last;
            }
        } else if (name == "ratings") {
            out[key] =
                option_column(conn, sql, binds, [](const db::QueryResult& rows, std::size_t r) {
                    return rows.get_int64(r, 0);
                });
        } else if (name == "focals") {
            out[key] = option_column(
                conn, sql, binds,
                [](const db::QueryResult& rows, std::size_t r) -> std::optional<std::string> {
                    auto mm = rows.get_double(r, 0);
                    if (!mm) return std::nullopt;
                    return focal_text(*mm);
                });
        } else {
            out[key] = option_texts(conn, sql, binds);
        }
    }
    return out;
}

Result<Response> handle_filter_options(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    return job_answer("the filter options could not be read", [&] {
        std::shared_lock gate(app->removal_gate);
        std::shared_lock permit(app->read_semaphore);
        db::ReadGuard conn = app->db.read_pool.lock();
        const CardScope scope = CardScope::from_params(*params);
        const json body = filter_options_value(*conn, scope, home_cache::detector_threshold(state));
        return Response::json(200, body.dump());
    });
}

} // namespace server
