// Candidate resolution: classifier catalogue entries become current taxonomy species (through
// splits and synonyms), merged, rescaled, annotated and ordered by score or by the geographic
// prior.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"
#include "core/geo_prior/domestic.hpp"

#include <cmath>
#include <unordered_map>

namespace taxonomy {
namespace {

struct CatalogNode {
    std::int64_t node_id;
    std::string name;
};

ResolvedCandidate candidate_on(std::optional<std::int64_t> catalog_id, std::int64_t node_id, std::string name,
                               float score, CandidateOrigin origin) {
    ResolvedCandidate c;
    c.catalog_id = catalog_id;
    c.node_id = node_id;
    c.scientific_name = std::move(name);
    c.score = score;
    c.origin = std::move(origin);
    return c;
}

// Merges by node: the larger score is kept (a NaN loses), and the overlap of two non-split
// entries is remembered so that scores can be rescaled afterwards.
class Merger {
public:
    void add(ResolvedCandidate c) {
        auto [it, inserted] = position_.try_emplace(c.node_id, list_.size());
        if (inserted) {
            list_.push_back(std::move(c));
            return;
        }
        ResolvedCandidate& kept = list_[it->second];
        const bool split_involved = std::holds_alternative<OriginSplitMember>(kept.origin) ||
                                    std::holds_alternative<OriginSplitMember>(c.origin);
        if (!split_involved) overlap_ += std::fmin(kept.score, c.score);
        kept.score = std::fmax(kept.score, c.score);
        if (std::holds_alternative<OriginDirect>(c.origin)) {
            kept.origin = OriginDirect{};
            kept.catalog_id = c.catalog_id;
        }
    }
    float overlap() const { return overlap_; }
    std::vector<ResolvedCandidate>& list() { return list_; }

private:
    std::vector<ResolvedCandidate> list_;
    std::unordered_map<std::int64_t, std::size_t> position_;
    float overlap_ = 0.0f;
};

// Highest score first; an entry only moves ahead past a strictly lower score.
void order_by_score(std::vector<ResolvedCandidate>& list) {
    for (std::size_t i = 1; i < list.size(); ++i)
        for (std::size_t j = i; j > 0 && list[j - 1].score < list[j].score; --j) std::swap(list[j - 1], list[j]);
}

} // namespace

Result<std::vector<ResolvedCandidate>> TaxonomyDb::resolve_candidates(
    const std::vector<std::pair<std::int64_t, float>>& candidates) const {
    return resolve_candidates_for(candidates, std::nullopt, std::nullopt);
}

Result<std::vector<ResolvedCandidate>> TaxonomyDb::resolve_candidates_at(
    const std::vector<std::pair<std::int64_t, float>>& candidates, const geo_prior::Place& place) const {
    return resolve_candidates_for(candidates, place, std::nullopt);
}

Result<std::vector<ResolvedCandidate>> TaxonomyDb::resolve_candidates_for(
    const std::vector<std::pair<std::int64_t, float>>& candidates, const std::optional<geo_prior::Place>& place,
    const std::optional<std::string>& label) const {
    std::vector<ResolvedCandidate> none;
    if (candidates.empty()) return none;

    std::unordered_map<std::int64_t, CatalogNode> catalog;
    {
        std::vector<db::Param> params;
        for (const auto& [id, score] : candidates) params.emplace_back(id);
        auto rows = conn_->execute("SELECT bioclip_catalog_id, id, scientific_name FROM nodes WHERE rank = 'species' "
                                   "AND bioclip_catalog_id IN (" + db::placeholders(candidates.size()) + ")",
                                   params);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto catalog_id = rows->get_int64(row, 0);
            auto node_id = rows->get_int64(row, 1);
            auto name = rows->get_text(row, 2);
            if (!catalog_id || !node_id || !name) return fail(Errc::database, "taxonomy: unreadable catalogue row");
            catalog.insert_or_assign(*catalog_id, CatalogNode{*node_id, std::move(*name)});
        }
    }

