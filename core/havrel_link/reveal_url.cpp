// Reveal links into Havrel.
#include "core/havrel_link/reveal_url.hpp"

#include "core/common/base64.hpp"
#include "core/common/percent.hpp"

namespace havrel_link {

// Tries the two link forms in order, and the catalog form wins when both are possible. A catalog
// photo that is not linked or has no path falls through to the reference.
std::optional<std::string> havrel_reveal_url(std::string_view kind,
                                             const std::optional<std::string>& catalog_path,
                                             std::string_view lr_id,
                                             const std::optional<std::string>& havrel_ref,
                                             bool linked) {
    // Standard Base64 can contain "+", "/" and "=", which have meanings of their own in a URL, so
    // the encoded path is percent-encoded on top; "=" becomes "%3D".
    if (kind == "lightroom" && linked && catalog_path && !catalog_path->empty())
        return "havrel://reveal?caller=" +
               common::percent_encoded(common::base64_encode(std::string_view(*catalog_path))) +
               "&uuid=" + common::percent_encoded(lr_id);
    if (havrel_ref && !havrel_ref->empty())
        return "havrel://revealRepresentation?uuid=" + common::percent_encoded(*havrel_ref);
    return std::nullopt;
}

} // namespace havrel_link
