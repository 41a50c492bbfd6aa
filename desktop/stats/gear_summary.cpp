// The gear summary from one statement: the scope's detections (groups and species per gear) with
// their photos' focal length, ISO and day; grouping in memory over the streamed chunks, each
// distinct species key, class, family and detector class sorted into its group once.
#include "desktop/stats/gear_views.hpp"

#include "core/common/text_map.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/store_views/scope_sql.hpp"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace server {
namespace {

using common::append_part;
using common::TextMap;

// The largest `size_t`, which no index into the vectors here can reach.
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

/// A distinct (raw species key, class, family, detector class) as the statement gives it.
struct Kind {
    // Empty when the detection has no species key; such a kind can still get a group, but never a
    // species.
    std::string key; // not yet mapped to its current name
    std::string cls;
    std::string fam;
    std::string acls;
    std::size_t group = NONE;   // into `names`; NONE: left out by the scope's groups
    std::size_t species = NONE; // into the species names; NONE: no key or a rank-level name
};

// What one gear has gathered. The sets take a photo or species once however many detections repeat
// it, while the two lists hold at most one value per photo, so a photo with many animals does not
// weigh more in a median.
struct GearTally {
    std::unordered_set<std::int64_t> photos;
    std::unordered_set<std::size_t> species;
    std::unordered_map<std::size_t, std::unordered_set<std::int64_t>> by_group;
    std::vector<double> focals;
    std::vector<double> isos;
    // Both days are set from the same photo the first time, so either both are present or neither
    // is.
    std::optional<std::string> first_day;
    std::optional<std::string> last_day;
};

/// The median of a sorted, non-empty list: its middle value, or the mean of the two middle
/// values of an even list.
double median(const std::vector<double>& sorted) {
    // An empty list would read out of bounds, so callers test for that first. For 24, 50, 100, 200
    // the middle values are at 1 and 2, giving (50 + 100) / 2 = 75.
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

nlohmann::json row_of(const std::string& key, GearTally& tally,
                      const std::vector<std::string>& groups) {
    // Sorted in place, hence the non-const tally; the median and the front and back values below
    // depend on it.
    std::sort(tally.focals.begin(), tally.focals.end());
    std::sort(tally.isos.begin(), tally.isos.end());
    nlohmann::json focal = nullptr;
    // Focal lengths that are all equal give null, as there is no range to show: 35, 35 gives null,
    // while 24, 70 gives min 24, median 47, max 70.
    if (!tally.focals.empty() && tally.focals.front() != tally.focals.back())
        focal = {{"max", tally.focals.back()},
                 {"median", median(tally.focals)},
                 {"min", tally.focals.front()}};
    nlohmann::json by_group = nlohmann::json::object();
    // A photo with animals of two groups is in both sets, so these counts can add up to more than
    // `photos`.
    for (const auto& [group, photos] : tally.by_group)
        by_group[groups[group]] = photos.size();
    return {{"byGroup", std::move(by_group)},
            {"focal", std::move(focal)},
            {"isoMedian",
             tally.isos.empty() ? nlohmann::json(nullptr) : nlohmann::json(median(tally.isos))},
            {"key", key},
            {"photos", tally.photos.size()},
            {"span", tally.first_day
                         ? nlohmann::json{{"from", *tally.first_day}, {"to", *tally.last_day}}
                         : nlohmann::json(nullptr)},
            {"species", tally.species.size()}};
}

Error unreadable_row() {
    return Error{Errc::internal, "a gear summary row could not be read"};
}

/// The current names of the former names among `keys`, from the store's rename table; the
/// database's error when it cannot be read.
Result<TextMap<std::string>> current_names(db::Connection& conn,
                                           const std::vector<std::string>& keys) {
    // Holds renamed keys only; a key that is not found is to be used as it stands.
    TextMap<std::string> out;
    // No keys would leave "IN ()", which is not a valid list.
    if (keys.empty()) return out;
    std::string sql = "SELECT old_name, current_name FROM species_current WHERE old_name IN (";
    std::vector<db::Param> binds;
    binds.reserve(keys.size());
    for (const std::string& key : keys) {
        // The test runs before the key is added, so the first placeholder has no comma: three keys
        // give "?,?,?".
        sql += binds.empty() ? "?" : ",?";
        binds.emplace_back(key);
    }
    auto rows = conn.execute(sql + ")", binds);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto old_name = rows->get_text(r, 0);
        auto current = rows->get_text(r, 1);
        if (old_name && current) out.emplace(std::move(*old_name), std::move(*current));
    }
    return out;
}

} // namespace

