// The taxonomy overview with its on-disk cache, and the catalogue size per detector group with
// its in-memory cell. The overview computation never holds the shared taxonomy mutex: it opens a
// private handle on the same file.
#include "desktop/taxonomy/overview_routes.hpp"

#include "core/common/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/regular_file.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace server {
namespace {

using json = nlohmann::json;

// Serialises the overview computations: concurrent cache misses compute once, the waiters find
// the file the first one wrote.
std::mutex& overview_compute() {
    static std::mutex compute;
    return compute;
}

// The overview stored in `file`; nothing when it is missing, unreadable or not an overview.
std::optional<taxonomy::TaxonomyOverview> cached_overview(const std::filesystem::path& file) {
    const auto text = platform::read_regular_file(file);
    if (!text) return std::nullopt;
    const json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    auto overview = taxonomy::taxonomy_overview_from_json(parsed);
    if (!overview) return std::nullopt;
    return std::move(*overview);
}

Response overview_answer(const taxonomy::TaxonomyOverview& overview) {
    return taxonomy_ordered_json(nlohmann::ordered_json(overview));
}

// Computes the overview on a handle of its own and writes the cache file (atomically; a failed
// write only means the next request computes again).
Response compute_overview(const std::filesystem::path& taxonomy_path,
                          const std::filesystem::path& file) {
    Result<taxonomy::TaxonomyOverview> overview = [&]() -> Result<taxonomy::TaxonomyOverview> {
        auto opened = taxonomy::TaxonomyDb::open(taxonomy_path);
        if (!opened) return std::unexpected(opened.error());
        return opened->overview();
    }();
    if (!overview)
        return taxonomy_error(500, logged_failure("the taxonomy overview could not be read",
                                                  overview.error().message));

    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text = nlohmann::ordered_json(*overview).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)platform::write_file_atomic(file, text);
    stderr_line("[taxonomy] overview computed in " + std::to_string(overview->computed_ms) +
                " ms, cached as " + file.string());
    return overview_answer(*overview);
}

// The catalogue-size map once it was computed non-empty; set once for the process.
struct CatalogSizeCell {
    std::mutex mutex;
    std::optional<json> map;
};

CatalogSizeCell& catalog_size_cell() {
    static CatalogSizeCell cell;
    return cell;
}

} // namespace

std::string overview_cache_name(std::string_view key) {
    std::string name;
    name.reserve(key.size() + 5);
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (!common::char_boundary(key, i)) continue; // one "_" per multi-byte character
        const char c = key[i];
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += kept ? c : '_';
    }
    return name + ".json";
}

Result<Response> handle_taxonomy_overview(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return taxonomy_error(503, kTaxonomyNotLoaded);
    std::filesystem::path taxonomy_path;
    std::string key;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return taxonomy_error(503, kTaxonomyNotLoaded);
        taxonomy_path = app->taxonomy->path();
        key = app->taxonomy->overview_key();
    }
    const std::filesystem::path file =
        state.options().app_support_dir / "taxonomy-overview" / overview_cache_name(key);

    if (auto hit = cached_overview(file)) return overview_answer(*hit);
    std::lock_guard compute(overview_compute());
    if (auto hit = cached_overview(file)) return overview_answer(*hit);
    return compute_overview(taxonomy_path, file);
}

Result<Response> handle_species_catalog_size(ServerState& state, const Request&) {
    CatalogSizeCell& cell = catalog_size_cell();
    {
        std::lock_guard lock(cell.mutex);
        if (cell.map) return taxonomy_json(*cell.map);
    }
    std::map<std::string, std::int64_t> sizes;
    if (AppState* app = state.app()) {
        std::lock_guard lock(app->taxonomy_mutex);
        if (app->taxonomy) sizes = app->taxonomy->catalog_species_by_family().value_or(sizes);
    }
    // An empty answer is not kept, so that a later request tries again.
    if (sizes.empty()) return taxonomy_json(json::object());
    json map = sizes;
    std::lock_guard lock(cell.mutex);
    if (!cell.map) cell.map = map;
    return taxonomy_json(map);
}

} // namespace server
