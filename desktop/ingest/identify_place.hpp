// The IPTC place of a photo posted by the plug-in, taken from its open Lightroom catalog through a
// read-only connection held only for that read.
#pragma once

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

class ServerState;

/// Serialises catalog place reads. No connection outlives its read: a connection kept open on a
/// WAL catalog would stop Lightroom's close from folding its "-wal" back into the catalog file.
struct CatalogPlaceReads {
    std::mutex mutex;
};

/// The places of `lr_ids` in the catalog at `catalog_path`, through a live connection, else a
/// snapshot, closed when the read ends. Nothing when the catalog cannot be opened or read (a
/// failed read is reported on stderr).
std::optional<std::unordered_map<std::string, lrcat::IptcPlace>>
catalog_places(CatalogPlaceReads& reads, const std::string& catalog_path,
               std::span<const std::string> lr_ids);

/// The catalog's place of the photo when the catalog holds one (the request's country wins when
/// it has one), else `sent` unchanged.
lrcat::IptcPlace identify_place(const ServerState& state,
                                const std::optional<std::string>& catalog_path,
                                std::string_view lr_id, const lrcat::IptcPlace& sent);

} // namespace server
