// Look-ups of the stack index.
#include "desktop/home/stacks/stack_index.hpp"

namespace server::stacks {

// Looks up photos by id; a returned stack pointer points into the index and is valid only while
// that lives unchanged.
const Stack* StackIndex::stack_of(std::string_view lr_id) const {
    if (by_lr_id.empty()) return nullptr;
    auto it = by_lr_id.find(std::string(lr_id));
    if (it == by_lr_id.end() || it->second >= stacks.size()) return nullptr;
    return &stacks[it->second];
}

// A known photo without counted detections gives 0, an unknown one nothing.
std::optional<std::uint32_t> StackIndex::det_count(std::string_view lr_id) const {
    auto it = det_counts.find(std::string(lr_id));
    if (it == det_counts.end()) return std::nullopt;
    return it->second;
}

} // namespace server::stacks
