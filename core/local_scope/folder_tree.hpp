// The scope tree of a folder source: its folders from one walk, with how many photo files each
// holds (with everything below it) and how many of those are already stored.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace local_scope {

/// One node of the tree; `id` is a scope entry ("d:<dir>", or "f:" for the root's own files).
struct ScopeNode {
    std::string id;
    std::string title;
    std::uint64_t count = 0;
    bool group = false;   ///< album trees only
    bool dynamic = false; ///< album trees only
    std::uint64_t done = 0;
    std::vector<ScopeNode> children;
    friend bool operator==(const ScopeNode&, const ScopeNode&) = default;
};

/// {"id","title","count","group","dynamic","done","children"}, in that order.
nlohmann::ordered_json scope_node_json(const ScopeNode& node);

/// One photo file of a walk: its path text and its folder relative to the root ("/"-joined).
struct TreeFile {
    std::string_view path;
    std::string_view rel_dir;
};

/// What `folder_tree` gives: top-level nodes, total photo files and how many are stored.
struct FolderTree {
    std::vector<ScopeNode> nodes;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
};

/// The working tree: photo files lying directly in a folder, and its subfolders by name.
struct Trie {
    std::uint64_t count = 0;
    std::uint64_t done = 0;
    std::map<std::string, Trie> children;
};

/// Builds the tree: a file counts as done when its path is in `stored_paths` (exact text).
/// Top-level folders sorted by Unicode lower-cased title (stable), the "f:" node titled
/// `root_label` first when the root holds files of its own. Never fails.
FolderTree folder_tree(const std::vector<TreeFile>& files,
                       const std::unordered_set<std::string>& stored_paths,
                       std::string_view root_label);

/// The node of one folder at `path` (relative, "/"-joined) and, recursively, everything below.
ScopeNode build(std::string_view path, std::string_view title, const Trie& node);

} // namespace local_scope
