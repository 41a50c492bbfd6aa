// The tree route: the scan's chains as rows, its groups as the breakdown largest first, and
// the four distinct-name totals, built under a read permit and one pooled connection.
#include "desktop/browse/tree_route.hpp"

#include "core/rank_level/rank_level.hpp"
#include "desktop/browse/tree_scan.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <shared_mutex>
#include <unordered_set>

namespace server {
namespace {

using nlohmann::json;

// Answers the taxonomic tree of a scope. handle_tree reads the scope and groups, takes the locks
// and a connection, and calls tree_value, which shapes the result of tree_scan_with into rows, a
// breakdown and totals. These keys are paired with the seven ranks of a chain by index, so their
// order must follow kingdom to species; swapping two would mislabel the columns without an error.
constexpr const char* ROW_KEYS[] = {"kingdom", "phylum", "className", "orderName",
                                    "family",  "genus",  "speciesName"};

} // namespace

json tree_value(db::Connection& conn, float min_conf, const CardScope& scope,
                const collections::GearGroupMap& groups) {
    TreeScan scan = tree_scan_with(conn, min_conf, scope, groups);
    std::unordered_set<std::string> classes, orders, families, species;
    json rows = json::array();
    for (const ChainCount& entry : scan.chains) {
        const TaxonChain& c = entry.chain;
        if (!c[2].empty()) classes.insert(c[2]);
        if (!c[3].empty()) orders.insert(c[3]);
        if (!c[4].empty()) families.insert(c[4]);
        // Indices 2, 3, 4 and 6 are class, order, family and species. Empty ranks are not counted,
        // and a last rank that is_rank_level recognises keeps its row but is left out of the
        // species total.
        if (!c[6].empty() && !rank_level::is_rank_level(c[6])) species.insert(c[6]);
        json row = json::object();
        for (std::size_t k = 0; k < c.size(); ++k)
            row[ROW_KEYS[k]] = c[k];
        // Here uvCount covers every detection that is not confirmed, whereas in the breakdown it
        // covers the "to_review" state only, so the two need not add up to the same number.
        row["uvCount"] = entry.unconfirmed;
        row["vCount"] = entry.confirmed;
        rows.push_back(std::move(row));
    }
    std::vector<std::pair<std::string, GroupCount>> by_total(scan.groups.begin(),
                                                             scan.groups.end());
    // Stability keeps groups with equal totals in the order of the scan: totals 5, 9, 5 become 9
    // and then both fives as they came.
    std::stable_sort(by_total.begin(), by_total.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    json breakdown = json::array();
    for (const auto& [name, counts] : by_total)
        breakdown.push_back({{"class", name},
                             {"total", counts.total},
                             {"uvCount", counts.to_review},
                             {"vCount", counts.confirmed}});
    // Takes the larger of the two counts, so 3 class names beside 5 groups give 5. The sizes must
    // be read before breakdown is moved into the answer.
    json stats = {{"classes", std::max(classes.size(), breakdown.size())},
                  {"families", families.size()},
                  {"orders", orders.size()},
                  {"species", species.size()}};
    return {{"classBreakdown", std::move(breakdown)},
            {"rows", std::move(rows)},
            {"stats", std::move(stats)}};
}

Result<Response> handle_tree(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    const CardScope scope = CardScope::from_params(*params);
    const collections::GearGroupMap groups =
        groups_param(*params).value_or(collections::GearGroupMap{});
    // The frame already runs handlers on its blocking pool: the worker runs here, and whatever
    // it held is released by the unwinding when it fails.
    try {
        std::shared_lock gate(app->removal_gate);
        std::shared_lock permit(app->read_semaphore);
        db::ReadGuard conn = app->db.read_pool.lock();
        // Serialising stays inside the try too, because dump() throws on text that is not valid
        // UTF-8.
        const json body = tree_value(*conn, home_cache::detector_threshold(state), scope, groups);
        return Response::json(200, body.dump());
    } catch (const std::exception&) {
        return Response::json(200, R"({"error":"tree task failed"})");
    }
}

} // namespace server
