// Zone decision entries, one statement prepared per call and rebound per linked zone.
#include "desktop/mobile/zone_entries.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Builds the per-zone answer by looking up the detection behind each link, one row at a time on
// the caller's connection. A zone starts with null members and its index, and is filled only as
// far as the lookups succeed, so the output has one entry per link in the same order. The
// statement is made at the first linked zone, so a call with no links runs no SQL.
nlohmann::json zone_entries(db::Connection& conn,
                            std::span<const std::optional<std::int64_t>> links) {
    using nlohmann::json;
    std::optional<db::Statement> statement;
    bool prepared = false;
    json out = json::array();
    for (std::size_t i = 0; i < links.size(); ++i) {
        json entry = {{"decidedOn", nullptr},
                      {"detectionId", nullptr},
                      {"index", i},
                      {"species", nullptr},
                      {"state", nullptr}};
        if (links[i]) {
            entry["detectionId"] = *links[i];
            if (!prepared) {
                // Set before the attempt, so a failed prepare is not repeated for later zones;
                // they keep their id and null state.
                prepared = true;
                auto made = conn.prepare(
                    "SELECT state, validated_species, validation_source FROM detections "
                    "WHERE id = ?");
                if (made) statement = std::move(*made);
            }
            std::optional<db::QueryResult> rows;
            if (statement && statement->bind(1, *links[i])) {
                if (auto ran = statement->execute()) rows = std::move(*ran);
            }
            if (rows && rows->row_count() > 0) {
                if (auto state = rows->get_text(0, 0)) {
                    entry["state"] = *state;
                    if (auto species = rows->get_text(0, 1)) entry["species"] = *species;
                    // Any source other than "phone", a NULL one included, reads as "mac".
                    entry["decidedOn"] = rows->get_text(0, 2) == "phone" ? "phone" : "mac";
                }
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace server
