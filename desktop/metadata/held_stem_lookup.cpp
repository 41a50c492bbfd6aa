// Stored photos of a shared stem and whether each reads "<stem>.xmp".
#include "desktop/metadata/held_stem_lookup.hpp"

#include "desktop/server/app_state.hpp"

#include <algorithm>
#include <string>

namespace server {

xmp::HeldStemLookup held_stem_lookup(std::weak_ptr<AppState> weak) {
    return [weak = std::move(weak)](const std::vector<std::string>& paths) {
        std::vector<xmp::HeldStemPhoto> held;
        const std::shared_ptr<AppState> app = weak.lock();
        if (!app) return held;
        // A folder's shared stems are asked at once; a bounded list of values per statement.
        constexpr std::size_t per_statement = 500;
        auto reader = app->db.read_pool.lock();
        for (std::size_t from = 0; from < paths.size(); from += per_statement) {
            const std::size_t to = std::min(paths.size(), from + per_statement);
            std::string sql =
                "SELECT lr_path, COALESCE(stem_sidecar, TRUE) FROM images WHERE lr_path IN (";
            std::vector<db::Param> binds;
            for (std::size_t i = from; i < to; ++i) {
                sql += binds.empty() ? "?" : ", ?";
                binds.emplace_back(paths[i]);
            }
            sql += ")";
            auto rows = reader.conn().execute(sql, binds);
            if (!rows) return std::vector<xmp::HeldStemPhoto>{};
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                if (auto path = rows->get_text(r, 0))
                    held.push_back({std::move(*path), rows->get_bool(r, 1).value_or(true)});
            }
        }
        return held;
    };
}

} // namespace server