    Merger merger;
    std::vector<SplitGroup> groups;
    float total = -0.0f;
    for (const auto& [catalog_id, score] : candidates) {
        auto found = catalog.find(catalog_id);
        if (found == catalog.end()) continue;
        total += score;
        const std::int64_t node = found->second.node_id;
        const std::string& name = found->second.name;

        auto split = conn_->execute("SELECT n.id, n.bioclip_catalog_id, n.scientific_name FROM taxon_splits s JOIN "
                                    "nodes n ON n.id = s.candidate_node_id WHERE s.legacy_node_id = ? ORDER BY "
                                    "s.is_nominate DESC, n.scientific_name",
                                    {node});
        if (!split) return std::unexpected(split.error());
        if (split->row_count() > 0) {
            SplitGroup group{node, {}};
            const bool tied = split->row_count() != 1;
            for (std::size_t row = 0; row < split->row_count(); ++row) {
                auto member = split->get_int64(row, 0);
                auto member_name = split->get_text(row, 2);
                if (!member || !member_name) return fail(Errc::database, "taxonomy: unreadable split member");
                group.members.push_back(*member);
                merger.add(candidate_on(split->get_int64(row, 1), *member, std::move(*member_name), score,
                                        OriginSplitMember{name, tied}));
            }
            groups.push_back(std::move(group));
            continue;
        }

        auto synonyms = conn_->execute("SELECT s.change_type, s.confidence, s.node_id, n.scientific_name FROM "
                                       "taxon_synonyms s JOIN nodes n ON n.id = s.node_id WHERE lower(s.synonym_name) "
                                       "= lower(?) ORDER BY n.scientific_name",
                                       {name});
        if (!synonyms) return std::unexpected(synonyms.error());
        CandidateOrigin origin = OriginDirect{};
        if (synonyms->row_count() > 1) {
            OriginHomonym homonym;
            for (std::size_t row = 0; row < synonyms->row_count(); ++row) {
                auto target = synonyms->get_text(row, 3);
                if (!target) return fail(Errc::database, "taxonomy: unreadable synonym target");
                homonym.targets.push_back(std::move(*target));
            }
            origin = std::move(homonym);
        } else if (synonyms->row_count() == 1) {
            const auto change_type = synonyms->get_text(0, 0);
            const auto confidence = synonyms->get_text(0, 1);
            const auto target_node = synonyms->get_int64(0, 2);
            auto target_name = synonyms->get_text(0, 3);
            if (!target_node || !target_name) return fail(Errc::database, "taxonomy: unreadable synonym row");
            if (change_type == "homonym") {
                origin = OriginHomonym{{*target_name}};
            } else if (confidence == "certain") {
                auto current = current_nodes({name});
                if (!current) return std::unexpected(current.error());
                auto entry = current->find(name);
                if (entry != current->end() && entry->second.via_synonym && entry->second.id == *target_node) {
                    // The catalogue id of a renamed species is a nicety: a failed lookup leaves it out.
                    std::optional<std::int64_t> renamed_catalog;
                    if (auto own = conn_->execute("SELECT bioclip_catalog_id FROM nodes WHERE id = ?", {*target_node});
                        own && own->row_count() > 0)
                        renamed_catalog = own->get_int64(0, 0);
                    merger.add(candidate_on(renamed_catalog, *target_node, std::move(*target_name), score,
                                            OriginRenamed{name}));
                    continue;
                }
            } else {
                origin = OriginAlsoKnownAs{std::move(*target_name), confidence.value_or("")};
            }
        }
        merger.add(candidate_on(catalog_id, node, name, score, std::move(origin)));
    }

    std::vector<ResolvedCandidate>& list = merger.list();
    if (merger.overlap() > 0.0f && total - merger.overlap() > 0.0f) {
        const float factor = total / (total - merger.overlap());
        for (auto& c : list) c.score *= factor;
    }

    std::vector<std::int64_t> ids;
    for (const auto& c : list) ids.push_back(c.node_id);
    auto with_range = species_with_range(ids);
    if (!with_range) return std::unexpected(with_range.error());
    auto ranks = taxonomy_of(ids);
    if (!ranks) return std::unexpected(ranks.error());
    for (auto& c : list) {
        c.domestic = geo_prior::is_domestic(c.scientific_name,
                                            label ? std::optional<std::string_view>(*label) : std::nullopt);
        c.has_range = with_range->contains(c.node_id) || (c.domestic && has_geo_);
        if (auto it = ranks->find(c.node_id); it != ranks->end()) c.taxonomy = it->second;
    }

    if (!place) {
        order_by_score(list);
        return std::move(list);
    }

    auto found = geo_status_of(ids, *place);
    if (!found) return std::unexpected(found.error());
    std::vector<geo_prior::RangeStatus> statuses;
    for (const auto& c : list) {
        if (c.domestic) statuses.push_back(geo_prior::RangeStatus::domestic());
        else if (auto it = found->find(c.node_id); it != found->end()) statuses.push_back(it->second);
        else statuses.push_back(geo_prior::RangeStatus::no_range());
    }
    auto group_statuses = split_ranking_status(list, statuses, groups);
    if (!group_statuses) return std::unexpected(group_statuses.error());

    std::vector<float> before;
    std::vector<std::pair<float, geo_prior::RangeStatus>> items;
    for (std::size_t i = 0; i < list.size(); ++i) {
        before.push_back(list[i].score);
        items.emplace_back(list[i].score, (*group_statuses)[i]);
    }
    geo_prior::reweight(items);
    std::vector<float> after;
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].score = items[i].first;
        after.push_back(items[i].first);
        if (auto badge = statuses[i].badge()) list[i].geo_badge = std::string(*badge);
        if (statuses[i].has_distance()) list[i].geo_km = statuses[i].km;
    }
    std::vector<ResolvedCandidate> ordered;
    for (std::size_t i : geo_prior::constrained_order(before, after, *group_statuses))
        ordered.push_back(std::move(list[i]));
    return ordered;
}

} // namespace taxonomy
