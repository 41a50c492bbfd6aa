// Reading the "animals" switch of a browse request.
#include "core/collections/browse_filter.hpp"

#include "core/common/text.hpp"

namespace collections {

AnimalsFilter AnimalsFilter::parse(std::optional<std::string_view> text) {
    if (!text) return {With};
    const std::string key = common::ascii_lower(common::trim_ascii(*text));
    if (key == "all") return {All};
    if (key == "without") return {Without};
    if (key == "waiting") return {WaitingSpecies};
    return {With};
}

} // namespace collections
