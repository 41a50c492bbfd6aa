// The gear rows from one statement over the scope's detections: groups per detection in memory,
// gear and group names interned in order of first sight, one row per gear, photo and group.
#include "desktop/stats/gear_views.hpp"

#include "core/db/duckdb_connection.hpp"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

namespace server {
namespace {

/// Positions of names in a JSON array of texts, appended on first sight.
class Interned {
public:
    std::size_t index_of(const std::string& name) {
        auto [at, added] = positions_.try_emplace(name, names_.size());
        if (added) names_.push_back(name);
        return at->second;
    }
    nlohmann::json take() { return std::move(names_); }

private:
    std::unordered_map<std::string, std::size_t> positions_;
    nlohmann::json names_ = nlohmann::json::array();
};

Error unreadable_row() {
    return Error{Errc::internal, "a gear row could not be read"};
}

} // namespace

Result<nlohmann::json> gear_rows_value(db::Connection& conn, const CardScope& scope,
                                       GearColumn column, float min_conf,
                                       const collections::GearGroupMap& groups) {
    const collections::SectionMap sections = gear_sections(conn, scope, min_conf, groups);
    // The species key only matters when a section map can overrule a detection's own group.
    auto rows =
        conn.execute(gear_rows_sql(scope, column, !sections.empty()), scope.full_binds(min_conf));
    if (!rows) return std::unexpected(rows.error());

    Interned gears;
    Interned group_names;
    std::set<std::tuple<std::size_t, std::int64_t, std::size_t>> seen;
    nlohmann::json out_rows = nlohmann::json::array();
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto gear = rows->get_text(r, 0);
        auto iid = rows->get_int64(r, 1);
        auto acls = rows->get_text(r, 2);
        auto cls = rows->get_text(r, 3);
        auto fam = rows->get_text(r, 4);
        auto day = rows->get_text(r, 5);
        if (!gear || !iid || !acls || !cls || !fam || !day)
            return std::unexpected(unreadable_row());
        const auto sci = rows->get_text(r, 6);
        const std::string group = collections::section_of(
            sections, sci ? std::optional<std::string_view>(*sci) : std::nullopt, groups, *cls,
            *fam, *acls);
        if (!scope.fams.empty() &&
            std::find(scope.fams.begin(), scope.fams.end(), group) == scope.fams.end())
            continue;
        const std::size_t gear_at = gears.index_of(*gear);
        const std::size_t group_at = group_names.index_of(group);
        if (!seen.emplace(gear_at, *iid, group_at).second) continue;
        out_rows.push_back({gear_at, *iid, group_at, *day});
    }
    return nlohmann::json{
        {"gears", gears.take()}, {"groups", group_names.take()}, {"rows", std::move(out_rows)}};
}

} // namespace server
