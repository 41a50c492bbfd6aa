// The wrenlo executable: starts the application and runs until asked to stop.
#include "core/common/result.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
} // namespace

int main() {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::fprintf(stderr, "[wrenlo] started (version %s)\n", WRENLO_VERSION);
    while (!stop_requested) pause();
    std::fprintf(stderr, "[wrenlo] stopped\n");
    return 0;
}
