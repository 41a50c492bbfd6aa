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

/// The stored owners of their stem's sidecar whose path the first test keeps, and the photos the
/// second keeps that are kept as rejected by their stem's sidecar and not stored: path, reads
/// "<stem>.xmp", rejected. Stored photos that read their own sidecar are left out: only owners
/// decide.
std::string held_statement(const std::string& test_images, const std::string& test_rejects) {
    return "SELECT lr_path, TRUE, FALSE FROM images WHERE COALESCE(stem_sidecar, TRUE) AND " +
           test_images +
           " UNION ALL SELECT r.lr_path, TRUE, TRUE FROM stem_rejects r WHERE " + test_rejects +
           " AND NOT EXISTS (SELECT 1 FROM images i WHERE i.lr_path = r.lr_path)";
}

/// Hands each row of `rows` whose path `wanted` keeps to `held`; a rejected photo only while
/// its file is there.
template <class Wanted>
void take_rows(const db::QueryResult& rows, const Wanted& wanted,
               std::vector<xmp::HeldStemPhoto>& held) {
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        auto path = rows.get_text(r, 0);
        if (!path || !wanted(*path)) continue;
        if (rows.get_bool(r, 2).value_or(false)) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(*path, ec)) continue;
        }
        held.push_back({std::move(*path), rows.get_bool(r, 1).value_or(true)});
    }
}

/// The look-up over the paths: one statement over their folder's rows for many photos of one
/// folder, else lists of values a slice at a time.
Result<std::vector<xmp::HeldStemPhoto>> held_photos(db::Connection& conn,
                                                    const std::vector<std::string>& paths) {
    std::vector<xmp::HeldStemPhoto> held;
    if (const auto folder = common_folder(paths); folder && paths.size() > folder_wide) {
        // The same text for every folder: kept prepared.
        auto rows = conn.execute_kept(
            held_statement("starts_with(lr_path, ?)", "starts_with(r.lr_path, ?)"),
            {*folder, *folder});
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<std::string_view> sorted(paths.begin(), paths.end());
        std::ranges::sort(sorted);
        take_rows(
            *rows,
            [&](const std::string& path) {
                return std::ranges::binary_search(sorted, std::string_view(path));
            },
            held);
        return held;
    }
    for (std::size_t from = 0; from < paths.size(); from += per_statement) {
        const std::size_t to = std::min(paths.size(), from + per_statement);
        std::string list;
        std::vector<db::Param> binds;
        for (std::size_t i = from; i < to; ++i) {
            list += binds.empty() ? "?" : ", ?";
            binds.emplace_back(paths[i]);
        }
        for (std::size_t i = from; i < to; ++i)
            binds.emplace_back(paths[i]);
        auto rows = conn.execute(
            held_statement("lr_path IN (" + list + ")", "r.lr_path IN (" + list + ")"), binds);
        if (!rows) return std::unexpected(std::move(rows.error()));
        take_rows(*rows, [](const std::string&) { return true; }, held);
    }
    return held;
}

} // namespace

xmp::HeldStemLookup held_stem_lookup(std::weak_ptr<AppState> weak) {
    return [weak = std::move(weak)](
               const std::vector<std::string>& paths) -> Result<std::vector<xmp::HeldStemPhoto>> {
        const std::shared_ptr<AppState> app = weak.lock();
        if (!app) return std::vector<xmp::HeldStemPhoto>{};
        auto reader = app->db.read_pool.lock();
        return held_photos(reader.conn(), paths);
    };
}

} // namespace server
