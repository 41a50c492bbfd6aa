// Listing the collections: one member-detection statement per collection, then the best
// detection per photo, its species, covers and most frequent country in memory.
#include "core/collections/collection_list.hpp"

#include "core/collections/member_detections.hpp"
#include "core/collections/species_binomial.hpp"
#include "core/rank_level/rank_level.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace collections {
namespace {

// Lists the mirrored collections and works out the figures of each from its members' detections.
// list_collections reads the collection rows, then fetches the detections of one collection at a
// time and lets summarise fill in the counts, covers and country. Within summarise the maps hold
// views and pointers into the detection vector, so that vector must stay alive and unchanged until
// it returns.
constexpr std::size_t MAX_COVERS = 4;

/// Greater first; the aesthetics as a total order (NaN lowest) so the sort stays well defined.
bool cover_before(const std::pair<QualityKey, const DetRow*>& a,
                  const std::pair<QualityKey, const DetRow*>& b) {
    auto rank = [](const QualityKey& k) {
        const float aesthetics =
            std::isnan(k.aesthetics) ? -std::numeric_limits<float>::infinity() : k.aesthetics;
        // Fields compare from left to right, so a higher rating wins before the edited flag, the
        // confirmation or the aesthetics are looked at.
        return std::tuple(k.rating, k.edited, k.confirmed, aesthetics);
    };
    const auto ra = rank(a.first);
    const auto rb = rank(b.first);
    if (ra != rb) return ra > rb;
    // Equal scores fall back to the photo id, so the covers do not depend on the iteration order
    // of the hash map they come from.
    return a.second->lr_id < b.second->lr_id;
}

void summarise(CollectionRow& row, const std::vector<DetRow>& detections) {
    // Best detection per photo: a later one replaces the kept one only when strictly better.
    // The species come from the best box that was not rejected: a rejected box names none.
    using Best = std::unordered_map<std::string_view, std::pair<QualityKey, const DetRow*>>;
    Best best;
    Best named;
    const auto keep_best = [](Best& into, const DetRow& det, const QualityKey& score) {
        // try_emplace leaves an existing entry alone, so a tie keeps the detection that came first
        // in the list.
        auto [kept, fresh] = into.try_emplace(det.lr_id, score, &det);
        if (!fresh && better_than(score, kept->second.first)) kept->second = {score, &det};
    };
    for (const DetRow& det : detections) {
        const QualityKey score = collection_score(det);
        keep_best(best, det, score);
        // A photo whose boxes are all rejected still counts as analysed and can be a cover, but
        // adds no species.
        if (det.state != "rejected") keep_best(named, det, score);
    }
    row.analysed_photos = best.size();

    std::set<std::string> species;
    for (const auto& [lr_id, entry] : named) {
        const DetRow& det = *entry.second;
        auto candidates = nlohmann::json::parse(det.candidates, nullptr, false);
        // A discarded parse result is not an array either, so this one check covers both malformed
        // text and JSON of another type.
        if (!candidates.is_array()) candidates = nlohmann::json::array();
        // Rank-level names such as "Turdus sp." are left out, and the set counts a species once
        // however many photos show it.
        if (auto name = binomial_from(det.state, det.validated, candidates);
            name && !name->empty() && !rank_level::base_name(*name))
            species.insert(std::move(*name));
    }
    row.species = species.size();

    std::map<std::string, std::uint64_t> countries;
    std::vector<std::pair<QualityKey, const DetRow*>> kept;
    kept.reserve(best.size());
    for (const auto& [lr_id, entry] : best) {
        const DetRow& det = *entry.second;
        // Each photo votes once, through its best box, so a photo with five boxes weighs no more
        // than a photo with one.
        if (det.country_code && !det.country_code->empty()) ++countries[*det.country_code];
        kept.push_back(entry);
    }

    const std::size_t covers = std::min(MAX_COVERS, kept.size());
    // Only the leading covers need to be in order. With two photos both are sorted; with none the
    // range is empty and no cover is added.
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(covers), kept.end(),
                      cover_before);
    for (std::size_t k = 0; k < covers; ++k)
        row.covers.push_back({kept[k].second->lr_id, kept[k].second->thumb_version});

    // The most frequent code; among equal counts the first in byte order.
    std::uint64_t most = 0;
    // The map runs in byte order and the comparison is strict, so with DE and FR at three photos
    // each, DE stays. Without any code the country remains unset.
    for (const auto& [code, count] : countries)
        if (count > most) {
            most = count;
            row.country_code = code;
        }
}

} // namespace

std::string list_collections_sql(bool by_catalog) {
    return std::string("SELECT id, name, set_path, kind, photo_count FROM lr_collections") +
           (by_catalog ? " WHERE catalog = ? ORDER BY set_path, name" : " ORDER BY set_path, name");
}

Result<std::vector<CollectionRow>> list_collections(db::Connection& conn,
                                                    const std::optional<std::string>& catalog) {
    std::vector<db::Param> binds;
    if (catalog) binds.emplace_back(*catalog);
    // The placeholder and its bind both depend on whether catalog is set, so their numbers agree.
    auto rows = conn.execute(list_collections_sql(catalog.has_value()), binds);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<CollectionRow> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto name = rows->get_text(r, 1);
        auto set_path = rows->get_text(r, 2);
        auto kind = rows->get_text(r, 3);
        auto count = rows->get_int64(r, 4);
        if (!id || !name || !set_path || !kind || !count) continue;
        // The values follow the field order of CollectionRow; the two zeros, the empty covers and
        // the unset country are what summarise fills in.
        CollectionRow row{std::move(*id), std::move(*name), std::move(*set_path),
                          std::move(*kind), *count, 0, 0, {}, std::nullopt};
        auto detections = member_detections(conn, row.id);
        if (!detections) return std::unexpected(std::move(detections.error()));
        summarise(row, *detections);
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace collections
