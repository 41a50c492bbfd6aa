// The scope tree of a folder source.
#include "core/local_scope/folder_tree.hpp"

#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace local_scope {
namespace {

/// Stable sort by the lower-cased title, bytewise; equal keys keep the trie's byte order.
void sort_scope_nodes(std::vector<ScopeNode>& nodes) {
    // Each title is lower-cased once here, not in every comparison. `std::move(node)` is only a
    // cast, so the title is still intact when the key is made from it.
    std::vector<std::pair<std::string, ScopeNode>> keyed;
    keyed.reserve(nodes.size());
    for (ScopeNode& node : nodes)
        keyed.emplace_back(common::lower_unicode(node.title), std::move(node));
    // With titles "Alpha" and "alpha" the keys are equal, and stability keeps "Alpha" first, as it
    // came from the map.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nodes.clear();
    for (auto& [key, node] : keyed) nodes.push_back(std::move(node));
}

} // namespace

nlohmann::ordered_json scope_node_json(const ScopeNode& node) {
    nlohmann::ordered_json out;
    out["id"] = node.id;
    out["title"] = node.title;
    out["count"] = node.count;
    out["group"] = node.group;
    out["dynamic"] = node.dynamic;
    out["done"] = node.done;
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const ScopeNode& child : node.children) children.push_back(scope_node_json(child));
    out["children"] = std::move(children);
    return out;
}

// `count` and `done` start with the folder's own files and grow by each child's finished totals. A
// folder with 2 files and one subfolder holding 3 ends with a count of 5.
ScopeNode build(std::string_view path, std::string_view title, const Trie& node) {
    ScopeNode out;
    out.id = "d:" + std::string(path);
    out.title = std::string(title);
    out.count = node.count;
    out.done = node.done;
    for (const auto& [name, child] : node.children) {
        std::string child_path = std::string(path) + "/" + name;
        // An empty `path` would give "/2024"; removing leading slashes keeps the id relative,
        // "d:2024".
        const std::size_t lead = child_path.find_first_not_of('/');
        child_path.erase(0, lead == std::string::npos ? child_path.size() : lead);
        ScopeNode built = build(child_path, name, child);
        out.count += built.count;
        out.done += built.done;
        out.children.push_back(std::move(built));
    }
    sort_scope_nodes(out.children);
    return out;
}

FolderTree folder_tree(const std::vector<TreeFile>& files,
                       const std::unordered_set<std::string>& stored_paths,
                       std::string_view root_label) {
    Trie root;
    for (const TreeFile& file : files) {
        // `at` walks down from the root. Map nodes do not move when others are added, so the
        // pointer stays valid while the tree grows.
        Trie* at = &root;
        std::string_view rest = file.rel_dir;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            // Empty pieces are skipped, so "a//b" and "/a/b/" reach the same folder as "a/b".
            // Folders are created on first use.
            if (!piece.empty()) at = &at->children[std::string(piece)];
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        // A file is counted only in the folder that directly holds it; `build` adds it to the
        // parents. Counting it on the way down as well would count it twice.
        ++at->count;
        if (stored_paths.contains(std::string(file.path))) ++at->done;
    }
    FolderTree tree;
    for (const auto& [name, child] : root.children) tree.nodes.push_back(build(name, name, child));
    sort_scope_nodes(tree.nodes);
    // The node for the root's own files is inserted after sorting, so it stays first whatever its
    // label is.
    if (root.count > 0) {
        ScopeNode own;
        own.id = "f:";
        own.title = std::string(root_label);
        own.count = root.count;
        own.done = root.done;
        tree.nodes.insert(tree.nodes.begin(), std::move(own));
    }
    // Top-level counts already include their subfolders, so adding just these nodes counts each
    // file once.
    for (const ScopeNode& node : tree.nodes) {
        tree.total += node.count;
        tree.done += node.done;
    }
    return tree;
}

} // namespace local_scope
