// Stack widening of photo lists.
#include "desktop/home/stacks/expand_lr_ids.hpp"

#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/home/stacks/stack_index.hpp"
#include "desktop/server/app_state.hpp"

#include <unordered_set>

namespace server::stacks {

// Widens a photo list in place with the other members of its photos' stacks, and tells for each
// added photo whether its detection count equals that of the listed photos leading to it.
// expand_lr_ids finds the index for the current gap, and expand_with_index does the work.
Expansion expand_with_index(const StackIndex& index, std::vector<std::string>& lr_ids) {
    const std::unordered_set<std::string> listed(lr_ids.begin(), lr_ids.end());
    Expansion added;
    // Fixed before the loop, so appended members are not walked in turn.
    const std::size_t listed_count = lr_ids.size();
    for (std::size_t i = 0; i < listed_count; ++i) {
        // A copy, because push_back below can reallocate the list.
        const std::string photo = lr_ids[i];
        const Stack* stack = index.stack_of(photo);
        if (stack == nullptr) continue;
        const std::optional<std::uint32_t> own = index.det_count(photo);
        for (const std::string& member : stack->members) {
            if (listed.contains(member)) continue;
            auto [it, fresh] = added.try_emplace(member, true);
            if (fresh) lr_ids.push_back(member);
            // Listed A has 2 detections, listed B 3, member C 2: A adds C as true, then B turns it
            // false.
            if (index.det_count(member) != own) it->second = false;
        }
    }
    return added;
}

Expansion expand_lr_ids(ServerState& state, db::Connection& conn,
                        std::vector<std::string>& lr_ids) {
    AppState* app = state.app();
    if (app == nullptr || !app->stack_settings.enabled()) return {};
    auto index = current_for_gap(state, conn, app->stack_settings.gap_ms());
    if (!index) return {};
    return expand_with_index(*index, lr_ids);
}

} // namespace server::stacks
