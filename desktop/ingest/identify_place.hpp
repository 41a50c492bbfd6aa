// The IPTC place of a photo posted by the plug-in, taken from its open Lightroom catalog, through
// a cached read-only connection to the last catalog read.
#pragma once

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace server {

class ServerState;

/// The live read-only connection of the last catalog whose places were read, with its path.
/// The mutex is held for a whole open-and-read, so catalog place reads are serialised.
struct CatalogPlaceCache {
    std::mutex mutex;
    std::optional<std::pair<std::string, lrcat::Connection>> open;
};

/// The places of `lr_ids` in the catalog at `catalog_path`: through the cached connection when
/// it is for the same path, else through a new live connection that is then cached, else through
/// a one-time snapshot. Nothing when the catalog cannot be opened or read (a failed read through
/// the cached connection drops it and is reported on stderr).
std::optional<std::unordered_map<std::string, lrcat::IptcPlace>>
catalog_places(CatalogPlaceCache& cache, const std::string& catalog_path,
               std::span<const std::string> lr_ids);

/// The catalog's place of the photo when the catalog holds one (the request's country wins when
/// it has one), else `sent` unchanged.
lrcat::IptcPlace identify_place(const ServerState& state,
                                const std::optional<std::string>& catalog_path,
                                std::string_view lr_id, const lrcat::IptcPlace& sent);

} // namespace server
