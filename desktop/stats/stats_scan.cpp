// The statistics scan: columns 1-5 of each detection as stored, 6-13 the top candidate's
// taxonomy and label extracted by the database, 14 the validated taxonomy parsed only here.
#include "desktop/stats/stats_scan.hpp"

#include "core/collections/detection_taxonomy.hpp"
#include "core/collections/group_for_taxon.hpp"
#include "core/common/text.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/species_current/species_current.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/store_views/species_key.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace server {
namespace {

// The order is a contract: stats_scan_sql selects one column per entry, the reader stores them in
// Row::top by position, and the tallies use fixed indices (2 class, 4 family, 5 genus, 6 species,
// 7 label). An entry inserted in the middle shifts all that follow.
constexpr const char* TOP_FIELDS[] = {
    "taxonomy.kingdom", "taxonomy.phylum", "taxonomy.class",   "taxonomy.order",
    "taxonomy.family",  "taxonomy.genus",  "taxonomy.species", "label"};

/// The per-scan working maps, dropped once the result is built.
struct Working {
    // Filled for every tallied detection, including the nameless ones that class_images leaves
    // out.
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> photo_groups;
    // Turns true with the first detection of a photo that is not validated and never turns back.
    std::unordered_map<std::int64_t, bool> photo_has_unvalidated;
    PhotoSet to_review_photos;
    // Species key to section to number of votes; the key's detections may point to different
    // sections.
    std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> species_votes;
    // The first family that is not empty stays for a key, so it depends on the order of the rows.
    std::unordered_map<std::string, std::string> species_family;
    std::unordered_map<std::string, PhotoSet> species_photos;
    std::unordered_map<std::string, std::int64_t> species_detections;
    // The pair holds validated detections first, all others second.
    std::map<std::array<std::string, 7>, std::pair<std::int64_t, std::int64_t>> chain_counts;
};

/// One detection as read; views borrow the current chunk.
struct Row {
    // All views in a row die with the chunk, so whatever the tallies keep has to be copied into a
    // string first.
    std::string_view state;
    std::optional<std::string_view> validated_species;
    std::string_view animal_class;
    std::int64_t photo = 0;
    std::string_view candidates;
    std::array<std::string_view, 8> top; // kingdom .. species, label
    std::optional<std::string_view> validated_taxonomy;
};

/// A validated detection's taxonomy as parsed JSON; discarded when absent or not JSON.
nlohmann::json parsed_taxonomy(bool validated, const Row& row) {
    // A discarded value is not an object, so text_member reads each field of it as empty and
    // callers need no check of their own.
    if (!validated || !row.validated_taxonomy)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // The last argument turns exceptions off: damaged text gives a discarded value instead of
    // ending the scan.
    return nlohmann::json::parse(*row.validated_taxonomy, nullptr, false);
}

std::string text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

/// The animal group: a validated detection's from its taxonomy when that has a class (the
/// candidates are then not needed, so they are not parsed), else by the shared rule; any other
/// from its top candidate; the detector's label when neither gives one.
std::string group_of(bool validated, const Row& row, const nlohmann::json& taxonomy) {
    // A taxonomy with a class settles the group at once. If that class and family map to no group,
    // the detector's label is taken, not the candidates.
    if (validated) {
        const std::string cls = text_member(taxonomy, "class");
        if (!cls.empty())
            return collections::group_for_taxon(cls, text_member(taxonomy, "family"))
                .value_or(std::string(row.animal_class));
        return collections::group_for_detection(row.state, row.validated_species, row.candidates,
                                                row.animal_class, row.validated_taxonomy);
    }
    return collections::group_for_taxon(row.top[2], row.top[4])
        .value_or(std::string(row.animal_class));
}

/// Class and family that a species key's detection votes with.
std::pair<std::string, std::string> vote_taxon(const Row& row, const nlohmann::json& taxonomy) {
    // Class and family always come from the same source: a taxonomy with a class but no family
    // votes with an empty family rather than borrowing the candidate's. For a detection that is
    // not validated the taxonomy is discarded, so the top candidate votes.
    std::string cls(common::trim_unicode(text_member(taxonomy, "class")));
    if (!cls.empty())
        return {std::move(cls), std::string(common::trim_unicode(text_member(taxonomy, "family")))};
    return {std::string(row.top[2]), std::string(row.top[4])};
}

void tally_row(const Row& row, StatsScan& out, Working& w) {
    // An overridden detection counts as validated in all tallies of the scan.
    const bool validated = row.state == "validated" || row.state == "overridden";
    const nlohmann::json taxonomy = parsed_taxonomy(validated, row);
    const std::string group = group_of(validated, row, taxonomy);
    const std::string_view label = row.top[7];
    const std::string_view vs = row.validated_species.value_or(std::string_view());
    // A detection that is not validated and has neither a species nor a label stays out of the
    // class numbers. It still reaches the two photo maps below, so it keeps its photo from
    // counting as fully validated.
    if (validated || !vs.empty() || !label.empty()) {
        ++out.class_counts[group];
        if (validated) ++out.class_validated[group];
        out.class_images[group].insert(row.photo);
        if (row.state == "to_review") w.to_review_photos.insert(row.photo);
    }
    w.photo_groups[row.photo].insert(group);
    // try_emplace leaves an existing flag alone, so a later validated detection cannot clear what
    // an earlier one set.
    auto [flag, fresh] = w.photo_has_unvalidated.try_emplace(row.photo, false);
    if (!validated) flag->second = true;

    // The name ends at the first bracket: "Vulpes vulpes (red fox)" becomes "Vulpes vulpes".
    // Without a bracket find gives npos and substr keeps the whole name. Trimming removes the
    // space left before the bracket.
    const std::string_view name = validated && !vs.empty() ? vs : label;
    if (!name.empty()) {
        std::string current = species_current::current_name(
            std::string(common::trim_unicode(name.substr(0, name.find('(')))));
        if (!current.empty()) out.class_species[group].insert(std::move(current));
    }

    if (auto key = species_key(validated, vs, row.top[5], row.top[6], label)) {
        auto [cls, family] = vote_taxon(row, taxonomy);
        const std::string vote_group =
            collections::group_for_taxon(cls, family).value_or(std::string(row.animal_class));
        // A group without a section casts no vote, yet the detection still counts below for the
        // photos and detections of its key.
        if (auto section = section_for_group(vote_group))
            ++w.species_votes[*key][std::string(*section)];
        if (!family.empty()) w.species_family.try_emplace(*key, family);
        w.species_photos[*key].insert(row.photo);
        ++w.species_detections[*key];
    }

    const std::string_view genus = row.top[5];
    const std::string_view epithet = row.top[6];
    // Genus "Vulpes" and species "vulpes" give "Vulpes vulpes"; without a genus the species field
    // stands alone, and without a species the result is empty even when the genus is known.
    std::string binomial = !genus.empty() && !epithet.empty()
                               ? std::string(genus) + " " + std::string(epithet)
                               : std::string(epithet);
    species_current::RankChain chain{std::string(row.top[0]), std::string(row.top[1]),
                                     std::string(row.top[2]), std::string(row.top[3]),
                                     std::string(row.top[4]), std::string(genus),
                                     std::move(binomial)};
    auto ranks = collections::taxonomy_chain_for_detection(
        row.state, row.validated_species, std::move(chain), row.validated_taxonomy);
    // A chain is kept when its kingdom or its species is known; one with only ranks in between is
    // dropped.
    if (!ranks[0].empty() || !ranks[6].empty()) {
        auto& counts = w.chain_counts[std::move(ranks)];
        ++(validated ? counts.first : counts.second);
    }
}

// Runs once, after the last row, because any later detection can still turn a photo into one that
// is not fully validated or is to be reviewed.
void finish(StatsScan& out, Working& w) {
    for (const auto& [photo, unvalidated] : w.photo_has_unvalidated) {
        if (unvalidated) continue;
        // A photo whose detections are all validated counts once in each of its groups: one with
        // two groups adds 1 to both.
        for (const auto& group : w.photo_groups[photo])
            ++out.class_images_validated[group];
    }
    if (!w.to_review_photos.empty()) {
        // Review belongs to the photo, not to the detection: one to_review detection puts the
        // photo under every group that lists it in class_images, even a group whose own detection
        // there is validated.
        for (const auto& [group, photos] : out.class_images) {
            for (std::int64_t photo : photos)
                if (w.to_review_photos.contains(photo))
                    out.class_images_to_review[group].insert(photo);
        }
    }
    // Has to follow the loop above, which fills the review photos handed in here.
    out.sections = tally_sections({w.species_detections, w.species_votes, w.species_family,
                                   w.species_photos, out.class_images, out.class_images_to_review,
                                   w.photo_groups, w.photo_has_unvalidated});
    out.chain_tallies.reserve(w.chain_counts.size());
    for (auto& [ranks, counts] : w.chain_counts)
        out.chain_tallies.push_back({ranks, counts.first, counts.second});
    std::sort(out.chain_tallies.begin(), out.chain_tallies.end());
}

} // namespace

