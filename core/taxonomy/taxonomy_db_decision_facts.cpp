// What the species decision needs to know about catalogue ids and nodes: looked up in the
// decision index (loaded once per handle) and kept on the handle, so that a photo's decision
// runs no statement except for the rare renamed species and nodes outside the catalogue.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/decision_index.hpp"

#include <algorithm>
#include <cstdio>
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
    /// The decision index, loaded on first use and then shared; a failed load is not kept.
    Result<std::shared_ptr<const DecisionIndex>> index_for(CountedConnection& conn, bool with_geo) {
        std::lock_guard lock(index_mutex);
        if (index) return index;
        auto loaded = load_decision_index(conn, with_geo);
        if (!loaded) return std::unexpected(loaded.error());
        index = std::make_shared<const DecisionIndex>(std::move(*loaded));
        const std::string line = "[taxonomy] decision index: " + std::to_string(index->species.size()) +
                                 " catalogue species, " + std::to_string(index->cells.size()) + " range cells" +
                                 (index->cells_indexed || !with_geo ? "" : " (ranges stay in the database)") +
                                 ", " + std::to_string(index->bytes() / 1024) + " KiB\n";
        std::fputs(line.c_str(), stderr);
        return index;
    }

    std::mutex index_mutex; ///< held while the index loads, so that it loads once
    std::shared_ptr<const DecisionIndex> index;
    std::mutex mutex;
    std::unordered_map<std::int64_t, std::shared_ptr<const CatalogFacts>> catalog;
    // Shared, so that a look-up under the mutex copies no names.
    std::unordered_map<std::int64_t, std::shared_ptr<const NodeFacts>> nodes;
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

Result<void> TaxonomyDb::load_decision_index_now() const {
    auto index = caches_->decision->index_for(*conn_, has_geo_);
    if (!index) return std::unexpected(index.error());
    return {};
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

    auto index = caches_->decision->index_for(*conn_, has_geo_);
    if (!index) return std::unexpected(index.error());
    // Built without the lock: the lookups of renamed names go through the memo.
    std::unordered_map<std::int64_t, std::shared_ptr<CatalogFacts>> read;
    std::vector<std::shared_ptr<CatalogFacts>> by_key;
    for (auto id : missing) {
        const DecisionIndex::Species* species = (*index)->by_catalog(id);
        if (!species) continue;
        auto entry = std::make_shared<CatalogFacts>();
        entry->node_id = species->node_id;
        entry->name = species->name;
        if (auto it = (*index)->splits.find(species->node_id); it != (*index)->splits.end()) {
            entry->split = it->second;
        } else {
            if (auto it = (*index)->synonyms.find(species->node_id); it != (*index)->synonyms.end())
                entry->synonyms = it->second;
            by_key.push_back(entry);
        }
        read.insert_or_assign(id, std::move(entry));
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
        if (const auto* target = (*index)->by_node_id(*synonym.node_id)) {
            entry->renamed_catalog_id = target->catalog_id;
            continue;
        }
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

Result<std::unordered_map<std::int64_t, std::shared_ptr<const TaxonomyDb::NodeFacts>>>
TaxonomyDb::node_facts(const std::vector<std::int64_t>& node_ids) const {
    auto& store = *caches_->decision;
    std::unordered_map<std::int64_t, std::shared_ptr<const NodeFacts>> out;
    std::vector<std::int64_t> missing;
    {
        std::lock_guard lock(store.mutex);
        for (auto id : node_ids)
            if (auto it = store.nodes.find(id); it != store.nodes.end())
                out.insert_or_assign(id, it->second);
        missing = missing_of(out, node_ids);
    }
    if (missing.empty()) return out;
    auto index = caches_->decision->index_for(*conn_, has_geo_);
    if (!index) return std::unexpected(index.error());
    // Only nodes outside the catalogue (and ranges not held in memory) need a statement.
    std::vector<std::int64_t> unlisted;
    for (auto id : missing)
        if (!(*index)->by_node_id(id)) unlisted.push_back(id);
    auto ranks = taxonomy_of(unlisted);
    if (!ranks) return std::unexpected(ranks.error());
    std::set<std::int64_t> with_range;
    if (!(*index)->cells_indexed) {
        auto found = species_with_range(missing);
        if (!found) return std::unexpected(found.error());
        with_range = std::move(*found);
    }
    std::lock_guard lock(store.mutex);
    if (store.nodes.size() + missing.size() > kFactsLimit) store.nodes.clear();
    for (auto id : missing) {
        auto facts = std::make_shared<NodeFacts>();
        facts->has_range = (*index)->cells_indexed ? !(*index)->cells_of(id).empty() : with_range.contains(id);
        if (const auto* species = (*index)->by_node_id(id)) facts->taxonomy = (*index)->taxonomy_of(*species);
        else if (auto it = ranks->find(id); it != ranks->end()) facts->taxonomy = it->second;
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
    auto index = caches_->decision->index_for(*conn_, has_geo_);
    if (!index) return std::unexpected(index.error());
    if ((*index)->cells_indexed) {
        for (auto id : node_ids)
            if (auto status = range_status_at((*index)->cells_of(id), place)) out.insert_or_assign(id, *status);
        return out;
    }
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
