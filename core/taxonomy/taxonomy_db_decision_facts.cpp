// What the species decision needs to know about catalogue ids and nodes, read from the
// read-only taxonomy a batch at a time and then kept on the handle, so that a photo's decision
// runs no statement for species already seen (at most one per place for the range verdicts).
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"

#include <algorithm>
#include <tuple>

namespace taxonomy {
// Named (not anonymous): the kept facts, a class with external linkage, hold a map keyed by it.
namespace decision_places {

using PlaceKey = std::tuple<double, double, std::int32_t>;

struct PlaceKeyHash {
    std::size_t operator()(const PlaceKey& key) const {
        const std::size_t a = std::hash<double>{}(std::get<0>(key));
        const std::size_t b = std::hash<double>{}(std::get<1>(key));
        return a ^ (b * 0x9e3779b97f4a7c15ULL) ^ static_cast<std::size_t>(std::get<2>(key));
    }
};

} // namespace decision_places

namespace {

using decision_places::PlaceKey;
using decision_places::PlaceKeyHash;

// A store grown past these sizes (ids outside the catalogue, many places) is emptied whole.
constexpr std::size_t kFactsLimit = 500000;
constexpr std::size_t kPlacesKept = 64;

template <class Map, class Key>
std::vector<Key> missing_of(const Map& kept, const std::vector<Key>& keys) {
    std::vector<Key> out;
    for (const auto& key : keys)
        if (!kept.contains(key) && std::find(out.begin(), out.end(), key) == out.end())
            out.push_back(key);
    return out;
}

} // namespace

struct TaxonomyDb::DecisionFacts {
    std::mutex mutex;
    std::unordered_map<std::int64_t, std::shared_ptr<const CatalogFacts>> catalog;
    std::unordered_map<std::int64_t, NodeFacts> nodes;
    std::unordered_map<PlaceKey,
                       std::unordered_map<std::int64_t, std::optional<geo_prior::RangeStatus>>,
                       PlaceKeyHash>
        places;
};

std::shared_ptr<TaxonomyDb::DecisionFacts> TaxonomyDb::new_decision_facts() {
    return std::make_shared<DecisionFacts>();
}

std::pair<std::size_t, std::size_t> TaxonomyDb::decision_facts_size() const {
    auto& facts = *caches_->decision;
    std::lock_guard lock(facts.mutex);
    return {facts.catalog.size(), facts.nodes.size()};
}

Result<std::unordered_map<std::int64_t, std::shared_ptr<const TaxonomyDb::CatalogFacts>>>
TaxonomyDb::catalog_facts(const std::vector<std::int64_t>& catalog_ids) const {
    auto& store = *caches_->decision;
    std::unordered_map<std::int64_t, std::shared_ptr<const CatalogFacts>> out;
    std::vector<std::int64_t> missing;
    {
        std::lock_guard lock(store.mutex);
        for (auto id : catalog_ids)
            if (auto it = store.catalog.find(id); it != store.catalog.end())
                out.insert_or_assign(id, it->second);
        missing = missing_of(out, catalog_ids);
    }
    if (missing.empty()) return out;

    // Read without the lock: the lookups of renamed names go through the memo.
    std::unordered_map<std::int64_t, std::shared_ptr<CatalogFacts>> read;
    std::unordered_map<std::int64_t, std::int64_t> catalog_of_node;
    {
        std::vector<db::Param> params(missing.begin(), missing.end());
        auto rows = conn_->execute(
            "SELECT bioclip_catalog_id, id, scientific_name FROM nodes WHERE rank = 'species' "
            "AND bioclip_catalog_id IN (" +
                db::placeholders(missing.size()) + ")",
            params);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto catalog_id = rows->get_int64(row, 0);
            auto node_id = rows->get_int64(row, 1);
            auto name = rows->get_text(row, 2);
            if (!catalog_id || !node_id || !name)
                return fail(Errc::database, "taxonomy: unreadable catalogue row");
            auto entry = std::make_shared<CatalogFacts>();
            entry->node_id = *node_id;
            entry->name = std::move(*name);
            read.insert_or_assign(*catalog_id, std::move(entry));
        }
    }
    std::vector<db::Param> nodes;
    for (const auto& [catalog_id, entry] : read) {
        nodes.emplace_back(entry->node_id);
        catalog_of_node.insert_or_assign(entry->node_id, catalog_id);
    }
    // Several catalogue ids may share a node; each gets the node's members.
    std::unordered_map<std::int64_t, std::vector<CatalogFacts::SplitMember>> members;
    if (!nodes.empty()) {
        auto split = conn_->execute(
            "SELECT s.legacy_node_id, n.id, n.bioclip_catalog_id, n.scientific_name FROM "
            "taxon_splits s JOIN nodes n ON n.id = s.candidate_node_id WHERE s.legacy_node_id "
            "IN (" +
                db::placeholders(nodes.size()) +
                ") ORDER BY s.legacy_node_id, "
                "s.is_nominate DESC, n.scientific_name",
            nodes);
        if (!split) return std::unexpected(split.error());
        for (std::size_t row = 0; row < split->row_count(); ++row) {
            auto legacy = split->get_int64(row, 0);
            auto member = split->get_int64(row, 1);
            auto member_name = split->get_text(row, 3);
            if (!legacy || !member || !member_name)
                return fail(Errc::database, "taxonomy: unreadable split member");
            members[*legacy].push_back(
                {*member, split->get_int64(row, 2), std::move(*member_name)});
        }
    }
    std::vector<db::Param> names;
    std::vector<std::shared_ptr<CatalogFacts>> by_key;
    for (auto& [catalog_id, entry] : read) {
        if (auto it = members.find(entry->node_id); it != members.end()) {
            entry->split = it->second;
            continue;
        }
        names.emplace_back(static_cast<std::int64_t>(by_key.size()));
        names.emplace_back(entry->name);
        by_key.push_back(entry);
    }
    if (!by_key.empty()) {
        std::string values;
        for (std::size_t i = 0; i < by_key.size(); ++i)
            values += i == 0 ? "(?, ?)" : ", (?, ?)";
        auto synonyms = conn_->execute(
            "SELECT v.k, s.change_type, s.confidence, s.node_id, n.scientific_name FROM (VALUES " +
                values +
                ") v(k, name) JOIN taxon_synonyms s ON lower(s.synonym_name) = lower(v.name) JOIN "
                "nodes n ON n.id = "
                "s.node_id ORDER BY v.k, n.scientific_name",
            names);
        if (!synonyms) return std::unexpected(synonyms.error());
        for (std::size_t row = 0; row < synonyms->row_count(); ++row) {
            auto key = synonyms->get_int64(row, 0);
            if (!key || *key < 0 || static_cast<std::size_t>(*key) >= by_key.size())
                return fail(Errc::database, "taxonomy: unreadable synonym row");
            by_key[static_cast<std::size_t>(*key)]->synonyms.push_back(
                {synonyms->get_text(row, 1), synonyms->get_text(row, 2),
                 synonyms->get_int64(row, 3), synonyms->get_text(row, 4)});
        }
    }
    // A certain synonym leading the catalogue name on to its target makes a rename.
    bool keep = true;
    for (auto& entry : by_key) {
        if (entry->synonyms.size() != 1) continue;
        const auto& synonym = entry->synonyms.front();
        if (!synonym.node_id || !synonym.name || synonym.change_type == "homonym" ||
            synonym.confidence != "certain")
            continue;
        auto current = current_nodes({entry->name});
        if (!current) return std::unexpected(current.error());
        auto found = current->find(entry->name);
        if (found == current->end() || !found->second.via_synonym ||
            found->second.id != *synonym.node_id)
            continue;
        entry->renamed = true;
        // The catalogue id of a renamed species is a nicety: a failed lookup leaves it out and is
        // not kept, so that the next decision asks again.
        auto own =
            conn_->execute("SELECT bioclip_catalog_id FROM nodes WHERE id = ?", {*synonym.node_id});
        if (own && own->row_count() > 0) entry->renamed_catalog_id = own->get_int64(0, 0);
        keep = keep && static_cast<bool>(own);
    }

