// Tests only: what the thumbnails owed to photos brought back let a test break.
#pragma once

#include <functional>
#include <string_view>

namespace server {

/// When set, called with a photo's file before its owed thumbnail is made from it; what it
/// throws is thrown from that photo's decode.
inline std::function<void(std::string_view path)> owed_thumbnail_decode_for_tests;

} // namespace server
