// Stack readiness of each catalog, and GET "/stacks/readiness".
#include "desktop/home/stacks/stack_readiness.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/lrcat/catalog.hpp"
#include "desktop/home/stack_settings.hpp"
#include "desktop/home/stacks/stacks_routes.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace server::stacks {
namespace {

using nlohmann::json;

// Reported to the page as `currentRev`. The test in `readiness` is written as `<= 1` and does not
// use this constant, so raising the revision means changing both.
constexpr std::int64_t kCurrentRevision = 2;

// One catalog's line in the answer. `rank` mirrors `status` (0 needs_sync, 1 unreachable, 2 ready)
// and drives both the sort order and the choice of total.
struct Source {
    int rank = 2;
    std::string name;
    std::string kind;
    std::string status;
    std::int64_t photos = 0;
    std::optional<std::string> reason;
};

// The stored revision; 0 when absent or not a signed decimal number.
std::int64_t stored_revision(db::Connection& conn, const std::string& name) {
    // The revision is kept as text in the settings table, one key per catalog name. Falling back
    // to 0 puts a catalog with no readable revision among those that need a sync.
    return parse_gap_text(database_migrations::get_setting(conn, "meta_rev:" + name, "0"))
        .value_or(0);
}

// Changes rank and status together so they cannot disagree. Without a reason the field stays unset
// and is later sent as null.
void set_status(Source& source, int rank, const char* status, const char* reason = nullptr) {
    source.rank = rank;
    source.status = status;
    if (reason != nullptr) source.reason = reason;
}

} // namespace

// Classifies each catalog row, sorts the result, then builds the list and the two totals in one
// pass. Database and file checks happen in the first loop only.
json readiness(db::Connection& conn) {
    std::vector<Source> sources;
    // The inner join leaves out catalogs that have no photo with an lr_id. A NULL kind is read as
    // a Lightroom catalog.
    auto rows = conn.query("SELECT c.name, COALESCE(c.kind, 'lightroom'), c.path, COUNT(i.id) "
                           "FROM catalogs c JOIN images i ON i.catalog = c.name AND i.lr_id IS "
                           "NOT NULL GROUP BY c.name, c.kind, c.path");
    // Testing `rows` in the loop condition makes a failed query behave like an empty one: the
    // answer then has an empty list and zero totals.
    for (std::size_t r = 0; rows && r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto kind = rows->get_text(r, 1);
        auto photos = rows->get_int64(r, 3);
        if (!name || !kind || !photos) continue;
        // A path of nothing but white space is treated like a missing one, so the checks below
        // need to test only for presence.
        std::optional<std::string> path = rows->get_text(r, 2);
        if (path && common::trim_unicode(*path).empty()) path.reset();
        Source source{2, *name, *kind, "ready", *photos, std::nullopt};
        if (*kind == "folder" || *kind == "apple") {
            // The path matters only for a folder catalog behind the current revision. At revision
            // 1 with its directory gone it is unreachable; at revision 2 it stays ready without
            // the disk being looked at. An Apple catalog behind the revision needs a sync whatever
            // its path.
            if (stored_revision(conn, *name) <= 1) {
                std::error_code ec;
                if (*kind == "apple" || (path && std::filesystem::is_directory(*path, ec)))
                    set_status(source, 0, "needs_sync");
                else
                    set_status(source, 1, "unreachable", "folder_missing");
            }
        } else if (*kind == "lightroom") {
            // The catalog is opened just to learn whether it can be; the opened result is dropped
            // at once.
            if (!path || !lrcat::open_catalog(*path))
                set_status(source, 1, "unreachable", "lrcat_missing");
        } else {
            // Any other kind is left out of the list and of both totals.
            continue;
        }
        sources.push_back(std::move(source));
    }
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
        return std::tie(a.rank, a.name) < std::tie(b.rank, b.name);
    });
    json list = json::array();
    json needs{{"photos", 0}, {"sources", 0}}, unreachable{{"photos", 0}, {"sources", 0}};
    for (const Source& s : sources) {
        // For a ready catalog this binds to `unreachable`, but the rank test below keeps it from
        // being counted there.
        json& total = s.rank == 0 ? needs : unreachable;
        if (s.rank < 2) {
            total["sources"] = total["sources"].get<std::int64_t>() + 1;
            total["photos"] = total["photos"].get<std::int64_t>() + s.photos;
        }
        list.push_back({{"name", s.name},
                        {"kind", s.kind},
                        {"status", s.status},
                        {"photos", s.photos},
                        {"reason", s.reason ? json(*s.reason) : json(nullptr)}});
    }
    return json{{"currentRev", kCurrentRevision},
                {"needsSync", std::move(needs)},
                {"sources", std::move(list)},
                {"unreachable", std::move(unreachable)}};
}

// Exceptions from taking the connection, the checks or the JSON work all end in the same 500
// answer, without their text.
Result<Response> handle_stacks_readiness(ServerState& state, const Request&) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    try {
        db::ReadGuard conn = app->db.read_pool.lock();
        return Response::json(200, readiness(*conn).dump());
    } catch (const std::exception&) {
        return Response::json(500, json{{"error", "readiness"}}.dump());
    }
}

} // namespace server::stacks
