// Re-acquire planning: every asked photo sorted by where its pixels can be read again (its folder
// or loose file, the Lightroom catalog open in Lightroom) or refused with a code; and the chain
// of queued jobs that carries the plan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;

/// Photo ids in request order, grouped by catalog name (or by refusal code for `refused`). The
/// maps are ordered by key in byte order, so jobs come out sorted by catalog name.
struct ReacquirePlan {
    using Groups = std::map<std::string, std::vector<std::string>>;
    Groups files;     ///< folder and loose-file photos
    Groups apple;     ///< always empty on this platform
    Groups lightroom; ///< the open catalog's photos
    Groups refused;   ///< by refusal code

    /// Number of photo ids in `groups`.
    static std::uint64_t photos(const Groups& groups);

    /// Number of photo ids in `files`, `apple` and `lightroom` together.
    std::uint64_t queued() const;
};

/// Plans `lr_ids` on `conn`, one lookup per photo. `open_catalog` is the name of the catalog
/// open in Lightroom, if any. Never fails: a photo whose lookup fails is refused as
/// "unknown_photo".
ReacquirePlan plan_reacquire(db::Connection& conn, const std::vector<std::string>& lr_ids,
                             const std::optional<std::string>& open_catalog);

/// The error of a plan with nothing to queue: "lr_closed" when any photo was refused with it,
/// else the first refusal code present in a fixed order of relevance; "unknown_photo" when the
/// plan refused nothing.
std::string reacquire_refusal(const ReacquirePlan& plan);

/// Queues one job per catalog: the files jobs by catalog name, then the Lightroom job, as one
/// chain "reacq-<now_ms in hex>" of at most 8 steps when there are two jobs or more (later jobs
/// carry no chain). A job equal to one already queued or running is not queued again. Does not
/// dispatch.
void queue_reacquire_jobs(const ServerState& state, const ReacquirePlan& plan,
                          std::uint64_t now_ms);

} // namespace server
