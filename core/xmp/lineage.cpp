// Keyword lineages in XMP: the "lr:hierarchicalSubject" paths, their leaves in "dc:subject", and
// the own LineageLeaves bag that remembers which flat keywords the application added.
#include "core/xmp/lineage.hpp"

#include "core/common/text.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>

namespace xmp {

namespace {

// Keeps three bags consistent: the full paths, the flat keywords, and the record of flat keywords
// that were added on behalf of a path. The editing entry points first compute a new path list and
// write it, then reconcile the other two bags against the paths now in the packet. That order
// matters, because reconciling reads the current leaves back out of the packet it is given. Each
// step takes packet text and returns new text, so the packet itself is the only state.
constexpr std::string_view HIERARCHICAL_TAG = "lr:hierarchicalSubject";

// The text after the last bar, or the whole path when it has none: "Places|France" gives "France".
// The result is a view into the argument and must not outlive it.
std::string_view path_leaf(std::string_view path) {
    const std::size_t bar = path.rfind('|');
    return bar == std::string_view::npos ? path : path.substr(bar + 1);
}

std::string_view first_segment(std::string_view path) {
    return path.substr(0, path.find('|'));
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

std::string set_paths(std::string_view packet, const std::vector<std::string>& paths) {
    // An empty block makes the setter remove the element, so an empty path list leaves no empty
    // bag behind.
    return set_tag_in_packet(packet, HIERARCHICAL_TAG, LR_NS_DECL,
                             paths.empty() ? std::string() : hierarchical_subject_block(paths));
}

std::vector<std::string> last_segments(const std::vector<Lineage>& lineages) {
    std::vector<std::string> leaves;
    for (const Lineage& lineage : lineages) {
        if (!lineage.empty()) leaves.push_back(lineage.back());
    }
    return leaves;
}

std::string leaves_tag(std::string_view packet) {
    return wrenlo_prefix_of(packet) + ":LineageLeaves";
}

std::string add_lineage(std::string_view packet, const Lineage& lineage) {
    std::vector<std::string> paths = hierarchical_paths_in_packet(packet);
    std::vector<std::string> new_leaves;
    if (!lineage.empty()) {
        const std::string path = leaf_path(lineage);
        const std::string lower = to_lower_unicode(path);
        // Drops the same path in another letter case and any ancestor of the new one, since the
        // longer path already implies them. Adding "Places|France|Paris" removes "places|france"
        // but keeps "Places|France|Lyon".
        std::erase_if(paths, [&](const std::string& old) {
            const std::string old_lower = to_lower_unicode(old);
            return old_lower == lower || is_ancestor_path(old_lower, lower);
        });
        paths.push_back(path);
        new_leaves.push_back(lineage.back());
    }
    // The paths are written first: reconciling accepts a new leaf only if it finds it among the
    // packet's current paths.
    return reconcile_lineage_leaves(set_paths(packet, paths), new_leaves);
}

// A path is dropped when its last segment equals any segment of the lineage, ignoring case, and it
// lies under the root. For the lineage Places, France, Paris, both "Places|France" and
// "Places|France|Paris" go, while "Places|France|Lyon" stays. An empty lineage drops nothing.
std::string remove_lineage(std::string_view packet, const Lineage& lineage,
                           std::string_view root_text) {
    const std::string_view root = common::trim_unicode(root_text);
    const std::vector<std::string> old_paths = hierarchical_paths_in_packet(packet);
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    std::vector<std::string> lower_segments;
    for (const std::string& segment : lineage)
        lower_segments.push_back(to_lower_unicode(segment));
    const std::string root_prefix = std::string(root) + "|";
    for (const std::string& path : old_paths) {
        // An empty root puts no limit on the paths, and a path without a bar counts as under any
        // root. The bar in the prefix keeps the root "Place" from matching "Places|Paris".
        const bool under_root =
            root.empty() || path.find('|') == std::string::npos || path.starts_with(root_prefix);
        const bool drop = !lineage.empty() && under_root &&
                          contains(lower_segments, to_lower_unicode(path_leaf(path)));
        (drop ? dropped : kept).push_back(path);
    }
    std::string out = set_paths(packet, kept);

    if (!lineage.empty()) {
        const std::string& head = lineage.front();
        const bool dropped_lineage = std::any_of(dropped.begin(), dropped.end(), [&](auto& p) {
            return p.find('|') != std::string::npos && first_segment(p) == head;
        });
        const std::vector<std::string> flat = parse_keywords_in_packet(out);
        // Flat keywords are touched here only if a path of several segments starting with the
        // lineage's first segment was dropped and that segment is itself a flat keyword.
        if (dropped_lineage && contains(flat, head)) {
            std::vector<std::string> remaining_segments;
            for (const std::string& path : kept) {
                for (std::string& segment : split_at(path, '|')) {
                    remaining_segments.push_back(std::move(segment));
                }
            }
            std::vector<std::string> new_flat = flat;
            // A lineage segment stays flat while a kept path still uses it. With
            // "Places|France|Lyon" kept, removing Places, France, Paris takes out "Paris" but
            // leaves "Places" and "France".
            std::erase_if(new_flat, [&](const std::string& keyword) {
                return contains(lineage, keyword) && !contains(remaining_segments, keyword);
            });
            if (new_flat != flat) out = set_dc_subject_in_packet(out, new_flat);
        }
    }
    // Also clears recorded leaves whose path has just gone, which the block above does not handle.
    return reconcile_lineage_leaves_in_packet(out);
}

} // namespace

std::string hierarchical_subject_block(const std::vector<std::string>& paths) {
    return bag_block(HIERARCHICAL_TAG, paths);
}

std::vector<std::string> hierarchical_paths_in_packet(std::string_view packet) {
    return bag_items(packet, HIERARCHICAL_TAG);
}

std::vector<std::string> parse_hierarchical_subject(std::string_view packet) {
    std::vector<std::string> deepest;
    for (const std::string& path : hierarchical_paths_in_packet(packet)) {
        std::vector<std::string> segments = split_at(path, '|');
        // The strict comparison lets the first of several equally deep paths win.
        if (segments.size() > deepest.size()) deepest = std::move(segments);
    }
    return deepest;
}

std::vector<std::string> read_hierarchical_keywords(const std::filesystem::path& path) {
    const auto text = read_utf8_file(path);
    if (!text) return {};
    return parse_hierarchical_subject(*text);
}

std::string set_hierarchical_subject_in_packet(std::string_view packet,
                                               const std::vector<std::string>& segments) {
    if (segments.empty()) return set_paths(packet, {});
    return set_paths(packet, {join_with(segments, "|")});
}

// Builds the text directly, without the setters, and records no leaves. Later reconciling
// therefore treats these keywords as not its own and will not remove them when their path goes.
std::string dc_subject_packet(const std::vector<std::string>& keywords) {
    std::string out;
    out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    out += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    out += "  <rdf:Description rdf:about=\"\" ";
    out += DC_NS_DECL;
    out += " ";
    out += LR_NS_DECL;
    out += ">\n";
    out += "   " + dc_subject_block(keywords) + "\n";
    out += "   " + hierarchical_subject_block({join_with(keywords, "|")}) + "\n";
    out += "  </rdf:Description>\n";
    out += " </rdf:RDF>\n";
    out += "</x:xmpmeta>\n";
    out += "<?xpacket end=\"w\"?>\n";
    return out;
}

std::string fresh_lineage_packet(const Lineage& lineage) {
    return edit_lineage_in_packet(empty_packet(), false, lineage, "");
}

std::string edit_lineage_in_packet(std::string_view packet, bool remove, const Lineage& lineage,
                                   std::string_view root) {
    return remove ? remove_lineage(packet, lineage, root) : add_lineage(packet, lineage);
}

// Old paths at or below a non-empty root are dropped by exact comparison. Elsewhere, a path goes
// only if it equals a new path or is its ancestor, ignoring case. The survivors keep their order
// and the new paths follow them. With an empty root, only the second rule applies.
std::string set_lineages_in_packet(std::string_view packet, const std::vector<Lineage>& lineages,
                                   std::string_view root) {
    std::vector<std::string> new_paths;
    std::vector<std::string> new_lower;
    for (const Lineage& lineage : lineages) {
        if (lineage.empty()) continue;
        new_paths.push_back(leaf_path(lineage));
        new_lower.push_back(to_lower_unicode(new_paths.back()));
    }
    const std::string root_prefix = std::string(root) + "|";
    std::vector<std::string> paths;
    for (const std::string& path : hierarchical_paths_in_packet(packet)) {
        if (!root.empty() && (path == root || path.starts_with(root_prefix))) continue;
        const std::string lower = to_lower_unicode(path);
        const bool replaced = std::any_of(new_lower.begin(), new_lower.end(), [&](auto& n) {
            return lower == n || is_ancestor_path(lower, n);
        });
        if (!replaced) paths.push_back(path);
    }
    paths.insert(paths.end(), new_paths.begin(), new_paths.end());
    return reconcile_lineage_leaves(set_paths(packet, paths), last_segments(lineages));
}

std::string rewrite_lineages_in_packet(std::string_view packet,
                                       const std::vector<Lineage>& lineages, std::string_view root,
                                       const RewritePaths& rewrite) {
    const std::vector<std::string> old_paths = hierarchical_paths_in_packet(packet);
    const std::vector<std::string> new_paths = rewrite(old_paths, lineages, root);
    // The bag is rewritten only when the list differs, so an unchanged list keeps its original
    // formatting.
    std::string out = new_paths == old_paths ? std::string(packet) : set_paths(packet, new_paths);
    return reconcile_lineage_leaves(out, last_segments(lineages));
}

std::vector<std::string> lineage_leaves_in_packet(std::string_view packet) {
    return bag_items(packet, leaves_tag(packet));
}

// Works on copies of the recorded leaves and flat keywords in three passes: forget leaves that no
// path ends in, add new ones, then restore recorded ones missing from the flat list. The first
// pass must come before the last, or stale leaves would be put back.
std::string reconcile_lineage_leaves(std::string_view packet,
                                     const std::vector<std::string>& new_leaves) {
    std::vector<std::string> current;
    for (const std::string& path : hierarchical_paths_in_packet(packet)) {
        current.emplace_back(path_leaf(path));
    }
    const std::vector<std::string> recorded = lineage_leaves_in_packet(packet);
    const std::vector<std::string> flat = parse_keywords_in_packet(packet);

    std::vector<std::string> leaves = recorded;
    std::vector<std::string> keywords = flat;
    for (const std::string& leaf : recorded) {
        // A recorded leaf without a path is removed from both lists. If "Paris" was recorded and
        // its last path is gone, the flat "Paris" goes too; an unrecorded flat keyword is left
        // alone.
        if (contains(current, leaf)) continue;
        std::erase(leaves, leaf);
        std::erase(keywords, leaf);
    }
    for (const std::string& leaf : new_leaves) {
        // A leaf that is already a flat keyword is not recorded, so removing its path later does
        // not delete a keyword that was there before.
        if (leaf.empty() || !contains(current, leaf) || contains(keywords, leaf)) continue;
        keywords.push_back(leaf);
        if (!contains(leaves, leaf)) leaves.push_back(leaf);
    }
    for (const std::string& leaf : leaves) {
        if (!contains(keywords, leaf)) keywords.push_back(leaf);
    }

    std::string out(packet);
    // Each bag is written only if its list changed, so reconciling a consistent packet returns it
    // byte for byte.
    if (keywords != flat) out = set_dc_subject_in_packet(out, keywords);
    if (leaves != recorded) {
        const std::string prefix = wrenlo_prefix_of(out);
        const std::string tag = prefix + ":LineageLeaves";
        out = set_tag_in_packet(out, tag, wrenlo_ns_decl(prefix),
                                leaves.empty() ? std::string() : bag_block(tag, leaves));
    }
    return out;
}

std::string reconcile_lineage_leaves_in_packet(std::string_view packet) {
    return reconcile_lineage_leaves(packet, {});
}

bool is_ancestor_path(std::string_view a, std::string_view b) {
    // The bar test stops "Places|Fr" from counting as an ancestor of "Places|France", and the size
    // test keeps the index in range and rules out equal paths.
    return a.size() < b.size() && b.starts_with(a) && b[a.size()] == '|';
}

std::string leaf_path(const Lineage& lineage) {
    return join_with(lineage, "|");
}

} // namespace xmp
