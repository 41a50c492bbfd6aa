// Picking among gone photos with the same bytes.
#include "core/source_scan/digest_pick.hpp"

#include <filesystem>

namespace source_scan {
namespace {

std::string file_name(std::string_view path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

std::optional<std::size_t> pick_gone_copy(std::span<const GoneCopy> copies, std::string_view path) {
    const std::string name = file_name(path);
    bool named = false;
    // One copy of the same name is enough to rule out copies with other names; when no name
    // matches, all copies compete on time alone.
    for (const GoneCopy& copy : copies) named = named || file_name(copy.path) == name;
    std::optional<std::size_t> best;
    bool tied = false;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (named && file_name(copies[i].path) != name) continue;
        if (!best || copies[i].left_at > copies[*best].left_at) {
            best = i;
            // A strictly later copy clears a tie among earlier ones: times 5, 5, 9 give index 2,
            // while 5, 9, 9 give nothing.
            tied = false;
        } else if (copies[i].left_at == copies[*best].left_at) {
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return best;
}

} // namespace source_scan
