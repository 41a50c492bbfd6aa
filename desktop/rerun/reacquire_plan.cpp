// Re-acquire planning and queueing.
#include "desktop/rerun/reacquire_plan.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/batch/work_queue.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace server {
namespace {

// Highest step count a chain announces; jobs past it are still queued, only without a chain.
constexpr std::uint32_t kReacquireChainSteps = 8;

/// The refusal code of a photo of a catalog of `kind` that cannot be read again here; nothing
/// for folder and loose-file photos and for Lightroom photos of the open catalog.
std::optional<std::string_view> reacquire_refusal_of(std::string_view kind,
                                                     const std::string& catalog,
                                                     const std::optional<std::string>& open) {
    // The kind decides first, and the open catalog matters only to what is left. Any kind not
    // named here is handled as Lightroom, so a new kind needs its own line above the `open` test.
    if (kind == "folder" || kind == "independent") return std::nullopt;
    if (kind == "apple") return "apple_only_macos";
    if (kind == "google") return "google_read_only";
    if (kind == "lrcloud") return "lrcloud_read_only";
    if (kind == "havrel") return "havrel_owned";
    if (!open) return "lr_closed";
    if (*open == catalog) return std::nullopt;
    return "lr_other_catalog";
}

} // namespace

// Counts ids, not groups: two catalogs with 3 and 2 photos give 5.
std::uint64_t ReacquirePlan::photos(const Groups& groups) {
    std::uint64_t n = 0;
    for (const auto& [key, ids] : groups)
        n += ids.size();
    return n;
}

// Leaves `refused` out, so 0 means that there is no job to queue.
std::uint64_t ReacquirePlan::queued() const {
    return photos(files) + photos(apple) + photos(lightroom);
}

ReacquirePlan plan_reacquire(db::Connection& conn, const std::vector<std::string>& lr_ids,
                             const std::optional<std::string>& open_catalog) {
    ReacquirePlan plan;
    for (const std::string& lr_id : lr_ids) {
        // The left join keeps photos whose catalog has no `catalogs` row; they get the kind
        // "lightroom". A NULL catalog becomes an empty name, so the photo is still found and goes
        // on to the refusal test.
        auto rows = conn.execute("SELECT COALESCE(i.catalog, ''), COALESCE(c.kind, 'lightroom') "
                                 "FROM images i LEFT JOIN catalogs c ON c.name = i.catalog "
                                 "WHERE i.lr_id = ? LIMIT 1",
                                 {lr_id});
        std::optional<std::string> catalog;
        std::optional<std::string> kind;
        if (rows && rows->row_count() > 0) {
            catalog = rows->get_text(0, 0);
            kind = rows->get_text(0, 1);
        }
        // Reached when the query failed or the id has no row; the other photos are still planned.
        if (!catalog || !kind) {
            plan.refused["unknown_photo"].push_back(lr_id);
            continue;
        }
        if (auto code = reacquire_refusal_of(*kind, *catalog, open_catalog)) {
            plan.refused[std::string(*code)].push_back(lr_id);
            continue;
        }
        // Only folder, loose-file and open-catalog photos get this far, so `plan.lightroom` holds
        // at most one group, the open catalog's.
        auto& group = (*kind == "folder" || *kind == "independent") ? plan.files : plan.lightroom;
        group[*catalog].push_back(lr_id);
    }
    return plan;
}

// The map's own order would not do: "apple_only_macos" sorts before "lr_closed". A code added to
// `reacquire_refusal_of` must be added to this list too, or a plan refused only with it is
// reported as "unknown_photo".
std::string reacquire_refusal(const ReacquirePlan& plan) {
    // Lightroom closed comes first: opening it is what the user can do about it.
    static constexpr std::array<std::string_view, 7> order{
        "lr_closed",         "apple_only_macos", "google_read_only", "lr_other_catalog",
        "lrcloud_read_only", "havrel_owned",     "unknown_photo"};
    for (std::string_view code : order)
        if (plan.refused.contains(std::string(code))) return std::string(code);
    return "unknown_photo";
}

void queue_reacquire_jobs(const ServerState& state, const ReacquirePlan& plan,
                          std::uint64_t now_ms) {
    const std::size_t total = plan.files.size() + plan.apple.size() + plan.lightroom.size();
    // With 10 jobs `of` is 8: the first eight carry steps 1/8 to 8/8 and the last two carry none.
    // A single job gets no chain at all.
    const auto of = static_cast<std::uint32_t>(std::min<std::size_t>(total, kReacquireChainSteps));
    const std::string chain_id = fmt::format("reacq-{:x}", now_ms);
    // Shared by both loops, so the Lightroom job continues the numbering of the files jobs: after
    // two files jobs it is step 3 of 3.
    std::uint32_t k = 0;
    auto chain_of = [&](std::uint32_t number) -> std::optional<BatchChain> {
        if (total < 2 || number >= of) return std::nullopt;
        return BatchChain{chain_id, number + 1, of};
    };
    for (const auto& [catalog, ids] : plan.files) {
        // A job equal to one waiting or running is silently not queued twice.
        (void)state.enqueue_batch_in_chain("reacquire", catalog, ReacquireFiles{catalog, ids},
                                           chain_of(k++));
    }
    for (const auto& [catalog, ids] : plan.lightroom)
        (void)state.enqueue_batch_in_chain("lr", catalog, ReacquireLightroom{catalog, ids},
                                           chain_of(k++));
}

} // namespace server
