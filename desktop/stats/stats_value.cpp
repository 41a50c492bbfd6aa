// Assembling the statistics objects; every object is an ordered JSON map, so keys come out in
// byte order.
#include "desktop/stats/stats_value.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/stats/stats_scan.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

namespace server {
namespace {

// Takes both kinds of tally: a number is written as it is, a set by its size, so a group with
// photos 4, 7 and 9 gives 3. The decay strips the const that the loop's reference adds to the
// value's type.
template <class Map> nlohmann::json counts_object(const Map& by_group) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [group, value] : by_group) {
        if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>)
            out[group] = value;
        else
            out[group] = static_cast<std::int64_t>(value.size());
    }
    return out;
}

/// Counters, per-group and per-section objects and "speciesFound", shared by both views.
nlohmann::json common_parts(const CoreCounts& counts, const StatsScan& scan) {
    nlohmann::json out = nlohmann::json::object();
    // "images" holds only the photos with animals; the total goes out as "analyzed".
    out["images"] = counts.photos_with_animals;
    out["imagesToReview"] = counts.photos_to_review;
    out["analyzed"] = counts.total_photos;
    out["withoutAnimals"] = counts.photos_without_animals;
    out["waitingSpecies"] = counts.waiting_species_photos;
    std::int64_t species_found = 0;
    // Adds up the sizes of the species sets, section by section: sections with 3 and 2 species
    // give 5.
    for (const auto& [section, species] : scan.sections.section_species)
        species_found += static_cast<std::int64_t>(species.size());
    out["speciesFound"] = species_found;
    out["detections"] = counts.counted_detections;
    out["validated"] = counts.validated_detections;
    out["validatedPhotos"] = counts.validated_photos;
    out["classCounts"] = counts_object(scan.class_counts);
    out["classSpecies"] = counts_object(scan.class_species);
    out["classImages"] = counts_object(scan.class_images);
    out["classValidated"] = counts_object(scan.class_validated);
    out["classImagesValidated"] = counts_object(scan.class_images_validated);
    out["classImagesToReview"] = counts_object(scan.class_images_to_review);
    // The section keys are written into the same object, so they stand beside the counters and not
    // in an object of their own.
    section_json(scan.sections).write_to(out);
    return out;
}

nlohmann::json top_species(const std::vector<ChainTally>& chains) {
    // The names are views into the chains, which have to stay alive and unchanged until the JSON
    // below has copied them.
    std::vector<std::pair<std::string_view, std::int64_t>> kept;
    for (const ChainTally& chain : chains)
        if (!chain.ranks[6].empty() && chain.validated >= 1)
            kept.emplace_back(chain.ranks[6], chain.validated);
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        // The crossed ties sort by count downwards, then by name upwards: A 5, B 7 and C 5 come
        // out as B, A, C. Equal counts thus keep a fixed order, which also decides who falls under
        // the limit.
        return std::tie(b.second, a.first) < std::tie(a.second, b.first);
    });
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t k = 0; k < kept.size() && k < TOP_SPECIES_LIMIT; ++k)
        out.push_back({{"count", kept[k].second}, {"species", kept[k].first}});
    return out;
}

Result<nlohmann::json> country_counts(db::Connection& conn, float min_conf) {
    // Uses the scan's confidence clause and its rule on rejected detections, so the filters have
    // to change together. Photos without a country are left out, so the sum can be lower than the
    // number of detections.
    const std::string sql = fmt::format(
        "SELECT i.country, COUNT(DISTINCT d.id) FROM detections d JOIN images i ON d.image_id = "
        "i.id WHERE i.country IS NOT NULL AND {} AND COALESCE(d.state, '') <> 'rejected' "
        "GROUP BY i.country ORDER BY COUNT(DISTINCT d.id) DESC",
        CONFIDENCE_CLAUSE);
    auto rows = conn.execute(sql, {static_cast<double>(min_conf)});
    if (!rows) return std::unexpected(rows.error());
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto country = rows->get_text(r, 0);
        auto count = rows->get_int64(r, 1);
        // A row whose country or count does not read is left out rather than failing the whole
        // object.
        if (country && count) out[*country] = *count;
    }
    return out;
}

} // namespace

// The three reads run one after the other and the first failure ends the call, so the object is
// assembled only when all its parts are there. "sessions", "located", "version" and "modelReady"
// are not set here; the route adds them.
Result<nlohmann::json> stats_value(db::Connection& conn, float min_conf) {
    auto counts = core_counts(conn, std::nullopt, min_conf);
    if (!counts) return std::unexpected(counts.error());
    auto scan = stats_scan_scoped(conn, std::nullopt, min_conf);
    if (!scan) return std::unexpected(scan.error());
    auto countries = country_counts(conn, min_conf);
    if (!countries) return std::unexpected(countries.error());
    nlohmann::json out = common_parts(*counts, *scan);
    out["topSpecies"] = top_species(scan->chain_tallies);
    out["waiting"] = counts->waiting_photos;
    out["countryCounts"] = std::move(*countries);
    return out;
}

// The same counters and scan, limited to one catalog. The top species, the waiting photos and the
// countries are left out, so the country statement is not run.
Result<nlohmann::json> catalog_stats_value(db::Connection& conn, const std::string& catalog,
                                           float min_conf) {
    auto counts = core_counts(conn, catalog, min_conf);
    if (!counts) return std::unexpected(counts.error());
    auto scan = stats_scan_scoped(conn, catalog, min_conf);
    if (!scan) return std::unexpected(scan.error());
    nlohmann::json out = common_parts(*counts, *scan);
    out["catalog"] = catalog;
    return out;
}

} // namespace server
