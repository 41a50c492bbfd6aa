// The species-identification hang breaker.
#include "desktop/ingest/hang_breaker.hpp"

#include "core/applog/applog.hpp"

namespace server {

// Reads and clears the breaker through atomics; the exchange lets just one of several simultaneous
// re-arms reset the time-outs and log.
bool bioclip_hang_breaker_open() {
    return CLASSIFY_BREAKER_OPEN.load();
}

void rearm_bioclip_breaker() {
    if (!CLASSIFY_BREAKER_OPEN.exchange(false)) return;
    CLASSIFY_TIMEOUTS.store(0);
    applog::durable("species identification re-armed on user request (previous session hit the "
                    "hang breaker)");
}

} // namespace server
