// Photo sets per card key and group, and their unions over the selected groups.
#include "desktop/store_views/family_sets.hpp"

#include "core/breed/labels.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>

namespace server {
namespace {

/// Adds the photos of the groups of `by_group` named in `fams` to `into`.
void add_selected(const std::map<std::string, std::set<std::int64_t>>& by_group,
                  const std::vector<std::string>& fams, std::set<std::int64_t>& into) {
    // Names without a group are skipped. As `into` is a set, a photo in two selected groups, or a
    // name given twice, adds nothing further.
    for (const std::string& name : fams)
        if (auto found = by_group.find(name); found != by_group.end())
            into.insert(found->second.begin(), found->second.end());
}

} // namespace

// Prepares the card key, the section map and the binds, then leaves the query and the grouping to
// `checked_group_sets`, whose error is passed on unchanged.
Result<GroupSets> fams_species_sets(db::Connection& conn, const CardScope& scope, float min_conf,
                                    const collections::GearGroupMap& groups) {
    std::vector<db::Param> binds = scope.full_binds(min_conf);
    // Keeping the floor here as well would shift every later value by one placeholder.
    binds.erase(binds.begin()); // `group_sets` binds the floor itself
    // The map costs a query of its own, so it is read only when groups are selected; an empty map
    // also spares the main query the species key.
    const collections::SectionMap sections = scope.fams.empty()
                                                 ? collections::SectionMap{}
                                                 : scope_section_map(conn, scope, min_conf, groups);
    std::string key = species_key_sql("d");
    if (scope.breed_cards) {
        const std::string breed = breed::dog_card_breed_sql("d", "(" + key + ")", true);
        // The COALESCE is needed because joining a NULL breed would make the whole key NULL, and
        // rows with a NULL key are dropped.
        key = fmt::format("(({}) || COALESCE('#' || ({}), ''))", key, breed);
    }
    return checked_group_sets(conn, groups, sections, min_conf, db::SqlText("images"), key,
                              scope.full_clause(), binds);
}

// With photos {1, 2} under one key and {2, 3} under another, both in a selected group, the union
// holds three photos, not four.
std::set<std::int64_t> fams_photo_union(const GroupSets& sets,
                                        const std::vector<std::string>& fams) {
    std::set<std::int64_t> out;
    if (fams.empty()) return out;
    for (const auto& [key, by_group] : sets)
        add_selected(by_group, fams, out);
    return out;
}

std::size_t fams_distinct_from_sets(const GroupSets& sets, const std::vector<std::string>& fams) {
    return fams_photo_union(sets, fams).size();
}

// Counts for a single key, so summing it over the keys can exceed `fams_distinct_from_sets`.
std::size_t fams_union_len(const GroupSets& sets, const std::string& key,
                           const std::vector<std::string>& fams) {
    const auto found = sets.find(key);
    if (found == sets.end() || fams.empty()) return 0;
    std::set<std::int64_t> photos;
    add_selected(found->second, fams, photos);
    return photos.size();
}

} // namespace server