Result<nlohmann::json> gear_summary_value(db::Connection& conn, const CardScope& scope,
                                          GearColumn column, float min_conf,
                                          const collections::GearGroupMap& groups) {
    const collections::SectionMap sections = gear_sections(conn, scope, min_conf, groups);
    auto statement = conn.prepare(gear_summary_detections_sql(scope, column));
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(scope.full_binds(min_conf)); !bound)
        return std::unexpected(bound.error());
    auto stream = db::execute_whole_spread(conn, *statement);
    if (!stream) return std::unexpected(stream.error());

    // Per detection: its gear, photo and kind; the kinds are sorted into groups once the
    // current names of their keys are known.
    struct Seen {
        // Indexes instead of texts keep this small, as there is one entry for each detection read.
        std::size_t gear;
        std::int64_t photo;
        std::size_t kind;
    };
    std::vector<Seen> seen;
    TextMap<std::size_t> gear_index;
    std::vector<std::string> gears;
    std::vector<GearTally> tallies;
    TextMap<std::size_t> kind_index;
    std::vector<Kind> kinds;
    // Per photo, once: its focal length, ISO and day, kept until its kind is known to count.
    struct PhotoFacts {
        std::optional<double> focal;
        std::optional<double> iso;
        std::optional<std::string> day;
    };
    std::unordered_map<std::int64_t, PhotoFacts> facts;
    std::string joined;
    // The chunk callback returns no error, so a bad row is noted here, ends the row loop and
    // becomes the error after the read.
    bool unreadable = false;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& cols) {
        if (cols.size() < 9) {
            unreadable = chunk.rows() > 0;
            return;
        }
        for (std::size_t r = 0; r < chunk.rows() && !unreadable; ++r) {
            auto gear = cols[0]->text(r);
            auto iid = cols[1]->int64(r);
            auto acls = cols[2]->text(r);
            auto cls = cols[3]->text(r);
            auto fam = cols[4]->text(r);
            auto sp = cols[5]->text(r);
            auto iso = cols[7]->text(r);
            // Columns 6 and 8 are not tested, since a photo may lack a focal length or a capture
            // day.
            if (!gear || !iid || !acls || !cls || !fam || !sp || !iso) {
                unreadable = true;
                break;
            }
            // `gears` and `tallies` grow together, so one index serves both. A gear gets its place
            // here even if none of its detections turns out to count.
            auto g = gear_index.find(*gear);
            if (g == gear_index.end()) {
                g = gear_index.emplace(std::string(*gear), gears.size()).first;
                gears.emplace_back(*gear);
                tallies.emplace_back();
            }
            // The lookup relies on `append_part` keeping the parts apart: if "ab", "c" and "a",
            // "bc" gave the same text, two kinds would share one group.
            joined.clear();
            for (const std::string_view part : {*sp, *cls, *fam, *acls})
                append_part(joined, part);
            auto k = kind_index.find(std::string_view(joined));
            if (k == kind_index.end()) {
                k = kind_index.emplace(joined, kinds.size()).first;
                kinds.push_back(Kind{std::string(*sp), std::string(*cls), std::string(*fam),
                                     std::string(*acls)});
            }
            seen.push_back(Seen{g->second, *iid, k->second});
            // These columns belong to the photo and are the same on each of its detections, so the
            // first one read is enough.
            if (!facts.contains(*iid)) {
                PhotoFacts photo;
                // A focal length of zero or below is treated as absent and stays out of the
                // minimum and the median.
                if (auto focal = cols[6]->f64(r); focal && *focal > 0) photo.focal = *focal;
                photo.iso = exif_num(*iso);
                if (auto day = cols[8]->text(r)) photo.day = std::string(*day);
                facts.emplace(*iid, std::move(photo));
            }
        }
    });
    if (!read) return std::unexpected(read.error());
    if (unreadable) return std::unexpected(unreadable_row());

    std::vector<std::string> keys;
    for (const Kind& kind : kinds)
        if (!kind.key.empty()) keys.push_back(kind.key);
    // Kinds that differ only in class or family share a key, so duplicates are removed before each
    // key becomes a bind.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto renamed = current_names(conn, keys);
    if (!renamed) return std::unexpected(renamed.error());

    std::vector<std::string> group_names;
    TextMap<std::size_t> group_index;
    TextMap<std::size_t> species_index;
    for (Kind& kind : kinds) {
        std::string key = kind.key;
        // Done before species are numbered, so a former and a current name meet: if A is now B,
        // detections stored as A and as B count as one species.
        if (auto found = renamed->find(key); found != renamed->end()) key = found->second;
        std::string group = collections::section_of(
            sections, key.empty() ? std::nullopt : std::optional<std::string_view>(key), groups,
            kind.cls, kind.fam, kind.acls);
        // A kind left out here keeps NONE as its group, and the loop over `seen` skips its
        // detections.
        if (!scope.fams.empty() &&
            std::find(scope.fams.begin(), scope.fams.end(), group) == scope.fams.end())
            continue;
        auto [at, added] = group_index.try_emplace(group, group_names.size());
        if (added) group_names.push_back(std::move(group));
        kind.group = at->second;
        // A name at rank level still counts for the photo and the group, just not as a species.
        // The key is moved from here, so nothing after this may read it.
        if (!key.empty() && !rank_level::is_rank_level(key))
            kind.species =
                species_index.try_emplace(std::move(key), species_index.size()).first->second;
    }

    // In the statement's order, as the photos' facts count from their first counted detection.
    std::unordered_set<std::int64_t> counted_photos;
    for (const Seen& row : seen) {
        const Kind& kind = kinds[row.kind];
        if (kind.group == NONE) continue;
        GearTally& tally = tallies[row.gear];
        // One set does for all gears, as a photo has a single value in the gear column. The test
        // comes after the skip above, so a photo whose first detection is left out still gives its
        // facts with a later one.
        if (counted_photos.insert(row.photo).second) {
            const PhotoFacts& photo = facts.at(row.photo);
            if (photo.focal) tally.focals.push_back(*photo.focal);
            if (photo.iso) tally.isos.push_back(*photo.iso);
            if (photo.day) {
                // Year-first days with fixed widths compare as text in calendar order:
                // "2023-11-02" is before "2024-01-15".
                if (!tally.first_day || *photo.day < *tally.first_day) tally.first_day = photo.day;
                if (!tally.last_day || *photo.day > *tally.last_day) tally.last_day = photo.day;
            }
        }
        tally.photos.insert(row.photo);
        if (kind.species != NONE) tally.species.insert(kind.species);
        tally.by_group[kind.group].insert(row.photo);
    }
    nlohmann::json rows = nlohmann::json::array();
    // Drops the gears whose detections were all left out by the group filter.
    for (std::size_t g = 0; g < gears.size(); ++g)
        if (!tallies[g].photos.empty()) rows.push_back(row_of(gears[g], tallies[g], group_names));
    // Keys are distinct, so the tie-break settles the order fully and equal photo counts cannot
    // swap places between runs.
    std::sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        const auto pa = a["photos"].get<std::size_t>();
        const auto pb = b["photos"].get<std::size_t>();
        if (pa != pb) return pa > pb;
        return a["key"].get<std::string>() < b["key"].get<std::string>();
    });
    // Taken before `rows` is moved into the answer.
    const std::size_t distinct = rows.size();
    return nlohmann::json{{"distinct", distinct}, {"rows", std::move(rows)}};
}

} // namespace server
