// GET /export-image/{lr_id}?edge=N -> JPEG bytes with "x-wrenlo-long-edge": N' (the long edge
//   delivered, which may be below or above N), "no-store"; errors {"error": "edge" |
//   "no_image" | "no_larger_source"}. Other query parameters are ignored.
// Nothing is kept: each request builds its image in a temporary folder of its own.
#include "desktop/share/share_export.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/temp_folder.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/display_row.hpp"
#include "desktop/thumbnails/dxo_display.hpp"
#include "desktop/thumbnails/dxo_lookup.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>

namespace server {
namespace {

// What the build job owns: the photo's sources, the PhotoLab roots and the edge.
struct ExportJob {
    std::string lr_id;
    DisplayRow row;
    std::vector<dxo_cache::CacheRoot> dxo_roots;
    std::uint32_t edge = 0;
};

struct ExportImage {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t long_edge = 0;
};

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Builds the display image in a folder of its own, removed whatever happens, and reads it back.
// A PhotoLab frame is served only from its rendering: no other source stands in for it.
std::optional<ExportImage> run_export_job(const ExportJob& job) {
    auto folder = platform::TempFolder::create("wrenlo-export-");
    if (!folder) return std::nullopt;
    const DisplaySources& sources = job.row.sources;
    std::uint32_t long_edge = 0;
    if (present(sources.photo_path) && present(job.row.dxo_sig)) {
        const DxoDisplay built =
            build_dxo_display(*sources.photo_path, *job.row.dxo_sig, job.dxo_roots, job.edge,
                              folder->path(), job.lr_id);
        if (!built.written) return std::nullopt;
        long_edge = built.long_side;
    } else {
        const DisplayBuild built =
            build_local_display_staged(sources, job.lr_id, job.edge, folder->path(), nullptr);
        if (!built.long_edge) return std::nullopt;
        long_edge = *built.long_edge;
    }
    auto bytes =
        read_whole_file(thumb_path_for(folder->path(), lrcat::safe_lr_id(job.lr_id), true));
    if (!bytes) return std::nullopt;
    return ExportImage{std::move(*bytes), long_edge};
}

} // namespace

std::optional<std::uint32_t> export_edge(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = common::trim_unicode(*text);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return std::clamp(value, MIN_EDGE, MAX_EDGE);
}

bool has_local_source(std::string_view lr_id) {
    if (lr_id.size() < 3) return true;
    return !(lr_id.starts_with("ap:") || lr_id.starts_with("gp:") || lr_id.starts_with("lc:"));
}

Response refuse(int status, std::string_view message) {
    return Response::json(status, nlohmann::json{{"error", message}}.dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> handle_export_image(ServerState& state, const Request& request) {
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");

    std::optional<std::string_view> edge_text;
    if (auto found = query->find("edge"); found != query->end()) edge_text = found->second;
    const auto edge = export_edge(edge_text);
    if (!edge) return refuse(400, "edge");
    const std::string lr_id(request.param("lr_id").value_or(""));
    if (!has_local_source(lr_id)) return refuse(404, "no_larger_source");

    Result<std::optional<DisplayRow>> row = std::optional<DisplayRow>{};
    {
        auto reader = app->db.read_pool.lock();
        row = read_display_row(*reader, lr_id);
    }
    if (!row || !*row) return refuse(404, "no_image");

    ExportJob job{lr_id, std::move(**row), dxo_roots(state), *edge};
    if (!job.row.sources.catalog_path) {
        // The catalog open in Lightroom, as the plug-in last reported it.
        auto reported = app->lr_catalog_path.get();
        if (present(reported)) job.row.sources.catalog_path = std::move(reported);
    }

    std::optional<ExportImage> image;
    try {
        image = run_export_job(job);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[wrenlo] image export failed for %s: %s\n",
                     applog::escape_control(lr_id).c_str(), e.what());
    }
    if (!image) return refuse(404, "no_larger_source");

    Response answer{200, {}, std::string(image->jpeg.begin(), image->jpeg.end())};
    answer.set_header("content-type", "image/jpeg");
    answer.set_header("cache-control", "no-store");
    answer.set_header("x-wrenlo-long-edge", std::to_string(image->long_edge));
    return answer;
}

} // namespace server
