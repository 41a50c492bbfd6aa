// The Lightroom dispatch step.
#include "desktop/server/lr_dispatch_step.hpp"

#include "desktop/server/lr_link.hpp"

namespace server {

void start_lr_dispatch_step(const ServerState& state, work::LightroomScope, std::uint64_t run_id) {
    halt_lr_dispatch(state, run_id, "lr: not available in this build");
}

} // namespace server
