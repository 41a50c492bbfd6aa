// Keyword lineages in XMP: the "lr:hierarchicalSubject" paths, their leaves in "dc:subject", and
// the own LineageLeaves bag that remembers which flat keywords the application added.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xmp {

/// A lineage: keyword segments, root first.
using Lineage = std::vector<std::string>;

/// The keyword rewrite rules (owned by the keyword tool): old paths, new lineages and root text in,
/// new path list out. The caller binds the photo's keyword shapes into it.
using RewritePaths = std::function<std::vector<std::string>(const std::vector<std::string>& paths,
                                                            const std::vector<Lineage>& lineages,
                                                            std::string_view root)>;

/// The "lr:hierarchicalSubject" bag block holding the paths in order.
std::string hierarchical_subject_block(const std::vector<std::string>& paths);

/// The "lr:hierarchicalSubject" paths in packet order; empty when there are none.
std::vector<std::string> hierarchical_paths_in_packet(std::string_view packet);

/// The segments of the deepest path (the first of equal depth); empty when there is no path.
std::vector<std::string> parse_hierarchical_subject(std::string_view packet);

/// `parse_hierarchical_subject` of a file; empty when it cannot be read as UTF-8 text.
std::vector<std::string> read_hierarchical_keywords(const std::filesystem::path& path);

/// The packet whose hierarchical bag holds exactly the one path made of `segments` (removed when
/// the list is empty). Never fails.
std::string set_hierarchical_subject_in_packet(std::string_view packet,
                                               const std::vector<std::string>& segments);

/// A complete new packet carrying the keywords in "dc:subject" and their joined path in
/// "lr:hierarchicalSubject". The list must not be empty.
std::string dc_subject_packet(const std::vector<std::string>& keywords);

/// The starter packet with that lineage added.
std::string fresh_lineage_packet(const Lineage& lineage);

/// Adds one lineage (remove off; `root` unused) or removes the leaves it names under the root
/// (remove on), keeping "dc:subject" and LineageLeaves in step. Never fails.
std::string edit_lineage_in_packet(std::string_view packet, bool remove, const Lineage& lineage,
                                   std::string_view root);

/// The packet whose lineages under `root` are exactly `lineages`; other paths are kept.
std::string set_lineages_in_packet(std::string_view packet, const std::vector<Lineage>& lineages,
                                   std::string_view root);

/// The packet with its paths rewritten by `rewrite`; the bag is left alone when the paths do not
/// change. Leaves are reconciled in both cases.
std::string rewrite_lineages_in_packet(std::string_view packet,
                                       const std::vector<Lineage>& lineages, std::string_view root,
                                       const RewritePaths& rewrite);

/// The recorded leaves (LineageLeaves items); empty when there are none.
std::vector<std::string> lineage_leaves_in_packet(std::string_view packet);

/// Brings "dc:subject" and LineageLeaves in step with the current paths, recording the new leaves
/// that the application adds. Never fails.
std::string reconcile_lineage_leaves(std::string_view packet,
                                     const std::vector<std::string>& new_leaves);
/// `reconcile_lineage_leaves` with no new leaves.
std::string reconcile_lineage_leaves_in_packet(std::string_view packet);

/// True when `a` is a strict "|"-separated prefix of `b` (exact comparison).
bool is_ancestor_path(std::string_view a, std::string_view b);

/// The segments joined by "|", nothing escaped.
std::string leaf_path(const Lineage& lineage);

} // namespace xmp
