// The IPTC place of a photo posted by the plug-in, taken from its open Lightroom catalog.
#pragma once

#include "core/lrcat/facts.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// The catalog's place of the photo when the catalog holds one (the request's country wins when
/// it has one), else `sent` unchanged. The catalog is opened read-only for this one read.
lrcat::IptcPlace identify_place(const ServerState& state,
                                const std::optional<std::string>& catalog_path,
                                std::string_view lr_id, const lrcat::IptcPlace& sent);

} // namespace server
