// Insect index runs. The add-on's download and loading are not part of this build: a run says
// so in the log instead of reporting an index that is not there.
#include "desktop/server/insect_index.hpp"

#include "core/applog/applog.hpp"

#include <fmt/core.h>

namespace server {

void ensure_insect_index(const ServerState&, std::string_view reason) {
    if (INSECT_ENSURE_RUNNING.exchange(true)) return;
    applog::durable(fmt::format("[insectes] {} echoue: {}", reason,
                                "the insect index add-on is not available in this build"));
    INSECT_ENSURE_RUNNING.store(false);
}

} // namespace server
