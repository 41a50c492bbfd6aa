// The gear cells of the SQL path: a gear rows body folded into per-gear, per-month photo counts.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/common/json_numbers.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace server::home_index {
namespace {

// Sets instead of counters, so a photo that occurs in several rows counts once in the cell and
// once per group.
struct Cell {
    std::set<std::int64_t> photos;
    std::map<std::uint64_t, std::set<std::int64_t>> by_group;
};

// Gives JSON null when the body is not an object or lacks the key, so callers need no check of
// their own.
nlohmann::json copy_of(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto found = body.find(key);
    return found == body.end() ? nlohmann::json(nullptr) : *found;
}

} // namespace

// Rows are [gear, photo, group, date text]. Rows [5, 1, 7, "2024-03-15"], [5, 1, 8, "2024-03-15"]
// and [5, 2, 7, "2024-03-20"] make one cell [5, "2024-03", 2, [[7, 2], [8, 1]]]. Group counts may
// add up to more than the cell's count, as photo 1 shows.
nlohmann::json gear_cells_from_rows(const nlohmann::json& rows_body) {
    std::map<std::pair<std::uint64_t, std::string>, Cell> cells;
    const nlohmann::json rows = copy_of(rows_body, "rows");
    if (rows.is_array()) {
        for (const nlohmann::json& row : rows) {
            // Malformed rows are passed over silently; the rest still count.
            if (!row.is_array() || row.size() < 4) continue;
            const auto gear = common::json_uint64(row[0]);
            const auto photo = common::json_int64(row[1]);
            const auto group = common::json_uint64(row[2]);
            if (!gear || !photo || !group || !row[3].is_string()) continue;
            // The first seven characters are year and month; a shorter text is kept whole.
            const std::string month = row[3].get<std::string>().substr(0, 7);
            Cell& cell = cells[{*gear, month}];
            cell.photos.insert(*photo);
            cell.by_group[*group].insert(*photo);
        }
    }
    nlohmann::json out_cells = nlohmann::json::array();
    // The ordered map fixes the output order: by gear, then month, with groups ascending inside.
    for (const auto& [key, cell] : cells) {
        nlohmann::json pairs = nlohmann::json::array();
        for (const auto& [group, photos] : cell.by_group)
            pairs.push_back({group, photos.size()});
        out_cells.push_back({key.first, key.second, cell.photos.size(), std::move(pairs)});
    }
    return {{"cells", std::move(out_cells)},
            {"gears", copy_of(rows_body, "gears")},
            {"groups", copy_of(rows_body, "groups")}};
}

} // namespace server::home_index