    std::lock_guard lock(store.mutex);
    if (store.catalog.size() + missing.size() > kFactsLimit) store.catalog.clear();
    for (auto id : missing) {
        auto it = read.find(id);
        std::shared_ptr<const CatalogFacts> entry = it == read.end() ? nullptr : it->second;
        if (keep) store.catalog.insert_or_assign(id, entry);
        out.insert_or_assign(id, std::move(entry));
    }
    return out;
}

Result<std::unordered_map<std::int64_t, TaxonomyDb::NodeFacts>>
TaxonomyDb::node_facts(const std::vector<std::int64_t>& node_ids) const {
    auto& store = *caches_->decision;
    std::unordered_map<std::int64_t, NodeFacts> out;
    std::vector<std::int64_t> missing;
    {
        std::lock_guard lock(store.mutex);
        for (auto id : node_ids)
            if (auto it = store.nodes.find(id); it != store.nodes.end())
                out.insert_or_assign(id, it->second);
        missing = missing_of(out, node_ids);
    }
    if (missing.empty()) return out;
    auto with_range = species_with_range(missing);
    if (!with_range) return std::unexpected(with_range.error());
    auto ranks = taxonomy_of(missing);
    if (!ranks) return std::unexpected(ranks.error());
    std::lock_guard lock(store.mutex);
    if (store.nodes.size() + missing.size() > kFactsLimit) store.nodes.clear();
    for (auto id : missing) {
        NodeFacts facts;
        facts.has_range = with_range->contains(id);
        if (auto it = ranks->find(id); it != ranks->end()) facts.taxonomy = it->second;
        store.nodes.insert_or_assign(id, facts);
        out.insert_or_assign(id, std::move(facts));
    }
    return out;
}

Result<std::map<std::int64_t, geo_prior::RangeStatus>>
TaxonomyDb::geo_status_kept(const std::vector<std::int64_t>& node_ids,
                            const geo_prior::Place& place) const {
    std::map<std::int64_t, geo_prior::RangeStatus> out;
    if (node_ids.empty() || !has_geo_) return out;
    auto& store = *caches_->decision;
    const PlaceKey key{place.lat(), place.lon(), place.ring()};
    std::vector<std::int64_t> missing;
    {
        std::lock_guard lock(store.mutex);
        auto& kept = store.places[key];
        for (auto id : node_ids)
            if (auto it = kept.find(id); it != kept.end() && it->second)
                out.insert_or_assign(id, *it->second);
        missing = missing_of(kept, node_ids);
    }
    if (missing.empty()) return out;
    auto found = geo_status_of(missing, place);
    if (!found) return std::unexpected(found.error());
    std::lock_guard lock(store.mutex);
    if (store.places.size() > kPlacesKept) store.places.clear();
    auto& kept = store.places[key];
    for (auto id : missing) {
        auto it = found->find(id);
        kept.insert_or_assign(id, it == found->end() ? std::nullopt : std::optional(it->second));
        if (it != found->end()) out.insert_or_assign(id, it->second);
    }
    return out;
}

} // namespace taxonomy
