// Candidate resolution: classifier catalogue entries become current taxonomy species (through
// splits and synonyms, as the handle's decision facts tell), merged, rescaled, annotated and
// ordered by score or by the geographic prior.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/geo_prior/domestic.hpp"

#include <cmath>
#include <unordered_map>

namespace taxonomy {
namespace {

// Sets only what is known at merge time. The domestic flag, range flag and taxonomy are filled in
// by resolved_unordered, and the badge and distance by ordered_at.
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
    // Two entries meet here when they reach the same node, for example a renamed species at 0.3
    // and its target's own entry at 0.5. One candidate stays at 0.5, and 0.3 is added to the
    // overlap.
    void add(ResolvedCandidate c) {
        // The index is taken before the push, so it is the place the new candidate is about to
        // get. An index stays valid when the vector reallocates, which a pointer would not.
        auto [it, inserted] = position_.try_emplace(c.node_id, list_.size());
        if (inserted) {
            list_.push_back(std::move(c));
            return;
        }
        ResolvedCandidate& kept = list_[it->second];
        const bool split_involved = std::holds_alternative<OriginSplitMember>(kept.origin) ||
                                    std::holds_alternative<OriginSplitMember>(c.origin);
        // Split members each carry the full score of their entry, so what they share with another
        // candidate is not counted as lost score.
        if (!split_involved) overlap_ += std::fmin(kept.score, c.score);
        kept.score = std::fmax(kept.score, c.score);
        // A direct hit takes over the origin and catalogue id whichever entry came first. Between
        // two entries that are not direct, the first one's origin stays.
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
    // Insertion sort, so equal scores keep their merge order. A comparison with NaN is false, so a
    // NaN entry never moves ahead and nothing behind it passes it.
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
    // Filled by resolved_unordered, but needed only when a place is given.
    std::vector<SplitGroup> groups;
    auto list = resolved_unordered(candidates, label, groups);
    if (!list || list->empty()) return list;
    if (!place) {
        order_by_score(*list);
        return list;
    }
    return ordered_at(std::move(*list), groups, *place);
}

// Resolves once and derives both orders from that result, so the two lists hold the same
// candidates. The first is ordered by plain score, the second by the prior at the place.
Result<std::pair<std::vector<ResolvedCandidate>, std::vector<ResolvedCandidate>>>
TaxonomyDb::resolve_candidates_plain_and_at(
    const std::vector<std::pair<std::int64_t, float>>& candidates, const geo_prior::Place& place,
    const std::optional<std::string>& label) const {
    std::vector<SplitGroup> groups;
    auto plain = resolved_unordered(candidates, label, groups);
    if (!plain) return std::unexpected(plain.error());
    if (plain->empty())
        return std::pair{std::vector<ResolvedCandidate>{}, std::vector<ResolvedCandidate>{}};
    // Passes a copy, since plain is still needed. This runs before the sort below so that
    // ordered_at gets the candidates in merge order, just as it does from resolve_candidates_for.
    auto ranked = ordered_at(*plain, groups, place);
    if (!ranked) return std::unexpected(ranked.error());
    order_by_score(*plain);
    return std::pair{std::move(*plain), std::move(*ranked)};
}

// Returns candidates in the order their nodes were first met, already merged, rescaled and
// annotated. The groups argument gains one record per split entry, which ordered_at needs later.
Result<std::vector<ResolvedCandidate>>
TaxonomyDb::resolved_unordered(const std::vector<std::pair<std::int64_t, float>>& candidates,
                               const std::optional<std::string>& label,
                               std::vector<SplitGroup>& groups) const {
    std::vector<ResolvedCandidate> none;
    if (candidates.empty()) return none;

    std::vector<std::int64_t> catalog_ids;
    for (const auto& [id, score] : candidates) catalog_ids.push_back(id);
    auto catalog = catalog_facts(catalog_ids);
    if (!catalog) return std::unexpected(catalog.error());

    Merger merger;
    float total = -0.0f;
    for (const auto& [catalog_id, score] : candidates) {
        auto found = catalog->find(catalog_id);
        // An id the decision index does not know comes back as a null entry. It is skipped before
        // the total is touched, so its score plays no part in the rescaling.
        if (found == catalog->end() || !found->second) continue;
        const CatalogFacts& facts = *found->second;
        total += score;
        const std::int64_t node = facts.node_id;
        const std::string& name = facts.name;

        // A split is handled before synonyms. Each member gets the whole score, not a share: an
        // entry at 0.6 split in two gives two candidates at 0.6, both marked as tied.
        if (!facts.split.empty()) {
            SplitGroup group{node, {}};
            const bool tied = facts.split.size() != 1;
            for (const auto& member : facts.split) {
                group.members.push_back(member.node_id);
                merger.add(candidate_on(member.catalog_id, member.node_id, member.name, score,
                                        OriginSplitMember{name, tied}));
            }
            groups.push_back(std::move(group));
            continue;
        }

        CandidateOrigin origin = OriginDirect{};
        // With several synonym targets none can be chosen, so the candidate stays on its own node
        // and only lists their names.
        if (facts.synonyms.size() > 1) {
            OriginHomonym homonym;
            for (const auto& synonym : facts.synonyms) {
                if (!synonym.name) return fail(Errc::database, "taxonomy: unreadable synonym target");
                homonym.targets.push_back(*synonym.name);
            }
            origin = std::move(homonym);
        } else if (facts.synonyms.size() == 1) {
            const auto& synonym = facts.synonyms.front();
            if (!synonym.node_id || !synonym.name) return fail(Errc::database, "taxonomy: unreadable synonym row");
            // Tested before the confidence, so a homonym marked certain still does not move to the
            // other node.
            if (synonym.change_type == "homonym") {
                origin = OriginHomonym{{*synonym.name}};
            } else if (synonym.confidence == "certain") {
                // A certain synonym that catalog_facts did not confirm as a rename falls through
                // and stays a direct candidate on its own node.
                if (facts.renamed) {
                    merger.add(candidate_on(facts.renamed_catalog_id, *synonym.node_id, *synonym.name, score,
                                            OriginRenamed{name}));
                    continue;
                }
            } else {
                origin = OriginAlsoKnownAs{*synonym.name, synonym.confidence.value_or("")};
            }
        }
        merger.add(candidate_on(catalog_id, node, name, score, std::move(origin)));
    }

    std::vector<ResolvedCandidate>& list = merger.list();
    // Merging drops the smaller of two scores, and this restores the sum. With 0.5 and 0.3 on one
    // node and 0.2 on another, the total is 1.0 and the overlap 0.3, so the factor is 1.0 / 0.7
    // and the scores become about 0.71 and 0.29. The second test keeps the divisor positive.
    if (merger.overlap() > 0.0f && total - merger.overlap() > 0.0f) {
        const float factor = total / (total - merger.overlap());
        for (auto& c : list) c.score *= factor;
    }

    std::vector<std::int64_t> ids;
    for (const auto& c : list) ids.push_back(c.node_id);
    auto nodes = node_facts(ids);
    if (!nodes) return std::unexpected(nodes.error());
    for (auto& c : list) {
        c.domestic = geo_prior::is_domestic(c.scientific_name,
                                            label ? std::optional<std::string_view>(*label) : std::nullopt);
        const auto it = nodes->find(c.node_id);
        // A domestic species counts as having a range even without one in the database, provided
        // the handle has geographic data at all.
        c.has_range = (it != nodes->end() && it->second->has_range) || (c.domestic && has_geo_);
        if (it != nodes->end() && it->second->taxonomy) c.taxonomy = *it->second->taxonomy;
    }
    // The list is a reference into the merger, so without the move it would be copied.
    return std::move(list);
}

Result<std::vector<ResolvedCandidate>> TaxonomyDb::ordered_at(std::vector<ResolvedCandidate> list,
                                                              const std::vector<SplitGroup>& groups,
                                                              const geo_prior::Place& place) const {
    std::vector<std::int64_t> ids;
    for (const auto& c : list)
        ids.push_back(c.node_id);
    auto found = geo_status_kept(ids, place);
    if (!found) return std::unexpected(found.error());
    std::vector<geo_prior::RangeStatus> statuses;
    for (const auto& c : list) {
        // Domestic wins over any status found for the node. Without geographic data the map is
        // empty, and the remaining candidates get no_range.
        if (c.domestic) statuses.push_back(geo_prior::RangeStatus::domestic());
        else if (auto it = found->find(c.node_id); it != found->end()) statuses.push_back(it->second);
        else statuses.push_back(geo_prior::RangeStatus::no_range());
    }
    // These statuses drive the weighting and the order, while the badge and distance below come
    // from each candidate's own status.
    auto group_statuses = split_ranking_status(list, statuses, groups);
    if (!group_statuses) return std::unexpected(group_statuses.error());

    std::vector<float> before;
    std::vector<std::pair<float, geo_prior::RangeStatus>> items;
    for (std::size_t i = 0; i < list.size(); ++i) {
        before.push_back(list[i].score);
        items.emplace_back(list[i].score, (*group_statuses)[i]);
    }
    // Changes the scores in place. Items, statuses and list are matched by index alone, so none of
    // them may be reordered before the loop below has read them.
    geo_prior::reweight(items);
    std::vector<float> after;
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].score = items[i].first;
        after.push_back(items[i].first);
        if (auto badge = statuses[i].badge()) list[i].geo_badge = std::string(*badge);
        if (statuses[i].has_distance()) list[i].geo_km = statuses[i].km;
    }
    std::vector<ResolvedCandidate> ordered;
    // The indices refer to the list as it stood before ordering. Entries are moved out, so each
    // index may be used only once.
    for (std::size_t i : geo_prior::constrained_order(before, after, *group_statuses))
        ordered.push_back(std::move(list[i]));
    return ordered;
}

} // namespace taxonomy
