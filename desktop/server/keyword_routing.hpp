// Carrying a planned keyword change to where its photo lives, and counting the photos whose
// keywords were held back. Keyword delivery is not part of this build: routing only says so.
#pragma once

#include "core/keywords/kw_action.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace server {

class ServerState;

/// Delivers `action` to its photo's destination (`force_files` writes files even while
/// auto_write_keywords is off; `at` is the batch's reference time in seconds since 1970). In
/// this build it only logs, once per process, that keyword delivery is not available.
void route_kw_action(ServerState& state, const keywords::KwAction& action, bool force_files,
                     std::optional<std::int64_t> at);

/// The number of distinct listed photos of a file-based kind (folder, independent, havrel,
/// apple) while auto_write_keywords is off; 0 when it is on, the list is empty or the count
/// fails. A non-zero count is logged: always for a batch, once per process for single
/// validations.
std::uint64_t keywords_held_photos(const ServerState& state, std::vector<std::int64_t> image_ids,
                                   bool auto_write_keywords, bool batch);

/// Logs once per process that keyword delivery is not available in this build.
void note_keyword_delivery_unavailable();

} // namespace server
