// The bare work of the start-up backfills that have something to do on the generated library,
// done in this process on a copy of the store: each reads what it needs at once, computes in
// memory and writes with one grouped statement. Seconds; nothing on failure.
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/database/database.hpp"
#include "core/db/appender.hpp"
#include "core/db/transaction.hpp"
#include "core/geo/city_index.hpp"
#include "core/geo/place_label.hpp"
#include "core/journal/journal.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench_bed {

/// Every stored candidate list rescaled and written in one UPDATE ... FROM, with the same
/// journal row per photo as the pass writes.
inline std::optional<double> bare_rescale_seconds(const std::filesystem::path& file) {
    auto conn = database::open(file);
    if (!conn) return std::nullopt;
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = conn->execute(
        "SELECT d.id, d.candidates, i.lr_id FROM detections d JOIN images i ON i.id = d.image_id "
        "WHERE d.candidates IS NOT NULL AND d.candidates <> '[]'");
    if (!rows) return std::nullopt;
    std::vector<std::vector<db::Param>> rescaled;
    std::set<std::string> touched;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto text = rows->get_text(r, 1);
        auto lr_id = rows->get_text(r, 2);
        if (!text || !lr_id) continue;
        if (auto list = bioclip::rescale_candidates_json(*text)) {
            rescaled.push_back({*rows->get_int64(r, 0), std::move(*list)});
            touched.insert(std::move(*lr_id));
        }
    }
    const nlohmann::json payload{{"reason", "softmax_temperature"}};
    auto updated = db::update_from_temp(
        *conn, "bare_rescale", "CREATE OR REPLACE TEMP TABLE bare_rescale (id BIGINT, c TEXT)",
        rescaled,
        "UPDATE detections SET candidates = f.c, candidates_geo = NULL FROM bare_rescale f "
        "WHERE detections.id = f.id",
        [&]() -> Result<void> {
            for (const std::string& lr_id : touched)
                if (!journal::record_change(*conn, lr_id, journal::detections_changed, &payload))
                    return fail(Errc::database, "journal row failed");
            return {};
        });
    if (!updated) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Every located photo without a place label labelled from the built-in cities (the library
/// has no populated-places database) and written in one UPDATE ... FROM.
inline std::optional<double> bare_place_naming_seconds(const std::filesystem::path& file) {
    auto conn = database::open(file);
    if (!conn) return std::nullopt;
    const geo::CityIndex& cities = geo::CityIndex::bundled();
    const auto t0 = std::chrono::steady_clock::now();
    auto rows = conn->execute("SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE), country FROM "
                              "images WHERE geo_city IS NULL AND lat IS NOT NULL AND lon IS NOT "
                              "NULL");
    if (!rows) return std::nullopt;
    std::vector<std::vector<db::Param>> labels;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto lat = rows->get_double(r, 1);
        auto lon = rows->get_double(r, 2);
        if (!id || !lat || !lon) continue;
        const auto country = rows->get_text(r, 3);
        labels.push_back({*id, geo::city_label(cities, *lat, *lon,
                                               country ? std::optional<std::string_view>(*country)
                                                       : std::nullopt)
                                   .value_or("")});
    }
    auto updated = db::update_from_temp(
        *conn, "bare_labels", "CREATE OR REPLACE TEMP TABLE bare_labels (id BIGINT, l TEXT)",
        labels, "UPDATE images SET geo_city = f.l FROM bare_labels f WHERE images.id = f.id");
    if (!updated) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace bench_bed
