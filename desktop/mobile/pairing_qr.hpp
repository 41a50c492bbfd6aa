// The pairing link as a QR code in SVG: level M, the smallest version that holds it, a quiet
// zone of four modules, black modules on white, at least 240 pixels wide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

/// The SVG image of the QR code of `text`; nothing when it cannot be encoded.
std::optional<std::string> qr_svg(std::string_view text);

} // namespace server
