// The hold of a folder, cloud or partner source's job on its source: a job that starts once its
// source was removed, or while it is being removed, ends at once and stores nothing, and a
// removal waits for the jobs that hold it.
#pragma once

#include "core/source/source_kind.hpp"
#include "desktop/batch/source_jobs.hpp"

#include <optional>
#include <string_view>

namespace server {

struct AppState;

/// The job's hold on `catalog` from its start until it ends; nothing when the source is being
/// removed or has no `catalogs` row of `kind` (logged; the caller ends its batch at once).
std::optional<SourceJobs::Claim> claim_source_job(AppState& app, std::string_view catalog,
                                                  source::SourceKind kind);

} // namespace server
