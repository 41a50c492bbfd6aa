// Moving photos filed under the placeholder catalog to the catalog the plug-in named for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Moves the listed photos of the placeholder catalog to `catalog`, with their keyword marks,
/// skip records and (once no photo is left behind) their sessions; clears
/// `UNCLASSIFIED_MAY_HOLD` when the placeholder holds no photo any more. Returns the number of
/// photos moved; a failing statement is skipped. The caller holds the writer lock.
std::uint64_t rehome_unclassified(db::Connection& conn, std::span<const std::string> lr_ids,
                                  std::string_view catalog);

/// Tests only: when set, called with the number of ids of each chunk of bound values before
/// its statements run. Empty in the application.
inline std::function<void(std::size_t)> rehome_chunk_for_tests;

} // namespace server
