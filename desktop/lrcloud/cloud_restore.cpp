// The restore of a cloud library scan that the last exit interrupted.
#include "desktop/lrcloud/cloud_restore.hpp"

#include "desktop/batch/resume_work.hpp"

namespace server {
namespace {

/// A cloud scan of some albums, not of the whole account.
bool restore_names_albums(const nlohmann::json& work) {
    auto albums = restore_albums(work);
    return albums && !albums->empty();
}

} // namespace

std::optional<RestoredJob> restore_lrcloud(const ServerState&, InterruptedBatch& row,
                                           std::int64_t) {
    auto name = restore_text(row.work, "name");
    if (!name) return std::nullopt;
    RestoredJob job;
    job.kind = "lrcloud";
    job.label = *name;
    job.progress = "interrupted scan";
    // A scan of some albums, not of the whole account, is a part of its source.
    job.names_a_part = restore_names_albums(row.work);
    job.work = LrCloud{*name, restore_albums(row.work)};
    return job;
}

} // namespace server
