// The classifier backlog: photos whose boxes still wait for species candidates, their count,
// and the re-classification that works through them from the stored thumbnails.
#pragma once

#include "core/collections/bioclip_gates.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// A box with this many failed classification attempts no longer waits for candidates.
inline constexpr std::int64_t bioclip_attempt_cap = collections::SPECIES_ATTEMPT_CAP;

/// One photo of the backlog: its id and its stored recognition thumbnail.
struct BacklogPhoto {
    std::string lr_id;
    std::string thumbnail_path;
};

/// The photos holding at least one pending box: a thumbnail is stored, the box is not manual,
/// its detector confidence is absent or at least `floor`, its candidates are empty, no gate
/// holds it back and it had fewer than `bioclip_attempt_cap` attempts. No order; unreadable rows
/// are skipped; a failing statement is returned.
Result<std::vector<BacklogPhoto>> bioclip_backlog(db::Connection& conn, float floor);

/// The number of photos `bioclip_backlog` would list; 0 when the query fails.
std::uint64_t count_unclassified_images(db::Connection& conn, float floor);

/// The re-classification job on the calling thread: at most one runs at a time
/// (`AppState::encoder_backlog_running`). Returns false when another one was running, true
/// otherwise (also when there was nothing to do).
bool run_bioclip_backlog(const ServerState& state);

/// Starts `run_bioclip_backlog` on a thread of its own and returns at once.
void resume_bioclip_backlog(const ServerState& state);
/// How many threads `resume_bioclip_backlog` started are still running (tests wait for 0 before
/// their state goes). Never fails.
std::size_t bioclip_backlog_threads();

} // namespace server
