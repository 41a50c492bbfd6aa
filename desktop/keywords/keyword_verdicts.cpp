// The verdicts of one keyword species against one detection, and the pieces the keyword import
// shares with the check: candidate lists, current names and species labels.
#include "desktop/keywords/keyword_check.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/keywords/keyword_check_reading.hpp"

#include <algorithm>
#include <mutex>

namespace server {
namespace {

std::vector<Cand> parse_candidates_with(std::string_view json_text, BinomialMemo& binomials) {
    std::vector<Cand> out;
    for_each_candidate(json_text, [&](std::string_view label, double confidence) {
        std::string trimmed = ::taxonomy::trim(label);
        if (trimmed.empty()) return;
        // A braced list is evaluated left to right, so the binomial is taken from `trimmed` before
        // the text is moved away.
        out.push_back(Cand{binomials.of(trimmed), std::move(trimmed), confidence});
    });
    return out;
}

} // namespace

std::vector<Cand> parse_candidates(std::string_view json_text) {
    BinomialMemo binomials;
    return parse_candidates_with(json_text, binomials);
}

// Maps each known name to its current one. The lock is held over all chunks, and callers must not
// hold it already. Without a taxonomy the map is empty.
std::map<std::string, std::string> current_names(const TaxonomyHandle& taxonomy, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, std::string> out;
    std::lock_guard lock(taxonomy.mutex);
    if (!taxonomy.taxonomy) return out;
    for (const auto& [start, count] : chunks_of(names.size())) {
        std::vector<std::string> chunk(names.begin() + static_cast<std::ptrdiff_t>(start),
                                       names.begin() + static_cast<std::ptrdiff_t>(start + count));
        auto nodes = taxonomy.taxonomy->current_nodes(chunk);
        // A chunk that fails is skipped, and its names then count as current through
        // canonical_from.
        if (!nodes) continue;
        for (auto& [name, node] : *nodes) out.emplace(name, node.name);
    }
    return out;
}

// Names missing from the map are returned unchanged. The function holds a reference, so the map
// must outlive it.
Canonical canonical_from(const std::map<std::string, std::string>& current) {
    return [&current](const std::string& name) {
        auto it = current.find(name);
        return it == current.end() ? name : it->second;
    };
}

Verdict judge(const std::string& keyword_species, std::span<const Cand> candidates, const Canonical& canonical) {
    const auto verdict = judge_key(keyword_key(binomial_of(keyword_species), canonical), candidates, canonical);
    if (verdict.kind == KeyVerdict::Kind::confirms) return Confirms{};
    if (verdict.kind == KeyVerdict::Kind::undecided) return Undecided{};
    // front() needs a non-empty list, so judge_key must not report a contradiction when there are
    // no candidates. The first candidate is the one reported as the rival species.
    const Cand& top = candidates.front();
    return Contradicts{verdict.keyword_rank, verdict.keyword_confidence, top.label, top.binomial, top.confidence};
}

Verdict judge_confirmed(const std::string& keyword_species, const std::string& validated_species,
                        const Canonical& canonical) {
    const std::string v = binomial_of(validated_species);
    const auto verdict = judge_validated(v, binomial_of(keyword_species), canonical);
    if (verdict.kind == KeyVerdict::Kind::confirms) return Confirms{};
    if (verdict.kind == KeyVerdict::Kind::undecided) return Undecided{};
    // A person's validation has no rank or confidence for the keyword species, so both stay empty
    // and the validated name is given full confidence.
    return Contradicts{std::nullopt, std::nullopt, validated_species, v, 1.0};
}

// Gives "Turdus merula (Blackbird)", or the bare species when no taxonomy, taxon or non-blank
// common name is found. binomial_of cuts the bracket off again. The mutex is taken here, so call
// it without holding it.
std::string species_label(const TaxonomyHandle& taxonomy, const std::string& species) {
    std::lock_guard lock(taxonomy.mutex);
    if (!taxonomy.taxonomy) return species;
    auto found = taxonomy.taxonomy->by_name(species);
    if (!found || !*found || !(*found)->common || ::taxonomy::trim(*(*found)->common).empty()) return species;
    return species + " (" + *(*found)->common + ")";
}

} // namespace server
