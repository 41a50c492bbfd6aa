// Folder scope entries and their matching rule.
#include "core/local_scope/local_scope.hpp"

namespace local_scope {
namespace {

// The result is a view into the caller's text and must not outlive it. A path of slashes alone
// becomes empty, which stands for the source root.
std::string_view strip_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace

std::vector<DirSel> parse_dirs(const std::vector<std::string>& entries) {
    std::vector<DirSel> dirs;
    for (const std::string& entry : entries) {
        // This keeps the two-byte prefix within the entry. A bare "d:" or "f:" passes and gets an
        // empty path, the root.
        if (entry.size() < 2) continue;
        const std::string_view prefix = std::string_view(entry).substr(0, 2);
        DirSel::Kind kind;
        if (prefix == "d:")
            kind = DirSel::Kind::Subtree;
        else if (prefix == "f:")
            kind = DirSel::Kind::Only;
        else
            continue;
        dirs.push_back(DirSel{kind, std::string(strip_slashes(std::string_view(entry).substr(2)))});
    }
    return dirs;
}

bool dir_selected(std::string_view rel_dir, const std::vector<DirSel>& selections) {
    if (selections.empty()) return true;
    const std::string_view dir = strip_slashes(rel_dir);
    for (const DirSel& sel : selections) {
        if (sel.kind == DirSel::Kind::Only) {
            // With an empty path this matches just the files lying directly in the root.
            if (dir == sel.path) return true;
            continue;
        }
        // A subtree entry for the root holds every folder.
        if (sel.path.empty() || dir == sel.path) return true;
        // The length test comes first so that the index is in range. For "2024", the folder
        // "2024/05" has "/" at index 4 and matches, while "20245" has "5" there and does not.
        if (dir.size() > sel.path.size() && dir.starts_with(sel.path) &&
            dir[sel.path.size()] == '/')
            return true;
    }
    return false;
}

} // namespace local_scope
