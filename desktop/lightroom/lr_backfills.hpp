// Capture dates and places read back from the Lightroom catalogs, once per catalog: a settings
// key marks each catalog a job has finished; an unreadable catalog is tried again next pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// "lr_dates_from_lrcat_v1:<name>".
std::string lr_dates_done_key(std::string_view catalog);
/// "lr_places_from_lrcat_v1:<name>".
std::string lr_places_done_key(std::string_view catalog);

/// Fills NULL capture times of the Lightroom catalogs' photos from the catalogs; the number of
/// photos filled. Chunks of 500 in one transaction and one statement each; a failed chunk
/// leaves the catalog unmarked. Blocking.
std::uint64_t run_lr_date_backfill(const ServerState& state);

/// Applies the catalogs' IPTC places to photos not placed by hand; the number of photos a place
/// was applied to. Chunks as above. Blocking.
std::uint64_t run_lr_place_backfill(const ServerState& state);

/// Tests only: when set, called with the number of photos of each chunk once its transaction
/// committed and the writer is released. Empty in the application.
inline std::function<void(std::size_t)> after_backfill_chunk_for_tests;

} // namespace server
