// Stored photos of a shared stem and whether each reads "<stem>.xmp".
#include "desktop/metadata/held_stem_lookup.hpp"

#include "desktop/server/app_state.hpp"

#include <string>

namespace server {

xmp::HeldStemLookup held_stem_lookup(std::weak_ptr<AppState> weak) {
    return [weak = std::move(weak)](const std::vector<std::string>& paths) {
        std::vector<xmp::HeldStemPhoto> held;
        const std::shared_ptr<AppState> app = weak.lock();
        if (!app || paths.empty()) return held;
        std::string sql =
            "SELECT lr_path, COALESCE(stem_sidecar, TRUE) FROM images WHERE lr_path IN (";
        std::vector<db::Param> binds;
        for (const std::string& path : paths) {
            sql += binds.empty() ? "?" : ", ?";
            binds.emplace_back(path);
        }
        sql += ")";
        auto reader = app->db.read_pool.lock();
        auto rows = reader.conn().execute(sql, binds);
        if (!rows) return held;
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            if (auto path = rows->get_text(r, 0))
                held.push_back({std::move(*path), rows->get_bool(r, 1).value_or(true)});
        }
        return held;
    };
}

} // namespace server
