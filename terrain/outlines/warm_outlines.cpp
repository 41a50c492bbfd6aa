// One background thread per process parses the stored outline layers off the request path.
#include "terrain/outlines/warm_outlines.hpp"

#include "terrain/borders/borders.hpp"
#include "terrain/ice/ice.hpp"
#include "terrain/lakes/lakes.hpp"
#include "terrain/land/land.hpp"
#include "terrain/salt/salt.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace terrain::outlines {

namespace {

/// Swapped to true by the first `warm_outlines`; never goes back.
std::atomic<bool> started_flag{false};

} // namespace

void build_outline_indexes() {
    borders::warm();
    (void)land::index();
    lakes::warm();
    salt::warm();
    (void)ice::index();
}

bool start_once(std::atomic<bool>& started, std::function<void()> job) {
    if (started.exchange(true)) return false;
    try {
        std::thread(std::move(job)).detach();
        return true;
    } catch (const std::exception& e) { // std::system_error when no thread can be made
        std::fprintf(stderr, "[terrain] warm-up not started: %s\n", e.what());
        return false;
    }
}

void warm_outlines() {
    start_once(started_flag, &build_outline_indexes);
}

} // namespace terrain::outlines
