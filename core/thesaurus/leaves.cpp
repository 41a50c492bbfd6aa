// Keyword-list parsing and catalog keyword trees turned into thesaurus leaves.
#include "core/thesaurus/leaves.hpp"

#include "core/common/text.hpp"
#include "core/thesaurus/mapped_leaf.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace thesaurus {
namespace {

// Lines of a text cut at line feeds; a final line feed makes no empty last line.
std::vector<std::string_view> leaf_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Empty lines in the middle are kept: "a\n\nb" gives "a", "" and "b". For "a\n" the start
    // moves to 2, which equals the size, and the loop ends.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Removes the carriage return of a CR LF line end, one at most.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Cuts spaces and carriage returns from the end only. Tabs at the front must survive, as
// `significant_keyword_line` counts them as depth.
std::string_view strip_keyword_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The fifth comma-separated field, unquoted; nothing for a line with fewer than four commas.
std::optional<std::string> csv_keyword_text(std::string_view line) {
    std::size_t at = 0;
    for (int commas = 0; commas < 4; ++commas) {
        auto comma = line.find(',', at);
        if (comma == std::string_view::npos) return std::nullopt;
        at = comma + 1;
    }
    // The field runs to the end of the line, so commas inside the keyword stay part of it.
    std::string_view field = strip_keyword_line_end(line.substr(at));
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    // Two characters are required so that a lone quote is not taken as both the opening and the
    // closing one.
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        field = field.substr(1, field.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            out += field[i];
            // A doubled quote stands for one: the first is copied and the second skipped, so a""b
            // becomes a"b.
            if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
        }
        return out;
    }
    return std::string(field);
}

std::optional<Line> significant_keyword_line(std::string_view keyword_text) {
    // Depth is counted before trimming, since the trim below removes the tabs as white space.
    std::uint32_t depth = 0;
    while (depth < keyword_text.size() && keyword_text[depth] == '\t') ++depth;
    std::string text(common::trim_unicode(keyword_text));
    if (text.empty()) return std::nullopt;
    // A bracket pair counts only with something between: "[Birds]" becomes the keyword "Birds" and
    // "{heron}" a synonym, but "[]" stays a keyword as written.
    auto inner = [&](char open, char close) {
        return text.size() > 2 && text.front() == open && text.back() == close;
    };
    if (inner('[', ']')) return Line{std::string(common::trim_unicode(std::string_view(text).substr(1, text.size() - 2))), depth, false};
    if (inner('{', '}')) return Line{std::string(common::trim_unicode(std::string_view(text).substr(1, text.size() - 2))), depth, true};
    return Line{std::move(text), depth, false};
}

// Keeps the first leaf of each key; `keys` runs beside `leaves`.
std::vector<ThesaurusLeaf> dedup_keyed_leaves(std::vector<ThesaurusLeaf> leaves, const std::vector<std::string>& keys) {
    // The set holds views into `keys`, so that vector must stay unchanged while the set lives. It
    // needs at least one key per leaf.
    std::unordered_set<std::string_view> seen;
    std::vector<ThesaurusLeaf> out;
    out.reserve(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (seen.insert(keys[i]).second) out.push_back(std::move(leaves[i]));
    return out;
}

} // namespace

std::vector<ThesaurusLeaf> dedup_leaves(std::vector<ThesaurusLeaf> leaves) {
    std::vector<std::string> keys;
    keys.reserve(leaves.size());
    // The keys are built before the leaves are moved on, because they are read from the segments.
    for (const auto& leaf : leaves) keys.push_back(path_key(leaf.segments));
    return dedup_keyed_leaves(std::move(leaves), keys);
}

