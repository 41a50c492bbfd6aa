// Recognising and rewriting the hierarchical keywords the application wrote: the shapes it may
// have written for a photo, the roots to sweep, the path rules and the wire that carries a
// planned rewrite.
#pragma once

#include "core/common/result.hpp"
#include "core/xmp/lineage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keyword_rewrite {

using Segments = std::vector<std::string>;

/// Every keyword shape the application may have written for one photo; each list free of
/// duplicates, in first-insertion order.
struct WrenloShapes {
    std::vector<Segments> chains;
    std::vector<Segments> groups;
    std::vector<std::string> leaves;

    /// Appends `text` unless an equal text is listed.
    static void push_unique(std::vector<std::string>& list, std::string text);
    /// Appends `segments` unless an equal list is listed.
    static void push_unique(std::vector<Segments>& list, Segments segments);
    friend bool operator==(const WrenloShapes&, const WrenloShapes&) = default;
};

/// The configured root, the default root, then the history: trimmed, blank and repeated ones
/// skipped.
std::vector<std::string> roots_to_sweep(std::string_view configured, const std::vector<std::string>& history);

/// Whether `rest` is `shape` followed by one or two of `leaves`, or a beginning of `shape`
/// (any beginning when `rooted`, else one of at least two segments when `short_ok`).
bool matches_rest(const Segments& rest, const Segments& shape, bool short_ok, bool rooted,
                  const std::vector<std::string>& leaves);
/// Whether the path is one the application wrote, with or without one of `roots` on top.
bool is_wrenlo_path(const Segments& path, const std::vector<std::string>& roots, const WrenloShapes& shapes);

/// The photo's paths without the application's old ones and the ancestors of new ones, each
/// once, then the new paths that were not already there.
std::vector<std::string> rewrite_paths(const std::vector<std::string>& paths, const std::vector<Segments>& lineages,
                                       const std::vector<std::string>& roots, const WrenloShapes& shapes);

/// `rewrite_paths` bound to the roots and shapes, in the form the XMP packet rewrite takes (its
/// root argument is not used).
xmp::RewritePaths rewrite_fn(std::vector<std::string> roots, WrenloShapes shapes);

/// A planned rewrite: the new paths, the roots and the shapes, as texts joined with "|".
struct RewriteWire {
    std::vector<std::string> keywords;
    std::vector<std::string> roots;
    std::vector<std::string> chains;
    std::vector<std::string> groups;
    std::vector<std::string> leaves;
    /// Detections marked as written once the carrying action is confirmed.
    std::vector<std::int64_t> mark;

    /// The wire of these inputs, with an empty `mark`.
    static RewriteWire make(const std::vector<Segments>& lineages, const std::vector<std::string>& roots,
                            const WrenloShapes& shapes);
    /// The shapes back from their texts (split on "|", empty segments kept).
    WrenloShapes shapes() const;
    /// The new paths split on "|".
    std::vector<Segments> new_lineages() const;
    friend bool operator==(const RewriteWire&, const RewriteWire&) = default;
};

/// Writes the six keys in order: keywords, roots, chains, groups, leaves, mark.
void to_json(nlohmann::ordered_json& out, const RewriteWire& wire);
/// Reads a wire object; "mark" may be missing (empty). Errc::parse naming the missing or
/// mistyped key, or the value that is not an object.
Result<RewriteWire> rewrite_wire_from_json(const nlohmann::json& value);

/// Splits a path at every "|", keeping empty segments (the empty text is one empty segment).
Segments split_path(std::string_view path);

} // namespace keyword_rewrite
