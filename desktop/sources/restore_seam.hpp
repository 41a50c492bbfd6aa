// Tests only: what a scan bringing photos back lets a test watch or cut short.
#pragma once

#include <functional>

namespace server {

/// When set, told after each run of returning photos came back (the batch counts them then).
inline std::function<void()> restore_run_done_for_tests;

/// When set and it answers true, a scan makes no thumbnail of the photos it brought back, as a
/// process that dies between their return and their thumbnails.
inline std::function<bool()> restore_stops_before_thumbnails_for_tests;

} // namespace server
