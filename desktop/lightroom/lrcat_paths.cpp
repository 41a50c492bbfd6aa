// Validation, comparison and lookup of catalog paths.
#include "desktop/lightroom/lrcat_paths.hpp"

#include "core/common/text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/path_compare.hpp"

#include <filesystem>

namespace server {

// Only the name and file type are checked, not the contents, so a true answer doesn't mean SQLite
// can open the file.
bool catalogue_lrcat_valide(std::string_view text) {
    if (common::has_control_character(text)) return false;
    const std::filesystem::path path{std::string(common::trim_unicode(text))};
    const std::string ext = path.extension().string();
    // extension() keeps the dot, so "Photos.LRCAT" gives ".LRCAT" and compares as "LRCAT". The
    // size test also keeps substr(1) from throwing on an empty extension.
    if (ext.size() < 2 || !common::ascii_iequals(std::string_view(ext).substr(1), "lrcat"))
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool same_catalog_file(std::string_view a, std::string_view b) {
    // The text comparison needs no file, so equal paths match even when the catalog is missing,
    // where canonical() would fail.
    if (normalize_path_for_compare(a) == normalize_path_for_compare(b)) return true;
    std::error_code ec;
    const auto ca = std::filesystem::canonical(std::filesystem::path(std::string(a)), ec);
    if (ec) return false;
    const auto cb = std::filesystem::canonical(std::filesystem::path(std::string(b)), ec);
    if (ec) return false;
    return ca == cb;
}

std::optional<std::string> lrcat_path_for(const ServerState& state,
                                          const std::optional<std::string>& name) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    // Trimming only decides whether the name is blank; the query uses the name as given.
    if (name && !common::trim_unicode(*name).empty()) {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT path FROM catalogs WHERE name = ?", {*name});
        // A named catalog without a row ends here and doesn't fall back to the reported path,
        // which may belong to another catalog.
        if (!rows || rows->row_count() == 0) return std::nullopt;
        auto path = rows->get_text(0, 0);
        if (!path || path->empty()) return std::nullopt;
        return path;
    }
    auto reported = app->lr_catalog_path.get();
    if (!reported || reported->empty()) return std::nullopt;
    return reported;
}

} // namespace server
