// Placeholder place names written by map services for unnamed roads.
#include "core/collections/placeholder_place.hpp"

#include "core/common/text.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace collections {

// Compares the whole normalised text with a fixed list, so " Unnamed Road " matches while "Unnamed
// Road 5" does not.
bool is_placeholder_place(std::string_view text) {
    // Entries must be in lower case, since the key is lowered before the comparison and an entry
    // with a capital could not match.
    static constexpr std::array<std::string_view, 13> names = {
        "unnamed",           "unnamed rd",        "unnamed road",      "rue sans nom",
        "rua sem nome",      "route sans nom",    "via senza nome",    "chemin sans nom",
        "calle sin nombre",  "camino sin nombre", "strada senza nome", "unbenannte straße",
        "unbenannte strasse"};
    const std::string key = xmp::to_lower_unicode(common::trim_unicode(text));
    return std::find(names.begin(), names.end(), key) != names.end();
}

} // namespace collections
