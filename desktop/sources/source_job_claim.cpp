// A source job's hold on its source, and the check that the source is still there.
#include "desktop/sources/source_job_claim.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/source_row.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

namespace server {

std::optional<SourceJobs::Claim> claim_source_job(AppState& app, std::string_view catalog,
                                                  source::SourceKind kind) {
    // Entered before the row is read: a removal either waits for this job or has marked the
    // source, and a removal that ended has taken the row.
    std::optional<SourceJobs::Claim> claim = app.work.source_jobs.enter(catalog);
    if (claim) {
        auto writer = app.db.writer.lock();
        if (!database::source_row_present(*writer, catalog, kind)) claim.reset();
    }
    if (!claim)
        applog::durable(fmt::format("{} job {}: the source was removed, nothing is stored",
                                    source::kind_text(kind),
                                    applog::escape_control(common::debug_quoted(catalog))));
    return claim;
}

} // namespace server
