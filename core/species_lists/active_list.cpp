// The active species list's membership test and the relegation of candidates.
#include "core/species_lists/active_list.hpp"

#include "core/common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace species_lists {

// Builds a species list in memory and orders candidates by whether they are on it.
// ActiveList::from_items fills one set of node ids and one of name keys; contains looks in the
// first, then in the second, and relegate asks it once per candidate. Stored and queried names
// both pass through norm_name, so a change to that key affects both sides together.
std::string collapse_white_space(std::string_view name) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString joined;
    bool pending_blank = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        // Advances by a whole code point, so a character stored as two UTF-16 units is not split.
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // The blank is only noted here and written before the next visible character, so runs
            // at either end leave nothing: "  Parus   major " gives "Parus major".
            pending_blank = !joined.isEmpty();
            continue;
        }
        if (pending_blank) joined.append(static_cast<UChar>(' '));
        pending_blank = false;
        joined.append(c);
    }
    std::string out;
    joined.toUTF8String(out);
    return out;
}

std::string norm_name(std::string_view name) {
    return common::lower_unicode(collapse_white_space(name));
}

std::vector<ListItem> unique_list_items(std::span<const ListItem> items) {
    std::vector<ListItem> out;
    std::unordered_set<std::int64_t> seen;
    for (const auto& item : items) {
        if (common::trim_unicode(item.scientific_name).empty()) continue;
        // Blank names are skipped before this line, so (5, ""), (5, "Parus major") still keeps the
        // second item.
        if (!seen.insert(item.node_id).second) continue;
        out.push_back(item);
    }
    return out;
}

ActiveList ActiveList::from_items(std::int64_t id, std::string name,
                                  std::span<const ListItem> items) {
    ActiveList list;
    list.id = id;
    list.name = std::move(name);
    list.count = unique_list_items(items).size();
    for (const auto& item : items) {
        list.nodes.insert(item.node_id);
        list.names.insert(norm_name(item.scientific_name));
    }
    return list;
}

bool ActiveList::contains(std::int64_t node_id, std::string_view scientific_name) const {
    return nodes.contains(node_id) || names.contains(norm_name(scientific_name));
}

std::vector<std::pair<std::size_t, bool>>
relegate(std::span<const taxonomy::ResolvedCandidate> candidates, const ActiveList& list) {
    // For candidates off, on, off the result is (1, false), (0, true), (2, true); the indexes
    // point into `candidates`.
    std::vector<std::pair<std::size_t, bool>> on, off;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (list.contains(candidates[i].node_id, candidates[i].scientific_name))
            on.emplace_back(i, false);
        else
            off.emplace_back(i, true);
    }
    on.insert(on.end(), off.begin(), off.end());
    return on;
}

} // namespace species_lists
