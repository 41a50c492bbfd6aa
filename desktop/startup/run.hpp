// The program's start: the steps both processes share, then the supervisor or the worker role.
#pragma once

#include "desktop/app_assets/asset_table.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace startup {

/// Stack size of the thread that builds the application context.
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

/// Runs the process from nothing to its end and returns its exit code: 2 when the port override
/// is refused, 101 when the application context could not be built, else the role's code.
/// `assets` (the embedded pages) lives as long as the process.
int run(int argc, char** argv, const app_assets::AssetTable& assets);

/// One start-up line through the application log (and stderr). Never fails.
void startup_log(std::string_view text);

} // namespace startup
