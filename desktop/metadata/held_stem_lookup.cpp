// Stored photos of a shared stem and whether each reads "<stem>.xmp".
#include "desktop/metadata/held_stem_lookup.hpp"

#include "desktop/server/app_state.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {
namespace {

// A folder's shared stems are asked at once; a bounded list of values per statement.
constexpr std::size_t per_statement = 500;
// Past this many photos of one folder, one statement over the folder's rows costs less than
// lists of values (which the engine plans value by value).
constexpr std::size_t folder_wide = 64;

/// The folder every path lies in directly, with its trailing separator; nothing when they lie
/// in more than one.
std::optional<std::string> common_folder(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    const std::string folder = std::filesystem::path(paths.front()).parent_path().string() + "/";
    for (const std::string& path : paths)
        if (!path.starts_with(folder) || path.find('/', folder.size()) != std::string::npos)
            return std::nullopt;
    return folder;
}

/// Runs `select` (ending in "WHERE ") over the paths and hands each row's path and flag to
/// `take`: one statement over their folder's rows for many photos of one folder, else lists
/// of values a slice at a time.
template <class Take>
Result<void> for_paths(db::Connection& conn, const std::string& select,
                       const std::vector<std::string>& paths, Take&& take) {
    auto take_rows = [&](const db::QueryResult& rows, const auto& wanted) {
        for (std::size_t r = 0; r < rows.row_count(); ++r) {
            auto path = rows.get_text(r, 0);
            if (path && wanted(*path)) take(std::move(*path), rows.get_bool(r, 1).value_or(true));
        }
    };
    if (const auto folder = common_folder(paths); folder && paths.size() > folder_wide) {
        auto rows = conn.execute(select + "starts_with(lr_path, ?)", {*folder});
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<std::string_view> sorted(paths.begin(), paths.end());
        std::ranges::sort(sorted);
        take_rows(*rows, [&](const std::string& path) {
            return std::ranges::binary_search(sorted, std::string_view(path));
        });
        return {};
    }
    for (std::size_t from = 0; from < paths.size(); from += per_statement) {
        const std::size_t to = std::min(paths.size(), from + per_statement);
        std::string sql = select + "lr_path IN (";
        std::vector<db::Param> binds;
        for (std::size_t i = from; i < to; ++i) {
            sql += binds.empty() ? "?" : ", ?";
            binds.emplace_back(paths[i]);
        }
        sql += ")";
        auto rows = conn.execute(sql, binds);
        if (!rows) return std::unexpected(std::move(rows.error()));
        take_rows(*rows, [](const std::string&) { return true; });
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
        auto stored = for_paths(reader.conn(),
                                "SELECT lr_path, COALESCE(stem_sidecar, TRUE) FROM images WHERE ",
                                paths, [&](std::string path, bool owns) {
                                    held.push_back({std::move(path), owns});
                                });
        if (!stored) return std::unexpected(std::move(stored.error()));
        // A photo skipped as rejected by "<stem>.xmp" owns it as a stored owner does, while
        // its file is there and it is not stored.
        const std::size_t stored_count = held.size();
        auto rejected =
            for_paths(reader.conn(), "SELECT lr_path, TRUE FROM stem_rejects WHERE ", paths,
                      [&](std::string path, bool) {
                          const auto stored_end = held.begin() + std::ptrdiff_t(stored_count);
                          if (std::any_of(held.begin(), stored_end,
                                          [&](const auto& photo) { return photo.path == path; }))
                              return;
                          std::error_code ec;
                          if (std::filesystem::is_regular_file(path, ec))
                              held.push_back({std::move(path), true});
                      });
        if (!rejected) return std::unexpected(std::move(rejected.error()));
        return held;
    };
}

} // namespace server
