// The program's table of job runners: which area starts and restores each kind of job.
#pragma once

#include "desktop/batch/work_runners.hpp"

namespace server {

/// Every runner, restorer and hook this build has. Jobs of Apple's libraries have no runner here
/// and end as "not available in this build".
WorkRunners program_work_runners();

} // namespace server