Result<std::vector<ThesaurusLeaf>> parse_thesaurus(std::string_view text) {
    // A UTF-8 byte order mark would otherwise stick to the first line and hide the header looked
    // for below.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto raw = leaf_text_lines(text);
    bool csv = false;
    // The first line alone decides the format for the whole file, whatever its letter case; the
    // header line itself is then skipped.
    if (!raw.empty()) csv = common::lower_unicode(common::trim_unicode(raw.front())).starts_with("include on export");

    std::vector<Line> lines;
    for (std::size_t i = csv ? 1 : 0; i < raw.size(); ++i) {
        std::string keyword_text;
        if (csv) {
            auto field = csv_keyword_text(raw[i]);
            if (!field) continue;
            keyword_text = std::move(*field);
        } else {
            keyword_text = std::string(strip_keyword_line_end(raw[i]));
        }
        if (auto line = significant_keyword_line(keyword_text)) lines.push_back(std::move(*line));
    }
    // Also true for an empty list, so a blank file and a file holding just synonyms both end here.
    if (std::none_of(lines.begin(), lines.end(), [](const Line& l) { return !l.synonym; }))
        return fail(Errc::parse, "empty_thesaurus");

    std::vector<ThesaurusLeaf> leaves;
    // The open path from the top keyword down to the current one, with depths strictly increasing.
    // For Birds (0), Heron (1), Egret (1), Egret first removes Heron, which leaves Birds and Egret
    // as its path.
    std::vector<std::pair<std::uint32_t, std::string>> stack;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.synonym) continue;
        while (!stack.empty() && stack.back().first >= line.depth) stack.pop_back();
        stack.emplace_back(line.depth, line.text);
        std::size_t next = i + 1;
        while (next < lines.size() && lines[next].synonym) ++next;
        // A deeper keyword after the synonyms makes this one a branch: it gives no leaf, and its
        // synonyms are dropped. It stays on the stack for the keywords below it.
        if (next < lines.size() && lines[next].depth > line.depth) continue;
        ThesaurusLeaf leaf;
        for (const auto& [depth, segment] : stack) leaf.segments.push_back(segment);
        for (std::size_t s = i + 1; s < next; ++s) leaf.synonyms.push_back(lines[s].text);
        leaves.push_back(std::move(leaf));
    }
    return dedup_leaves(std::move(leaves));
}

std::vector<ThesaurusLeaf> leaves_from_tree(
    const std::vector<lrcat::KeywordRow>& records,
    const std::unordered_map<std::int64_t, std::vector<std::string>>& synonyms) {
    std::unordered_map<std::int64_t, const lrcat::KeywordRow*> index;
    std::unordered_set<std::int64_t> parents;
    index.reserve(records.size());
    for (const auto& record : records) {
        // Points into `records`, which outlives the index. If an id occurs twice, the later record
        // is the one found as a parent.
        index[record.id] = &record;
        if (record.parent) parents.insert(*record.parent);
    }
    constexpr int kMaxChainSteps = 64;
    std::vector<std::pair<std::string, ThesaurusLeaf>> keyed;
    for (const auto& record : records) {
        if (!record.name || parents.contains(record.id)) continue;
        std::string name(common::trim_unicode(*record.name));
        if (name.empty()) continue;
        ThesaurusLeaf leaf;
        leaf.segments.push_back(std::move(name));
        const lrcat::KeywordRow* current = &record;
        // The step limit is what ends a chain that loops back on itself; a path has at most 65
        // segments, the leaf and 64 above it.
        for (int steps = 0; current->parent && steps < kMaxChainSteps; ++steps) {
            auto it = index.find(*current->parent);
            // An unknown parent ends the climb, and the leaf keeps the path gathered so far.
            if (it == index.end()) break;
            current = it->second;
            // A nameless or blank ancestor adds no segment, but the climb goes on through it.
            if (current->name) {
                std::string above(common::trim_unicode(*current->name));
                if (!above.empty()) leaf.segments.push_back(std::move(above));
            }
        }
        // Segments were gathered from the leaf upwards, while a path starts with the top keyword.
        std::reverse(leaf.segments.begin(), leaf.segments.end());
        if (auto it = synonyms.find(record.id); it != synonyms.end()) leaf.synonyms = it->second;
        std::string key = path_key(leaf.segments);
        keyed.emplace_back(std::move(key), std::move(leaf));
    }
    // Stable, so leaves with equal keys stay in record order and the de-duplication below keeps
    // the earliest record.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ThesaurusLeaf> leaves;
    std::vector<std::string> keys;
    leaves.reserve(keyed.size());
    keys.reserve(keyed.size());
    for (auto& [key, leaf] : keyed) {
        keys.push_back(std::move(key));
        leaves.push_back(std::move(leaf));
    }
    return dedup_keyed_leaves(std::move(leaves), keys);
}

} // namespace thesaurus
