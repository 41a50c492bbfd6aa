// Domestic species: their range maps say little about where a photo of them was taken.
#include "core/geo_prior/domestic.hpp"

#include "core/taxonomy/names.hpp"

#include <algorithm>
#include <string>

namespace geo_prior {
namespace {

constexpr std::string_view kDomestic[] = {
    "Canis lupus", "Canis familiaris", "Felis catus", "Equus caballus", "Equus asinus",
    "Bos taurus",  "Ovis aries",       "Capra hircus", "Sus scrofa",    "Sus domesticus",
    "Gallus gallus", "Lama glama",     "Lama pacos",   "Vicugna pacos",
};

} // namespace

bool is_domestic(std::string_view scientific_name, std::optional<std::string_view> label) {
    const std::string name = taxonomy::trim(scientific_name);
    const bool listed = std::any_of(std::begin(kDomestic), std::end(kDomestic), [&](std::string_view entry) {
        return taxonomy::equals_ignore_ascii_case(name, entry);
    });
    if (!listed) return false;
    // The wolf shares its name with the dog; only the detection's own label tells them apart.
    if (name == "Canis lupus" && label && taxonomy::trim(*label) == "wolf") return false;
    return true;
}

} // namespace geo_prior
