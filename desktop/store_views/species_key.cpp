// Species key in memory: the same rule as the views' SQL expression, without the validated form.
#include "desktop/store_views/species_key.hpp"

#include "core/common/text.hpp"
#include "core/species_current/species_current.hpp"

namespace server {
namespace {

std::string_view species_key_cut(std::string_view text) {
    return common::trim_unicode(text.substr(0, text.find('(')));
}

} // namespace

std::optional<std::string> species_key(bool validated, std::string_view validated_species,
                                       std::string_view genus, std::string_view epithet,
                                       std::string_view label) {
    std::string key;
    if (validated) key = species_key_cut(validated_species);
    if (key.empty()) {
        if (!genus.empty() && !epithet.empty())
            key = std::string(genus) + " " + std::string(epithet);
        else
            key = species_key_cut(label);
    }
    if (key.empty()) return std::nullopt;
    return species_current::current_name(std::move(key));
}

} // namespace server
