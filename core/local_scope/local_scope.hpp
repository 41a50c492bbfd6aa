// Import scope entries of a folder source: "d:<dir>" is a folder with everything below it,
// "f:<dir>" a folder alone; folders are paths relative to the source root, joined by "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace local_scope {

/// One parsed folder entry; the path has every leading and trailing "/" removed.
struct DirSel {
    enum class Kind { Subtree, Only };
    Kind kind = Kind::Subtree;
    std::string path;
    friend bool operator==(const DirSel&, const DirSel&) = default;
};

/// The folder entries ("d:" and "f:", case-sensitive) in the order given; entries shorter than
/// two bytes or with another prefix ("a:", "g:", "D:") are skipped. Never fails.
std::vector<DirSel> parse_dirs(const std::vector<std::string>& entries);

/// Whether the folder `rel_dir` lies inside the scope: an empty list selects everything; byte
/// comparisons, so "2024" does not hold "20245". Never fails.
bool dir_selected(std::string_view rel_dir, const std::vector<DirSel>& selections);

} // namespace local_scope
