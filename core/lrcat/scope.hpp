// Scope trees of a catalog (folders, collections, imports) with photo counts, the selection of
// tree nodes the user picks, and its resolution to the photos' global ids.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/sqlite.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lrcat {

using IdSet = std::unordered_set<std::string>;
using LocalSet = std::unordered_set<std::int64_t>;

/// One node of a scope tree. Ids: "f:<root>:<prefix>", "c:<collection>", "i:<import>".
struct LrTreeNode {
    std::string id;
    std::string title;
    /// Photos under the node; absent for a smart collection and a set holding one.
    std::optional<std::uint64_t> count;
    bool group = false;
    /// A smart collection, or a set holding one at any depth.
    bool dynamic = false;
    /// Photos under the node whose global id is known.
    std::uint64_t done = 0;
    std::vector<LrTreeNode> children;
};

/// The three trees of a catalog and its photo counts.
struct LrTree {
    std::vector<LrTreeNode> folders;
    std::vector<LrTreeNode> collections;
    std::vector<LrTreeNode> imports;
    std::int64_t total = 0;
    std::int64_t known = 0;
};

/// Tree node ids chosen by the page or the plug-in.
struct LrSelection {
    std::vector<std::string> nodes;

    /// Ids (after "c:") of the smart collections the selection covers, directly or through a
    /// selected ancestor; sorted, without duplicates.
    std::vector<std::string> dynamic_collection_ids(const LrTree& tree) const;
    /// True when no node id is non-blank.
    bool is_empty() const;
};

/// {"id","title","count","group","dynamic","done","children"} in that order; count may be null.
nlohmann::ordered_json to_json(const LrTreeNode& node);
/// {"nodes": [...]}.
nlohmann::ordered_json to_json(const LrSelection& selection);
/// Reads {"nodes": [texts]} from JSON text; a missing "nodes" is empty, other keys are ignored.
/// Fails (Errc::parse) on malformed JSON, a non-object, a non-array or non-text nodes, or a
/// second "nodes" key.
Result<LrSelection> parse_selection(std::string_view json_text);
/// The same from a parsed value (a duplicate key can no longer be seen there).
Result<LrSelection> selection_from_json(const nlohmann::json& value);

/// A folder of the catalog with its own photo tallies.
struct FolderRow {
    std::int64_t root = 0;
    std::string path;
    std::uint64_t count = 0;
    std::uint64_t done = 0;
};

/// The text after the last "/" once trailing "/" are removed; empty for "" or all slashes.
std::string last_path_segment(std::string_view text);
/// The folder node of `prefix` below root `root_id` over the rows of that root.
LrTreeNode build_folder_node(std::int64_t root_id, const std::string& prefix, std::string title,
                             const std::vector<const FolderRow*>& rows);

/// SELECT COUNT(*) FROM Adobe_images, or SQLite's error.
Result<std::int64_t> count_photos(const Connection& conn);
/// The id_local values whose id_global is in `known` (no query when `known` is empty).
Result<LocalSet> known_locals(const Connection& conn, const IdSet& known);
/// Root folder nodes sorted by label (case-insensitive); roots without photos left out.
Result<std::vector<LrTreeNode>> read_folder_tree(const Connection& conn, const LocalSet& known);
/// Top-level collection nodes; system-only collections left out.
Result<std::vector<LrTreeNode>> read_collection_tree(const Connection& conn, const LocalSet& known);
/// Import nodes with photos, newest first.
Result<std::vector<LrTreeNode>> read_import_sessions(const Connection& conn, const LocalSet& known);
/// All three trees; the first failing statement ends the read with its error.
Result<LrTree> read_tree(const Connection& conn, const IdSet& known);

/// The selected photos' global ids, sorted, without duplicates; SQLite's error on failure.
/// Ids go into IN lists 900 at a time.
Result<std::vector<std::string>> resolve_selection(const Connection& conn,
                                                   const LrSelection& selection);

} // namespace lrcat
