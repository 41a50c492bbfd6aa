// Opening a photo in DxO PhotoLab. PhotoLab does not run on this platform, so nothing is ever
// searched for or started and the route answers that no PhotoLab was found.
//
// POST "/photo/open-in-photolab" {"lr_id": text} (token) -> 400 {"error":"lr_id"} when it is
// missing or not a text; 404 {"error":"no_file"} for an unknown photo or one without a path;
// else 404 {"error":"photolab_not_found"}. Every body has "ok": false.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace server {

/// The path of the PhotoLab program started for `photo`, preferring `major`; always nothing
/// here, where no PhotoLab can be installed. No command line is ever built from `photo`.
std::optional<std::string> open_in_photolab(const std::filesystem::path& photo,
                                            std::optional<std::uint32_t> major);

Result<Response> handle_open_in_photolab(ServerState& state, const Request& request);

} // namespace server
