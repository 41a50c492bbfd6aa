// The clock that stamps and ages the photos a folder scan keeps aside.
#pragma once

#include <cstdint>
#include <functional>

namespace server {

/// Tests only: when set, gives the time (Unix seconds) instead of the system clock.
inline std::function<std::int64_t()> retired_clock_for_tests;

/// The current time in Unix seconds (the test clock when one is set).
std::int64_t retired_clock_now();

} // namespace server
