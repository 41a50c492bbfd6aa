// The "havrel://" link that shows one photo in Havrel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace havrel_link {

/// For a photo of a Lightroom catalog (`kind` "lightroom") linked with Havrel and with a catalog
/// path: "havrel://reveal?caller=" (the path's UTF-8 bytes in padded standard Base64,
/// percent-encoded) "&uuid=" (the photo id, percent-encoded). Otherwise, with a non-empty Havrel
/// reference: "havrel://revealRepresentation?uuid=" and the reference, percent-encoded. Nothing
/// else has a link. Every byte but letters, digits and "-._~" is written "%XX".
std::optional<std::string> havrel_reveal_url(std::string_view kind,
                                             const std::optional<std::string>& catalog_path,
                                             std::string_view lr_id,
                                             const std::optional<std::string>& havrel_ref,
                                             bool linked);

} // namespace havrel_link
