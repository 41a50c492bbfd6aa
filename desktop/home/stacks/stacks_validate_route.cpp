// POST "/detections/batch-validate": the batch validation of the boxes, which knows no stacks,
// given the widening of its photos to their whole stacks.
#include "desktop/home/stacks/stacks_routes.hpp"

#include "desktop/detections/batch_validate.hpp"
#include "desktop/home/stacks/expand_lr_ids.hpp"

namespace server::stacks {

Result<Response> handle_batch_validate(ServerState& state, const Request& request) {
    return handle_batch_validate_tracked(state, request, &expand_lr_ids);
}

} // namespace server::stacks
