// Stored photos of a shared stem and whether each reads "<stem>.xmp".
#include "desktop/metadata/held_stem_lookup.hpp"

#include "desktop/server/app_state.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace server {
namespace {

// A folder's shared stems are asked at once; a bounded list of values per statement.
constexpr std::size_t per_statement = 500;

/// Runs `select` (ending in "IN (") over the paths, a slice at a time, and hands each row's
/// path and flag to `take`.
template <class Take>
Result<void> for_paths(db::Connection& conn, const std::string& select,
                       const std::vector<std::string>& paths, Take&& take) {
    for (std::size_t from = 0; from < paths.size(); from += per_statement) {
        const std::size_t to = std::min(paths.size(), from + per_statement);
        std::string sql = select;
        std::vector<db::Param> binds;
        for (std::size_t i = from; i < to; ++i) {
            sql += binds.empty() ? "?" : ", ?";
            binds.emplace_back(paths[i]);
        }
        sql += ")";
        auto rows = conn.execute(sql, binds);
        if (!rows) return std::unexpected(std::move(rows.error()));
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            if (auto path = rows->get_text(r, 0))
                take(std::move(*path), rows->get_bool(r, 1).value_or(true));
        }
    }
    return {};
}

} // namespace

xmp::HeldStemLookup held_stem_lookup(std::weak_ptr<AppState> weak) {
    return [weak = std::move(weak)](
               const std::vector<std::string>& paths) -> Result<std::vector<xmp::HeldStemPhoto>> {
        std::vector<xmp::HeldStemPhoto> held;
        const std::shared_ptr<AppState> app = weak.lock();
        if (!app) return held;
        auto reader = app->db.read_pool.lock();
        auto stored = for_paths(
            reader.conn(),
            "SELECT lr_path, COALESCE(stem_sidecar, TRUE) FROM images WHERE lr_path IN (", paths,
            [&](std::string path, bool owns) { held.push_back({std::move(path), owns}); });
        if (!stored) return std::unexpected(std::move(stored.error()));
        // A photo skipped as rejected by "<stem>.xmp" owns it as a stored owner does, while
        // its file is there and it is not stored.
        const std::size_t stored_count = held.size();
        auto rejected = for_paths(
            reader.conn(), "SELECT lr_path, TRUE FROM stem_rejects WHERE lr_path IN (", paths,
            [&](std::string path, bool) {
                const auto stored_end = held.begin() + std::ptrdiff_t(stored_count);
                if (std::any_of(held.begin(), stored_end,
                                [&](const auto& photo) { return photo.path == path; }))
                    return;
                std::error_code ec;
                if (std::filesystem::is_regular_file(path, ec)) held.push_back({std::move(path), true});
            });
        if (!rejected) return std::unexpected(std::move(rejected.error()));
        return held;
    };
}

} // namespace server
