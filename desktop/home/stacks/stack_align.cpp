// The stack species alignment pass.
#include "desktop/home/stacks/stack_align.hpp"

namespace server::stacks {

// The burst proposal itself is not built yet: the pass changes nothing.
std::size_t align_stacks(ServerState&) {
    return 0;
}

} // namespace server::stacks
