// The families summary from one pass over the scope's streamed detections: species keys and
// groups in memory, each species given to the group of most of its detections.
#include "desktop/stats/families_summary.hpp"

#include "core/common/text_map.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/stats/view_frame.hpp"
#include "desktop/store_views/species_key.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace server {
namespace {

using common::append_part;
using common::TextMap;

/// What one species gathers: its votes per group, its photos (with repeats until counted), its
/// detections.
struct Sp {
    std::map<std::string, std::uint64_t> votes;
    std::vector<std::int64_t> photos;
    std::uint64_t detections = 0;
};

/// What one group gathers from the species assigned to it.
struct FamilyGroup {
    std::uint64_t species = 0;
    std::vector<std::int64_t> photos;
    std::uint64_t detections = 0;
};

/// Where the rows of one distinct (names, classes) count: their species and its vote for their
/// group; both null when the names give no species.
struct Counted {
    Sp* tally = nullptr;
    std::uint64_t* vote = nullptr;
};

/// The group with the most votes; equal votes go to the name first in byte order.
const std::string& winning_group(const Sp& tally) {
    auto best = tally.votes.begin();
    for (auto it = tally.votes.begin(); it != tally.votes.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

/// Sorts `ids` and drops the repeats.
void sort_unique(std::vector<std::int64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

nlohmann::json summary_of(const std::map<std::string, FamilyGroup>& by_group,
                          const std::optional<std::set<std::string>>& total_groups) {
    nlohmann::json species = nlohmann::json::object();
    nlohmann::json photos = nlohmann::json::object();
    nlohmann::json detections = nlohmann::json::object();
    std::uint64_t total_species = 0;
    std::vector<std::int64_t> total_photos;
    for (const auto& [name, group] : by_group) {
        species[name] = group.species;
        photos[name] = group.photos.size();
        detections[name] = group.detections;
        if (total_groups && !total_groups->contains(name)) continue;
        total_species += group.species;
        total_photos.insert(total_photos.end(), group.photos.begin(), group.photos.end());
    }
    sort_unique(total_photos);
    return {{"detections", std::move(detections)},
            {"photos", std::move(photos)},
            {"species", std::move(species)},
            {"totalPhotos", total_photos.size()},
            {"totalSpecies", total_species}};
}

} // namespace

std::string families_summary_sql(const CardScope& scope) {
    const std::string lists = fmt::format(
        "{} AS top_j_, {} AS vt_j_, {} AS tcls, {} AS tfam, coalesce(top_j_[1], '') AS genus, "
        "coalesce(top_j_[2], '') AS epithet, coalesce(top_j_[3], '') AS toplabel",
        top_j_for_key_sql(), vt_j_sql(), tcls_from_lists_sql(), tfam_from_lists_sql());
    return detections_with_lists_sql(
        "iid, acls, tcls, tfam, vsp, genus, epithet, toplabel",
        {{"d.image_id", "iid"},
         {"coalesce(d.animal_class, '')", "acls"},
         {"coalesce(d.validated_species, '')", "vsp"}},
        lists,
        fmt::format("WHERE {} AND COALESCE(d.state, '') <> 'rejected'{}", CONFIDENCE_CLAUSE,
                    scope.full_clause()),
        !scope.clause().empty());
}

Result<nlohmann::json>
families_summary_value_with(db::Connection& conn, const CardScope& scope, float min_conf,
                            const collections::GearGroupMap& groups,
                            const std::optional<std::set<std::string>>& total_groups) {
    auto failed = [](const Error& error) {
        return std::unexpected(Error{Errc::database, db_error_text(error)});
    };
    auto statement = conn.prepare(families_summary_sql(scope));
    if (!statement) return failed(statement.error());
    if (auto bound = statement->bind_all(scope.full_binds(min_conf)); !bound)
        return failed(bound.error());
    auto stream = db::execute_whole_spread(conn, *statement);
    if (!stream) return failed(stream.error());

    // Most rows repeat a few hundred names and classes: each distinct one is worked out once.
    std::map<std::string, Sp> tallies;
    TextMap<Sp*> tally_of_names; // null: the names give no species
    TextMap<Counted> counted_of_kinds;
    std::string names;
    std::string kind;
    bool unreadable = false;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        if (cols.size() < 8) {
            unreadable = chunk.rows() > 0;
            return;
        }
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            // Detector class, class, family, validated species, genus, epithet, label.
            std::array<std::string_view, 7> texts;
            const auto iid = cols[0]->int64(r);
            unreadable = !iid;
            for (std::size_t c = 0; c < texts.size() && !unreadable; ++c) {
                const auto text = cols[c + 1]->text(r);
                unreadable = !text;
                if (text) texts[c] = *text;
            }
            if (unreadable) return;
            const auto& [acls, cls, fam, vsp, genus, epithet, label] = texts;
            names.clear();
            for (const std::string_view part : {vsp, genus, epithet, label})
                append_part(names, part);
            kind.assign(names);
            for (const std::string_view part : {cls, fam, acls})
                append_part(kind, part);
            auto known = counted_of_kinds.find(std::string_view(kind));
            if (known == counted_of_kinds.end()) {
                auto species = tally_of_names.find(std::string_view(names));
                if (species == tally_of_names.end()) {
                    // The validated species counts whatever the state; the statement reads
                    // neither.
                    auto key = species_key(!vsp.empty(), vsp, genus, epithet, label);
                    species = tally_of_names.emplace(names, key ? &tallies[*key] : nullptr).first;
                }
                Counted counted{species->second, nullptr};
                if (counted.tally != nullptr)
                    counted.vote = &counted.tally->votes[groups.group_of(cls, fam, acls)];
                known = counted_of_kinds.emplace(kind, counted).first;
            }
            const Counted& counted = known->second;
            if (counted.tally == nullptr) continue;
            ++*counted.vote;
            counted.tally->photos.push_back(*iid);
            ++counted.tally->detections;
        }
    });
    if (!read) return failed(read.error());
    if (unreadable)
        return std::unexpected(Error{Errc::internal, "a families row could not be read"});

    std::map<std::string, FamilyGroup> by_group;
    for (auto& [key, tally] : tallies) {
        FamilyGroup& group = by_group[winning_group(tally)];
        if (!rank_level::is_rank_level(key)) ++group.species;
        group.photos.insert(group.photos.end(), tally.photos.begin(), tally.photos.end());
        group.detections += tally.detections;
    }
    for (auto& [name, group] : by_group)
        sort_unique(group.photos);
    return summary_of(by_group, total_groups);
}

} // namespace server