std::string stats_scan_sql(bool with_catalog) {
    // The top candidate's fields come from the guarded list, so that one damaged row reads as a
    // row without candidates instead of failing the whole statement.
    std::string top;
    for (const char* field : TOP_FIELDS)
        top += fmt::format(", json_extract_string(g_, '$[0].{}')", field);
    // The outer columns are 0 state, 1 validated species, 2 detector class, 3 photo, 4 candidates,
    // 5 to 12 the top fields and 13 the validated taxonomy; the reader relies on these positions.
    // The inner query names the guarded list g_ so that each top field can refer to it.
    return fmt::format(
        "SELECT s_, vs_, ac_, iid_, c_{} , vt_ FROM (SELECT d.state AS s_, d.validated_species AS "
        "vs_, d.animal_class AS ac_, d.image_id AS iid_, COALESCE(d.candidates, '[]') AS c_, {} AS "
        "g_, d.validated_taxonomy AS vt_ FROM detections d{} WHERE {}{} AND "
        "COALESCE(d.state, '') <> 'rejected')",
        top, guarded_candidates_sql("d"), with_catalog ? " JOIN images i ON d.image_id = i.id" : "",
        with_catalog ? "i.catalog = ? AND " : "", CONFIDENCE_CLAUSE);
}

Result<StatsScan> stats_scan_scoped(db::Connection& conn, const std::optional<std::string>& catalog,
                                    float min_conf) {
    auto statement = conn.prepare(stats_scan_sql(catalog.has_value()));
    if (!statement) return std::unexpected(statement.error());
    std::vector<db::Param> binds;
    // The catalog's placeholder stands before the confidence clause in the text, so it has to be
    // bound first.
    if (catalog) binds.emplace_back(*catalog);
    binds.emplace_back(static_cast<double>(min_conf));
    if (auto bound = statement->bind_all(binds); !bound) return std::unexpected(bound.error());
    auto stream = db::execute_streaming(*statement);
    if (!stream) return std::unexpected(stream.error());

    StatsScan out;
    Working w;
    while (true) {
        // Two layers: the outer one carries a stream error, an empty inner one marks the end. An
        // error returns at once, so a partial tally never gets out.
        auto chunk = stream->next();
        if (!chunk) return std::unexpected(chunk.error());
        if (!*chunk) break;
        const db::Chunk& c = **chunk;
        std::array<const db::ColumnView*, 14> cols{};
        for (std::size_t k = 0; k < cols.size(); ++k) {
            auto column = c.column(k);
            if (!column) return std::unexpected(column.error());
            cols[k] = *column;
        }
        for (std::size_t r = 0; r < c.rows(); ++r) {
            Row row;
            const auto state = cols[0]->text(r);
            const auto animal_class = cols[2]->text(r);
            const auto photo = cols[3]->int64(r);
            const auto candidates = cols[4]->text(r);
            // A NULL state passes the SQL filter, where it reads as an empty text, and is dropped
            // here. NULL candidates do not drop a row, as the statement turns them into an empty
            // list.
            if (!state || !animal_class || !photo || !candidates) continue;
            row.state = *state;
            row.validated_species = cols[1]->text(r);
            row.animal_class = *animal_class;
            row.photo = *photo;
            row.candidates = *candidates;
            // A missing field becomes an empty text, so the tallies need only one test for "not
            // known".
            for (std::size_t k = 0; k < 8; ++k)
                row.top[k] = cols[5 + k]->text(r).value_or("");
            row.validated_taxonomy = cols[13]->text(r);
            // The row is tallied while its chunk is still held; collecting rows for later would
            // leave their views dangling.
            tally_row(row, out, w);
        }
    }
    finish(out, w);
    return out;
}

} // namespace server
