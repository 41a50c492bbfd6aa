// sigwait on a dedicated thread: the callback runs in normal thread context, not in a handler.
#include "desktop/platform/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void* watch(void* raw) {
    std::unique_ptr<std::function<void(int)>> on_signal(static_cast<std::function<void(int)>*>(raw));
    ::pthread_setname_np(::pthread_self(), "stop-signals");
    const sigset_t set = stop_set();
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) == 0) (*on_signal)(sig);
    }
    return nullptr;
}

} // namespace

void block_stop_signals() {
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<void> watch_stop_signals(std::function<void(int)> on_signal) {
    auto* owned = new std::function<void(int)>(std::move(on_signal));
    pthread_t thread{};
    if (int err = ::pthread_create(&thread, nullptr, watch, owned); err != 0) {
        delete owned;
        return fail(Errc::unavailable, std::string("cannot watch stop signals: ") + std::strerror(err));
    }
    ::pthread_detach(thread);
    return {};
}

} // namespace platform
