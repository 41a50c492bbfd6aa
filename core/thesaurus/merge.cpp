// The re-import merge of a thesaurus.
#include "core/thesaurus/merge.hpp"

#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace thesaurus {
namespace {

// Matches fresh leaves to saved ones in two passes: first by path key, then, for keys found on one
// side only, by the last segment's normalized name. A name match counts as a move only if it is
// unique on both sides. Pointers into `saved` are held throughout, so that list must not change
// during the merge.
std::string merge_name_key(const MappedLeaf& leaf) {
    if (leaf.segments.empty()) return {};
    return common::lower_unicode(common::trim_unicode(leaf.segments.back()));
}

} // namespace

void to_json(nlohmann::ordered_json& out, const MergeStats& stats) {
    out = nlohmann::ordered_json{{"added", stats.added},
                                 {"removed", stats.removed},
                                 {"moved", stats.moved},
                                 {"kept_manual", stats.kept_manual}};
}

// Suggestions, alternatives and source stay those of the fresh leaf.
void carry_manual(MappedLeaf& fresh, const MappedLeaf& saved) {
    fresh.status = LeafStatus::manual;
    fresh.method = MatchMethod::manual;
    fresh.node_id = saved.node_id;
    fresh.scientific = saved.scientific;
    fresh.form = saved.form;
    fresh.warning.reset();
}

MergeResult merge_reimport(const std::vector<MappedLeaf>& saved, std::vector<MappedLeaf> fresh) {
    std::unordered_set<std::string> fresh_keys;
    for (const auto& leaf : fresh) fresh_keys.insert(leaf.path_key);
    std::unordered_map<std::string, const MappedLeaf*> saved_index;
    // `emplace` keeps the first saved leaf when a key occurs twice.
    for (const auto& leaf : saved) saved_index.emplace(leaf.path_key, &leaf);

    std::unordered_map<std::string, std::vector<const MappedLeaf*>> vanished;
    std::uint64_t vanished_count = 0;
    for (const auto& leaf : saved) {
        if (fresh_keys.contains(leaf.path_key)) continue;
        vanished[merge_name_key(leaf)].push_back(&leaf);
        ++vanished_count;
    }
    std::unordered_map<std::string, std::size_t> new_only;
    for (const auto& leaf : fresh)
        if (!saved_index.contains(leaf.path_key)) ++new_only[merge_name_key(leaf)];

    MergeResult result;
    MergeStats& stats = result.stats;
    std::unordered_set<std::string> consumed;
    result.leaves.reserve(fresh.size());
    for (auto& leaf : fresh) {
        if (auto it = saved_index.find(leaf.path_key); it != saved_index.end()) {
            if (it->second->status == LeafStatus::manual) {
                carry_manual(leaf, *it->second);
                ++stats.kept_manual;
            }
        } else {
            std::string key = merge_name_key(leaf);
            auto group = vanished.find(key);
            // Saved "birds|heron" and fresh "animals|heron" make one move. With two new herons the
            // pairing would be a guess, so both count as added and the saved one as removed.
            if (group != vanished.end() && group->second.size() == 1 && new_only[key] == 1) {
                ++stats.moved;
                if (group->second.front()->status == LeafStatus::manual) {
                    carry_manual(leaf, *group->second.front());
                    // Counted on top of `moved`: one leaf can raise both numbers.
                    ++stats.kept_manual;
                }
                consumed.insert(std::move(key));
            } else {
                ++stats.added;
            }
        }
        result.leaves.push_back(std::move(leaf));
    }
    // Each consumed name stands for a group of exactly one vanished leaf, so the difference cannot
    // fall below zero.
    stats.removed = vanished_count - consumed.size();
    return result;
}

} // namespace thesaurus
