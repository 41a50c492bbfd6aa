// The families summary from one pass over the scope's detections: species keys and groups in
// memory, each species given to the group of most of its detections.
#include "desktop/stats/families_summary.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/stats/view_frame.hpp"
#include "desktop/store_views/species_key.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <variant>

namespace server {
namespace {

/// What one species gathers: its votes per group, its photos, its detections.
struct Sp {
    std::map<std::string, std::uint64_t> votes;
    std::set<std::int64_t> photos;
    std::uint64_t detections = 0;
};

/// What one group gathers from the species assigned to it.
struct FamilyGroup {
    std::uint64_t species = 0;
    std::set<std::int64_t> photos;
    std::uint64_t detections = 0;
};

/// The text of a cell without copying it; null when the cell holds no text.
const std::string* text_at(const db::QueryResult& rows, std::size_t r, std::size_t c) {
    return std::get_if<std::string>(&rows.at(r, c));
}

/// The group with the most votes; equal votes go to the name first in byte order.
const std::string& winning_group(const Sp& tally) {
    auto best = tally.votes.begin();
    for (auto it = tally.votes.begin(); it != tally.votes.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

nlohmann::json summary_of(const std::map<std::string, FamilyGroup>& by_group,
                          const std::optional<std::set<std::string>>& total_groups) {
    nlohmann::json species = nlohmann::json::object();
    nlohmann::json photos = nlohmann::json::object();
    nlohmann::json detections = nlohmann::json::object();
    std::uint64_t total_species = 0;
    std::set<std::int64_t> total_photos;
    for (const auto& [name, group] : by_group) {
        species[name] = group.species;
        photos[name] = group.photos.size();
        detections[name] = group.detections;
        if (total_groups && !total_groups->contains(name)) continue;
        total_species += group.species;
        total_photos.insert(group.photos.begin(), group.photos.end());
    }
    return {{"detections", std::move(detections)},
            {"photos", std::move(photos)},
            {"species", std::move(species)},
            {"totalPhotos", total_photos.size()},
            {"totalSpecies", total_species}};
}

} // namespace

std::string families_summary_sql(const CardScope& scope) {
    return fmt::format(
        "SELECT iid, acls, tcls, tfam, vsp, genus, epithet, toplabel FROM (SELECT d.image_id AS "
        "iid, coalesce(d.animal_class, '') AS acls, {} AS top_j_, {} AS vt_j_, {} AS tcls, {} AS "
        "tfam, coalesce(d.validated_species, '') AS vsp, coalesce(top_j_[1], '') AS genus, "
        "coalesce(top_j_[2], '') AS epithet, coalesce(top_j_[3], '') AS toplabel FROM detections "
        "d JOIN images i ON i.id = d.image_id WHERE {} AND COALESCE(d.state, '') <> 'rejected'{})",
        top_j_sql(), vt_j_sql(), tcls_from_lists_sql(), tfam_from_lists_sql(), CONFIDENCE_CLAUSE,
        scope.full_clause());
}

Result<nlohmann::json>
families_summary_value_with(db::Connection& conn, const CardScope& scope, float min_conf,
                            const collections::GearGroupMap& groups,
                            const std::optional<std::set<std::string>>& total_groups) {
    auto rows = conn.execute(families_summary_sql(scope), scope.full_binds(min_conf));
    if (!rows) return std::unexpected(Error{Errc::database, db_error_text(rows.error())});

    // Most rows repeat a few hundred names and classes: each distinct one is worked out once.
    std::map<std::string, Sp> tallies;
    std::unordered_map<std::string, Sp*> tally_of_names; // null: the names give no species
    std::unordered_map<std::string, std::string> group_of_classes;
    std::string names;
    std::string classes;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto iid = rows->get_int64(r, 0);
        const std::string* acls = text_at(*rows, r, 1);
        const std::string* cls = text_at(*rows, r, 2);
        const std::string* fam = text_at(*rows, r, 3);
        const std::string* vsp = text_at(*rows, r, 4);
        const std::string* genus = text_at(*rows, r, 5);
        const std::string* epithet = text_at(*rows, r, 6);
        const std::string* label = text_at(*rows, r, 7);
        if (!iid || !acls || !cls || !fam || !vsp || !genus || !epithet || !label)
            return std::unexpected(Error{Errc::internal, "a families row could not be read"});
        names.assign(*vsp).append(1, '\x1f').append(*genus).append(1, '\x1f');
        names.append(*epithet).append(1, '\x1f').append(*label);
        auto known = tally_of_names.find(names);
        if (known == tally_of_names.end()) {
            // The validated species counts whatever the state; the statement reads neither.
            auto key = species_key(!vsp->empty(), *vsp, *genus, *epithet, *label);
            known = tally_of_names.emplace(names, key ? &tallies[*key] : nullptr).first;
        }
        Sp* tally = known->second;
        if (tally == nullptr) continue;
        classes.assign(*cls).append(1, '\x1f').append(*fam).append(1, '\x1f').append(*acls);
        auto group = group_of_classes.find(classes);
        if (group == group_of_classes.end())
            group = group_of_classes.emplace(classes, groups.group_of(*cls, *fam, *acls)).first;
        ++tally->votes[group->second];
        tally->photos.insert(*iid);
        ++tally->detections;
    }

    std::map<std::string, FamilyGroup> by_group;
    for (const auto& [key, tally] : tallies) {
        FamilyGroup& group = by_group[winning_group(tally)];
        if (!rank_level::is_rank_level(key)) ++group.species;
        group.photos.insert(tally.photos.begin(), tally.photos.end());
        group.detections += tally.detections;
    }
    return summary_of(by_group, total_groups);
}

} // namespace server
