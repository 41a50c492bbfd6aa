// The families summary from one statement grouped by names and classes over the scope's
// detections: species keys and groups in memory, each species given to the group of most of its
// detections.
#include "desktop/stats/families_summary.hpp"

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

// The rows are grouped in the statement, over the engine's threads, on the fields read from
// their lists: a scope of a hundred thousand detections holds a few hundred distinct ones, whose
// class and family are worked out once per group and read here with its photos. Two groups may
// give the same names and classes; the summary adds them up.
std::string families_summary_sql(const CardScope& scope) {
    const std::string lists =
        fmt::format("{} AS top_j_, {} AS vt_j_", top_j_for_key_sql(), vt_j_sql());
    const std::string outer =
        fmt::format("acls, {} AS tcls, {} AS tfam, vsp, coalesce(top_j_[1], '') AS genus, "
                    "coalesce(top_j_[2], '') AS epithet, coalesce(top_j_[3], '') AS toplabel, "
                    "list(iid) AS iids",
                    tcls_from_lists_sql(), tfam_from_lists_sql());
    return detections_with_lists_sql(
               outer,
               {{"d.image_id", "iid"},
                {"coalesce(d.animal_class, '')", "acls"},
                {"coalesce(d.validated_species, '')", "vsp"}},
               lists,
               fmt::format("WHERE {} AND COALESCE(d.state, '') <> 'rejected'{}", CONFIDENCE_CLAUSE,
                           scope.full_clause()),
               !scope.clause().empty()) +
           " GROUP BY acls, vsp, top_j_, vt_j_";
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

    std::map<std::string, Sp> tallies;
    bool unreadable = false;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        if (cols.size() < 8) {
            unreadable = chunk.rows() > 0;
            return;
        }
        const db::ColumnView& photo_ids = cols[7]->child();
        for (std::size_t r = 0; r < chunk.rows() && !unreadable; ++r) {
            // Detector class, class, family, validated species, genus, epithet, label.
            std::array<std::string_view, 7> texts;
            for (std::size_t c = 0; c < texts.size() && !unreadable; ++c) {
                const auto text = cols[c]->text(r);
                unreadable = !text;
                if (text) texts[c] = *text;
            }
            const auto iids = cols[7]->list(r);
            unreadable = unreadable || !iids;
            if (unreadable) return;
            const auto& [acls, cls, fam, vsp, genus, epithet, label] = texts;
            // The validated species counts whatever the state; the statement reads neither.
            const auto key = species_key(!vsp.empty(), vsp, genus, epithet, label);
            if (!key) continue;
            Sp& tally = tallies[*key];
            tally.votes[groups.group_of(cls, fam, acls)] += iids->length;
            tally.detections += iids->length;
            for (std::uint64_t k = 0; k < iids->length && !unreadable; ++k) {
                const auto iid = photo_ids.int64(iids->offset + k);
                unreadable = !iid;
                if (iid) tally.photos.push_back(*iid);
            }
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
