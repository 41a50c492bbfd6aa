// Every keyword shape the application may have written for a photo, from the species of its
// decided or written detections, and the names in every language that stand as leaves.
#pragma once

#include "core/keyword_rewrite/rewrite.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db
namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace keyword_rewrite {

/// One detection that matters for keywords: its candidate texts (the list, then the place-ranked
/// list when it differs) and its effective species.
struct SpeciesRow {
    std::int64_t detection_id = 0;
    std::vector<std::string> candidates;
    std::string species;
};

/// Species name -> its common names in every language, each once, first found first.
using NamesMap = std::map<std::string, std::vector<std::string>>;

/// The photo's validated, overridden or written detections with an effective species, by id.
std::vector<SpeciesRow> validated_species(db::Connection& conn, std::int64_t image_id);
/// The distinct base names (before "(", trimmed) of the species of these photos.
std::vector<std::string> binomials_of(db::Connection& conn, const std::vector<std::int64_t>& image_ids);
/// The common names of the names in every language the taxonomy has (six group languages when
/// it lists none); empty without a taxonomy.
NamesMap common_names_all_langs(const taxonomy::TaxonomyDb* tax, const std::vector<std::string>& names);
/// The photo's chains, group shapes and leaves over every written spec and both details.
WrenloShapes shapes_for_photo(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                              std::string_view spec, const NamesMap& names);

} // namespace keyword_rewrite
